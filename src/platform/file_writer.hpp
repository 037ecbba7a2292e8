#pragma once
// A file written piece by piece, as a download arrives.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tolvan::platform {

class FileWriter {
public:
    // Creates the file, or empties the one that is there.
    static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);

    FileWriter(FileWriter&& other) noexcept;
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes without reporting

    // All of the bytes, or the system's error text.
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // Reports what the system says when it closes the file (a late write error, for instance).
    std::expected<void, std::string> close();
    bool is_open() const { return fd_ >= 0; }

private:
    explicit FileWriter(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tolvan::platform
