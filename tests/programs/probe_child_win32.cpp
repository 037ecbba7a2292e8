// A child for the Windows process tests. The first argument says what to do:
//   args                 prints each further argument, as CommandLineToArgvW gave it, in
//                        hexadecimal UTF-8, one a line
//   units                prints each further argument's UTF-16 units, four hexadecimal digits
//                        each, one argument a line
//   env NAME             prints the variable's value, or "unset"
//   env-units NAME       prints the variable's value as `units` prints an argument
//   cwd                  prints the working folder
//   handle VALUE         ends with 1 when VALUE is an open handle here, else 0
//   flood N              writes N bytes "e" to standard error, then "out" to standard output
//   exit N               ends with the code N (decimal or 0x hexadecimal)
//   sleep MS             waits, then ends with 0
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

void write_out(const std::string& text) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

// Every unit as it is, so that one that is no text (a lone surrogate) shows too.
std::string units(std::wstring_view text) {
    std::string line;
    char hex[5];
    for (wchar_t c : text) {
        std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(c));
        line += hex;
    }
    return line + "\n";
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(list[i]));
    if (args.empty()) return 2;
    const std::string& what = args[0];
    if (what == "args") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            std::string line;
            char hex[3];
            for (unsigned char c : args[i]) {
                std::snprintf(hex, sizeof hex, "%02x", c);
                line += hex;
            }
            write_out(line + "\n");
        }
        return 0;
    }
    if (what == "units") {
        for (int i = 2; i < count; ++i) write_out(units(list[i]));
        return 0;
    }
    if (what == "env-units" && args.size() == 2) {
        wchar_t value[4096];
        const DWORD n = GetEnvironmentVariableW(list[2], value, 4096);
        write_out(units(std::wstring_view(value, n < 4096 ? n : 0)));
        return 0;
    }
    if (what == "env" && args.size() == 2) {
        const std::wstring name(list[2]);
        wchar_t value[4096];
        SetLastError(0);
        const DWORD n = GetEnvironmentVariableW(name.c_str(), value, 4096);
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) write_out("unset\n");
        else write_out(utf8(std::wstring(value, n).c_str()) + "\n");
        return 0;
    }
    if (what == "cwd") {
        wchar_t folder[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, folder);
        write_out(utf8(folder) + "\n");
        return 0;
    }
    if (what == "handle" && args.size() == 2) {
        const auto value = static_cast<std::uintptr_t>(std::strtoull(args[1].c_str(), nullptr, 0));
        DWORD flags = 0;
        return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    if (what == "flood" && args.size() == 2) {
        const std::string bytes(std::strtoul(args[1].c_str(), nullptr, 10), 'e');
        DWORD n = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
        write_out("out");
        return 0;
    }
    if (what == "exit" && args.size() == 2) ExitProcess(static_cast<UINT>(std::strtoul(args[1].c_str(), nullptr, 0)));
    if (what == "sleep" && args.size() == 2) {
        Sleep(static_cast<DWORD>(std::strtoul(args[1].c_str(), nullptr, 10)));
        return 0;
    }
    return 2;
}
