#include "platform/file_writer.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/flush.hpp"
#include "platform/fs.hpp"
#include "platform/native_file.hpp"

namespace tolvan::platform {

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    for (;;) {
        // Non-blocking, so that a FIFO in the file's place fails at once instead of waiting for a
        // reader; the flag changes nothing for a regular file.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
        if (fd < 0) return std::unexpected(error_text(errno));
        int locked;
        while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(error_text(err));
        }
        // The writer that held it before may have moved it into place or deleted it; then the name
        // is free for a new file, and the one held here is not ours to empty.
        struct stat held {}, named {};
        const bool same = ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino;
        if (!same) {
            ::close(fd);
            continue;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            return std::unexpected("not a regular file");
        }
        FileWriter writer(fd, path);
        if (auto emptied = writer.restart(); !emptied) return std::unexpected(std::move(emptied.error()));
        return writer;
    }
}

std::expected<void, std::string> FileWriter::write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, std::string> FileWriter::write_content_of(const std::filesystem::path& source) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::unexpected(error_text(errno));
    std::uint8_t buffer[65536];
    std::expected<void, std::string> copied;
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            copied = std::unexpected(error_text(errno));
            break;
        }
        if (n == 0) break;
        if (copied = write(std::span(buffer, static_cast<std::size_t>(n))); !copied) break;
    }
    ::close(in);
    return copied;
}

std::expected<void, std::string> FileWriter::restart() {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(error_text(errno));
    return {};
}

std::expected<void, std::string> FileWriter::flush() { return flush_to_disk({FlushScope::file, path_, fd_}); }

std::expected<void, std::string> FileWriter::make_executable() {
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(error_text(errno));
    return {};
}

std::vector<std::expected<void, std::string>> FileWriter::flush_all(std::span<const Placement> files) {
    std::vector<std::expected<void, std::string>> results(files.size());
    if (syncfs_reports_errors()) {
        FileSystemFlush flush;
        std::expected<void, std::string> flushed;
        for (const Placement& placement : files)
            if (flushed = flush.of(placement.file->fd_, placement.file->path_); !flushed) break;
        if (!flushed) std::fill(results.begin(), results.end(), flushed);
    } else {
        for (std::size_t i = 0; i < files.size(); ++i) results[i] = files[i].file->flush();
    }
    return results;
}

void FileWriter::discard() {
    if (fd_ < 0) return;
    (void)remove_file(path_);
    (void)close();
}

std::expected<void, std::string> FileWriter::close() {
    if (fd_ < 0) return {};
    // A failed close can mean data that never reached the disk, so it is reported.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(error_text(errno));
    return {};
}

}  // namespace tolvan::platform
