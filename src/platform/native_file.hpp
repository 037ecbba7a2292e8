#pragma once
// What each platform's file code gives the shared files of this layer; not for other layers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::platform {

// Creates or empties the file and writes all of `bytes`.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A C runtime file descriptor open for reading, not inherited by children.
std::expected<int, std::string> open_for_reading(const std::filesystem::path& path);

// POSIX files only: whether syncfs says when writing back failed, so that one flush of a file
// system may stand for a flush of each file and folder on it. It has flushed whole file systems
// since Linux 2.6.39, but reports failures only from 5.8 on; before, a lost write would pass.
bool syncfs_reports_errors();

// POSIX files only: flushes the file system each descriptor's file is on, once for each file
// system however many of its files come (they are usually all on one). `path` names the file the
// descriptor is open on.
class FileSystemFlush {
public:
    std::expected<void, std::string> of(int fd, const std::filesystem::path& path);

private:
    std::vector<std::uint64_t> flushed_;  // the devices flushed so far
};

}  // namespace tolvan::platform
