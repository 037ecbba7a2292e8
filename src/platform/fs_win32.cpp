#include "platform/fs.hpp"

#include <windows.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <io.h>

#include <algorithm>
#include <cstdint>

#include "platform/flush.hpp"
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

std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    const auto too_long = [&] { return std::unexpected(fmt::format("the file is longer than {} bytes", limit)); };
    std::expected<std::string, std::string> out;
    LARGE_INTEGER size{};
    // A pipe or a device in the file's place is refused before anything is read from it.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        out = std::unexpected("not a regular file");
    } else if (!GetFileSizeEx(file, &size)) {
        out = std::unexpected(last_error());
    } else if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        out = too_long();
    } else {
        out->reserve(static_cast<std::size_t>(size.QuadPart));
        char buffer[65536];
        // The size was only a hint: a file that grows meanwhile still stops at the limit.
        for (;;) {
            const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, limit + 1 - out->size()));
            DWORD n = 0;
            if (!ReadFile(file, buffer, want, &n, nullptr)) {
                out = std::unexpected(last_error());
                break;
            }
            if (n == 0) break;
            out->append(buffer, n);
            if (out->size() > limit) {
                out = too_long();
                break;
            }
        }
    }
    CloseHandle(file);
    return out;
}

std::expected<void, std::string> system_flush(const Flush& flush) {
    switch (flush.scope) {
        case FlushScope::file:
            if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(flush.fd)))) return std::unexpected(last_error());
            return {};
        case FlushScope::folder:
            // Every rename is written through to the disk (rename_over), and a new file's name is
            // journaled with it, so a folder has nothing left to flush.
            return {};
        case FlushScope::file_system:
            break;  // only an administrator may flush a whole volume: nothing here asks for it
    }
    return {};
}

// Asked all the same, so that the flushes come in the same order on every system.
std::expected<void, std::string> sync_folder(const fs::path& folder) {
    return flush_to_disk({FlushScope::folder, folder, -1});
}

std::expected<void, std::string> sync_folders(std::span<const fs::path> folders) {
    for (const fs::path& folder : folders)
        if (auto synced = sync_folder(folder); !synced) return synced;
    return {};
}

std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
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
    // Written through, so a file moved into place is there after a power cut.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return std::unexpected(last_error());
    return {};
}

std::expected<void, SwapFailure> swap_in(const fs::path& from, const fs::path& to, const fs::path& previous) {
    // A running program's file may change its name but not lose it, so it moves aside first.
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    bool moved = false;
    if (MoveFileExW(to.c_str(), previous.c_str(), flags)) {
        moved = true;
    } else if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND) {
        return std::unexpected(SwapFailure{.aside = true, .message = system_error_text(error)});
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), flags)) {
        const DWORD error = GetLastError();
        if (moved) (void)MoveFileExW(previous.c_str(), to.c_str(), flags);
        return std::unexpected(SwapFailure{.aside = false, .message = system_error_text(error)});
    }
    return {};
}

std::expected<bool, std::string> remove_file(const fs::path& path) {
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    return std::unexpected(system_error_text(error));
}

}  // namespace tolvan::platform
