#include "platform/os.hpp"

#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <bit>
#include <cstdint>
#include <cstdio>

#include "platform/utf16.hpp"

namespace tolvan::platform {
namespace {

// UTF-8, except that a lone surrogate keeps its own three bytes (which no valid UTF-8 has), so
// that a value that is not valid text stays recognisably so, as bytes that are not UTF-8 do.
std::string raw_utf8(std::wstring_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A standard handle that refers to something: not missing, and of a type the system can name. An
// inherited handle value that means nothing in this process gives FILE_TYPE_UNKNOWN with an error.
bool usable_handle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// The stream and the system's standard handle both go to the console, so the children started
// with our standard handles write there too.
void reopen_on_console(DWORD which, FILE* stream) {
    if (usable_handle(GetStdHandle(which))) return;
    if (!std::freopen("CONOUT$", "w", stream)) return;
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle != -1) SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
}

std::optional<std::wstring> wide_env_var(const char* name) {
    const std::wstring wide_name = to_utf16(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // 0 is both "empty" and "not set": only the error tells them apart.
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::wstring();
        }
        if (n < value.size()) {
            value.resize(n);
            return value;
        }
        value.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
}

}  // namespace

std::optional<std::string> env_var(const char* name) {
    auto value = wide_env_var(name);
    if (!value) return std::nullopt;
    return raw_utf8(*value);
}

std::optional<std::filesystem::path> env_path(const char* name) {
    auto value = wide_env_var(name);
    if (!value) return std::nullopt;
    return std::filesystem::path(std::move(*value));
}

// Nothing to do: no file can take a standard stream's descriptor here. The C runtime keeps 0, 1
// and 2 for the standard streams from its start, marked open with no handle behind them where the
// process has no standard handle (a window program started without a console, or with a stream
// closed), and this program's files get a descriptor only through _open_osfhandle, which takes
// the lowest free one: 3 or above.
bool open_missing_standard_streams() { return true; }

std::expected<std::filesystem::path, std::string> executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::unexpected(system_error_text(GetLastError()));
        // A path that filled the buffer may have been cut short.
        if (n < path.size()) {
            path.resize(n);
            return std::filesystem::path(path);
        }
        if (path.size() >= 32768) return std::unexpected(system_error_text(ERROR_INSUFFICIENT_BUFFER));
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> command_line_args() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return args;
    for (int i = 0; i < count; ++i) args.push_back(to_utf8(list[i]));
    LocalFree(list);
    return args;
}

// argv holds the arguments in the ANSI code page, which loses what it cannot spell.
std::vector<std::string> program_arguments(int, char**) { return command_line_args(); }

void attach_parent_console() {
    // A program with a console of its own gets "access denied" here and keeps it. A window
    // program started from a console window has no console and no standard handles: it takes its
    // parent's console, and the streams that had nowhere to go are opened on it. Redirected
    // streams (a pipe, a file) are usable handles already and stay as they are.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        reopen_on_console(STD_OUTPUT_HANDLE, stdout);
        reopen_on_console(STD_ERROR_HANDLE, stderr);
    }
    // A console line ends in "\n" alone, as the program writes it, not the C runtime's "\r\n".
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
}

// There is no such signal: a write to a pipe whose reader has gone fails with ERROR_NO_DATA and
// the program goes on.
void survive_closed_output() {}

unsigned processor_count() {
    // The processors this process may run on, as a job object or an affinity mask limits them.
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process_mask)));
    const DWORD n = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n == 0 ? 1 : n;
}

}  // namespace tolvan::platform
