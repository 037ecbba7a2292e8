#pragma once
// UTF-8 and UTF-16 for the platform files of a system whose interfaces take UTF-16 (Windows).
// Converting never fails: what is not valid in one form becomes U+FFFD in the other.

#include <string>
#include <string_view>

namespace tolvan::platform {

std::wstring to_utf16(std::string_view utf8);
std::string to_utf8(std::wstring_view utf16);

// The system's text for one of its error codes, on one line; "os error N" when it has none.
std::string system_error_text(unsigned long code);

}  // namespace tolvan::platform
