#include "platform/file_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs.hpp"

namespace tolvan::platform {

std::expected<FileWriter, std::string> FileWriter::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(error_text(errno));
    return FileWriter(fd);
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

std::expected<void, std::string> FileWriter::make_executable() {
    if (::fchmod(fd_, 0755) != 0) return std::unexpected(error_text(errno));
    return {};
}

std::expected<void, std::string> FileWriter::close() {
    if (fd_ < 0) return {};
    // A failed close can mean data that never reached the disk, so it is reported.
    if (::close(std::exchange(fd_, -1)) != 0) return std::unexpected(error_text(errno));
    return {};
}

}  // namespace tolvan::platform
