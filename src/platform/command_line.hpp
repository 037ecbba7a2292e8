#pragma once
// The one command line a Windows process gets, made from a program and its arguments so that the
// C runtime's parsing (CommandLineToArgvW's rules) gives every argument back intact: spaces,
// quotes, backslashes and every UTF-16 unit, whether or not it is valid text.

#include <string>
#include <string_view>
#include <vector>

namespace tolvan::platform {

std::wstring quote_command_line_argument(std::wstring_view argument);

// The program in quotes (its name is parsed without escapes), then each argument quoted as
// needed; with `verbatim`, the arguments are joined by spaces as they stand.
std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& args,
                                  bool verbatim = false);

}  // namespace tolvan::platform
