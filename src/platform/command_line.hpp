#pragma once
// The one command line a Windows process gets, made from a program and its arguments so that the
// C runtime's parsing (CommandLineToArgvW's rules) gives every argument back intact: spaces,
// quotes, backslashes and non-ASCII text included.

#include <string>
#include <string_view>
#include <vector>

namespace tolvan::platform {

std::string quote_command_line_argument(std::string_view argument);

// The program in quotes (its name is parsed without escapes), then each argument quoted as
// needed; with `verbatim`, the arguments are joined by spaces as they stand.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args,
                                 bool verbatim = false);

}  // namespace tolvan::platform
