#pragma once
// The one way the program's writes reach the disk. Every flush of a file, of a folder's names or
// of a whole file system goes through `flusher`: the system's own, unless a test has put one there
// that sees the flushes in their order, or fails one as a disk that lost a write does.

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

namespace tolvan::platform {

enum class FlushScope {
    file,         // the bytes of one open file
    folder,       // the names in one folder: files renamed into it, files and folders made in it
    file_system,  // everything written so far to the file system that `path` is on
};

struct Flush {
    FlushScope scope;
    const std::filesystem::path& path;  // the file or the folder; for a file system, one on it
    int fd;  // the open file or folder as a C runtime descriptor; -1 where the system needs none
};

// Set by tests only; read by every thread that flushes.
using Flusher = std::expected<void, std::string> (*)(const Flush& flush);
extern std::atomic<Flusher> flusher;

// The flush itself; a failure is the system's own error text.
std::expected<void, std::string> system_flush(const Flush& flush);

// Asks `flusher`. A failure says what did not reach the disk: "couldn't write {path} to the disk
// ({the system's text})".
std::expected<void, std::string> flush_to_disk(const Flush& flush);

}  // namespace tolvan::platform
