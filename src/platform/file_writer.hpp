#pragma once
// A file written piece by piece, for downloads that never hold the whole file in memory.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace tolvan::platform {

class FileWriter {
public:
    FileWriter() = default;
    FileWriter(FileWriter&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes without reporting

    // A new file, or an existing one emptied.
    static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);

    bool is_open() const { return fd_ >= 0; }
    // All of `bytes`, or the system's error text.
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // rwxr-xr-x, whatever the umask made of the mode at creation.
    std::expected<void, std::string> make_executable();
    std::expected<void, std::string> close();

private:
    explicit FileWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tolvan::platform
