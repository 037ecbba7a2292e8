#include "platform/fs.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/native_file.hpp"
#include "platform/utf16.hpp"

namespace tolvan::platform {

std::string error_text(int error_number) { return system_error_text(static_cast<unsigned long>(error_number)); }

std::string error_text(const std::error_code& code) {
    if (code.category() == std::system_category()) return system_error_text(static_cast<unsigned long>(code.value()));
    return code.message();
}

namespace {

std::string last_error() { return system_error_text(GetLastError()); }

// Others may read, write, rename and delete the file while it is open, as on Linux.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::string out;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) {
            const std::string why = last_error();
            CloseHandle(file);
            return std::unexpected(why);
        }
        if (n == 0) break;
        out.append(buffer, n);
    }
    CloseHandle(file);
    return out;
}

std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes, bool sync) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    std::expected<void, std::string> written;
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) {
            written = std::unexpected(last_error());
            break;
        }
        bytes.remove_prefix(n);
    }
    if (written && sync && !FlushFileBuffers(file)) written = std::unexpected(last_error());
    if (!CloseHandle(file) && written) written = std::unexpected(last_error());
    return written;
}

std::expected<int, std::string> open_for_reading(const fs::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return std::unexpected(system_error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    return fd;
}

std::expected<void, std::string> rename_over(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return std::unexpected(last_error());
    return {};
}

std::expected<bool, std::string> remove_file(const fs::path& path) {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return std::unexpected(system_error_text(error));
}

}  // namespace tolvan::platform
