#include "platform/file_writer.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/utf16.hpp"

namespace tolvan::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    // Others may read, write and delete the file while it is written (the log is read live).
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(system_error_text(GetLastError()));
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return std::unexpected(system_error_text(ERROR_TOO_MANY_OPEN_FILES));
    }
    return FileWriter(fd);
}

std::expected<void, std::string> FileWriter::write(std::span<const std::uint8_t> bytes) {
    const HANDLE file = handle_of(fd_);
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return std::unexpected(system_error_text(GetLastError()));
        bytes = bytes.subspan(n);
    }
    return {};
}

// A program runs by its name on this system; there is no permission to add.
std::expected<void, std::string> FileWriter::make_executable() { return {}; }

std::expected<void, std::string> FileWriter::close() {
    if (fd_ < 0) return {};
    if (_close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_error_text(GetLastError()));
    return {};
}

}  // namespace tolvan::platform
