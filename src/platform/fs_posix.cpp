/*
 * Implements the platform file helpers and the system flush on POSIX, using raw descriptors and
 * errno text. Reads and writes loop over short transfers and retry on EINTR. Every flush passes
 * through flush_to_disk, and folders are opened as descriptors so they can be flushed. Where
 * syncfs reports errors, FileSystemFlush flushes each file system once rather than each folder.
 * swap_in keeps the old file by a hard link where it can, or else moves it aside, and undoes that
 * if the new one fails to move in.
 */
#include "platform/fs.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/flush.hpp"
#include "platform/native_file.hpp"

namespace tolvan::platform {

std::string error_text(int error_number) { return std::strerror(error_number); }

std::string error_text(const std::error_code& code) { return code.message(); }

std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::size_t limit) {
    // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(error_text(errno));
    struct stat info {};
    std::expected<std::string, std::string> out;
    // Both size checks share this text, so a file found too long by its size or by reading looks
    // the same to the caller.
    const auto too_long = [&] { return std::unexpected(fmt::format("the file is longer than {} bytes", limit)); };
    if (::fstat(fd, &info) != 0) {
        out = std::unexpected(error_text(errno));
    } else if (S_ISDIR(info.st_mode)) {
        // Opening a folder read-only succeeds here, so it is caught by its mode and given EISDIR's
        // text.
        out = std::unexpected(error_text(EISDIR));
    } else if (!S_ISREG(info.st_mode)) {
        out = std::unexpected("not a regular file");
    } else if (static_cast<std::uint64_t>(info.st_size) > limit) {
        out = too_long();
    } else {
        out->reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        // The size was only a hint: a file that grows meanwhile still stops at the limit.
        for (;;) {
            // Reads never go past limit + 1 bytes in all: with a limit of 10, want is min(65536,
            // 11 - size), so one extra byte is enough to prove the file too long.
            const std::size_t want = std::min(sizeof buffer, limit + 1 - out->size());
            const ssize_t n = ::read(fd, buffer, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                out = std::unexpected(error_text(errno));
                break;
            }
            if (n == 0) break;
            out->append(buffer, static_cast<std::size_t>(n));
            if (out->size() > limit) {
                out = too_long();
                break;
            }
        }
    }
    ::close(fd);
    return out;
}

std::expected<void, std::string> system_flush(const Flush& flush) {
    // Only the file-system scope uses syncfs, on whatever file or folder the descriptor names; a
    // file and a folder are both flushed by fsync of their own descriptor.
    const int flushed = flush.scope == FlushScope::file_system ? ::syncfs(flush.fd) : ::fsync(flush.fd);
    if (flushed != 0) return std::unexpected(error_text(errno));
    return {};
}

namespace {

std::expected<int, std::string> open_folder(const fs::path& folder) {
    // An empty path, the parent of a bare file name, means the current folder.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text(errno));
    return fd;
}

}  // namespace

std::expected<void, std::string> sync_folder(const fs::path& folder) {
    auto fd = open_folder(folder);
    if (!fd) return std::unexpected(std::move(fd.error()));
    auto synced = flush_to_disk({FlushScope::folder, folder, *fd});
    ::close(*fd);
    return synced;
}

bool syncfs_reports_errors() {
    // Worked out once per process: a release of "5.10.0" gives 5 and 10 and so true, and "5.4.0"
    // gives false. An unreadable release or a failed uname gives false, and callers then flush
    // each file or folder by itself.
    static const bool reports = [] {
        utsname name{};
        if (::uname(&name) != 0) return false;
        int major = 0, minor = 0;
        if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

std::expected<void, std::string> FileSystemFlush::of(int fd, const fs::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(error_text(errno));
    const std::uint64_t device = st.st_dev;
    // A file system already flushed by this object is skipped. A device is recorded only after its
    // flush succeeds, so a failed one is not counted as done.
    if (std::ranges::find(flushed_, device) != flushed_.end()) return {};
    if (auto flushed = flush_to_disk({FlushScope::file_system, path, fd}); !flushed) return flushed;
    flushed_.push_back(device);
    return {};
}

std::expected<void, std::string> sync_folders(std::span<const fs::path> folders) {
    if (!syncfs_reports_errors()) {
        for (const fs::path& folder : folders)
            if (auto synced = sync_folder(folder); !synced) return synced;
        return {};
    }
    FileSystemFlush flush;
    for (const fs::path& folder : folders) {
        auto fd = open_folder(folder);
        if (!fd) return std::unexpected(std::move(fd.error()));
        // Closed before the result is checked, so a failure still releases the folder.
        auto synced = flush.of(*fd, folder);
        ::close(*fd);
        if (!synced) return synced;
    }
    return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text(errno));
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(error_text(err));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(error_text(errno));
    auto written = write_all(fd, bytes);
    // A close failure is reported only when every byte was written; an earlier write error wins.
    if (::close(fd) != 0 && written) written = std::unexpected(error_text(errno));
    return written;
}

std::expected<int, std::string> open_for_reading(const fs::path& path) {
    // Non-blocking, so that a FIFO in the file's place fails at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(error_text(errno));
    return fd;
}

std::expected<void, std::string> rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(error_text(errno));
    return {};
}

std::expected<void, SwapFailure> swap_in(const fs::path& from, const fs::path& to, const fs::path& previous) {
    // The old file gets its second name while it keeps its first, so that the rename below
    // replaces one whole file by another. Where a file system has no links, it moves aside.
    enum class Kept { nothing, linked, moved } kept = Kept::nothing;
    int linked = ::link(to.c_str(), previous.c_str());
    // An old `previous` blocks the link, so it is removed and the link is tried once more.
    if (linked != 0 && errno == EEXIST) {
        (void)remove_file(previous);
        linked = ::link(to.c_str(), previous.c_str());
    }
    if (linked == 0) {
        kept = Kept::linked;
    } else if (errno != ENOENT) {
        if (::rename(to.c_str(), previous.c_str()) == 0) kept = Kept::moved;
        else if (errno != ENOENT) return std::unexpected(SwapFailure{.aside = true, .message = error_text(errno)});
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int err = errno;
        // Undo the keeping: a link is dropped, leaving `to` as it was, and a moved file goes back,
        // so `to` names the old file again.
        if (kept == Kept::linked) (void)remove_file(previous);
        if (kept == Kept::moved) (void)::rename(previous.c_str(), to.c_str());
        return std::unexpected(SwapFailure{.aside = false, .message = error_text(err)});
    }
    return {};
}

std::expected<bool, std::string> remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return std::unexpected(error_text(errno));
}

}  // namespace tolvan::platform
