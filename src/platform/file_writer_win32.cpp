#include "platform/file_writer.hpp"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <thread>

#include "platform/flush.hpp"
#include "platform/fs.hpp"
#include "platform/native_file.hpp"
#include "platform/utf16.hpp"

namespace tolvan::platform {
namespace {

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::string last_error() { return system_error_text(GetLastError()); }

}  // namespace

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    // No write sharing: a second writer of the name, in this process or another, is refused by
    // the system until this one closes, and waits here for that. Reading stays open to others
    // (the log is read live), and deleting too, so the file can be moved into place while held.
    for (;;) {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error != ERROR_SHARING_VIOLATION) return std::unexpected(system_error_text(error));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (GetFileType(file) != FILE_TYPE_DISK) {
            CloseHandle(file);
            return std::unexpected("not a regular file");
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(file);
            return std::unexpected(system_error_text(ERROR_TOO_MANY_OPEN_FILES));
        }
        FileWriter writer(fd, path);
        if (auto emptied = writer.restart(); !emptied) return std::unexpected(std::move(emptied.error()));
        return writer;
    }
}

std::expected<void, std::string> FileWriter::write(std::span<const std::uint8_t> bytes) {
    const HANDLE file = handle_of(fd_);
    while (!bytes.empty()) {
        DWORD n = 0;
        const DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
        if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return std::unexpected(last_error());
        bytes = bytes.subspan(n);
    }
    return {};
}

std::expected<void, std::string> FileWriter::write_content_of(const std::filesystem::path& source) {
    auto opened = open_for_reading(source);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const HANDLE in = handle_of(*opened);
    std::uint8_t buffer[65536];
    std::expected<void, std::string> copied;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(in, buffer, sizeof buffer, &n, nullptr)) {
            copied = std::unexpected(last_error());
            break;
        }
        if (n == 0) break;
        if (copied = write(std::span(buffer, n)); !copied) break;
    }
    _close(*opened);
    return copied;
}

std::expected<void, std::string> FileWriter::restart() {
    const HANDLE file = handle_of(fd_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) || !SetEndOfFile(file))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::string> FileWriter::flush() { return flush_to_disk({FlushScope::file, path_, fd_}); }

// A program runs by its name on this system; there is no permission to add.
std::expected<void, std::string> FileWriter::make_executable() { return {}; }

// Only an administrator may flush a whole volume, so each file is flushed on its own.
std::vector<std::expected<void, std::string>> FileWriter::flush_all(std::span<const Placement> files) {
    std::vector<std::expected<void, std::string>> results(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) results[i] = files[i].file->flush();
    return results;
}

void FileWriter::discard() {
    if (fd_ < 0) return;
    (void)remove_file(path_);  // the file goes when this handle closes
    (void)close();
}

std::expected<void, std::string> FileWriter::close() {
    if (fd_ < 0) return {};
    if (_close(std::exchange(fd_, -1)) != 0) return std::unexpected(system_error_text(GetLastError()));
    return {};
}

}  // namespace tolvan::platform
