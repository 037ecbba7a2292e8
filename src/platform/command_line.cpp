#include "platform/command_line.hpp"

namespace tolvan::platform {

std::wstring quote_command_line_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled, and the quote escaped.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote must not be escaped by the argument's own trailing backslashes.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring windows_command_line(std::wstring_view program, const std::vector<std::wstring>& args, bool verbatim) {
    std::wstring line = L"\"";
    line += program;
    line += L'"';
    for (const std::wstring& arg : args) {
        line += L' ';
        line += verbatim ? arg : quote_command_line_argument(arg);
    }
    return line;
}

}  // namespace tolvan::platform
