#pragma once
// A file written piece by piece, for downloads that never hold the whole file in memory, and the
// one way a verified file goes into place.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.hpp"

namespace tolvan::platform {

class FileWriter {
public:
    FileWriter() = default;
    FileWriter(FileWriter&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
    FileWriter& operator=(FileWriter&& other) noexcept;
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;
    ~FileWriter();  // closes without reporting

    // The file at `path` (made when missing), emptied, with this writer as its only writer: while
    // another writer, of this process or another, holds that name, this waits. Two launchers on
    // one data folder can then never write into each other's temporary file. Links are not
    // followed. The hold lasts until the writer closes, so the file is moved (`commit`) or deleted
    // (`discard`) before that.
    static std::expected<FileWriter, std::string> create(const std::filesystem::path& path);

    bool is_open() const { return fd_ >= 0; }
    // All of `bytes`, or the system's error text.
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    // The whole content of the file at `source`, streamed.
    std::expected<void, std::string> write_content_of(const std::filesystem::path& source);
    // Empty again, writing from the start.
    std::expected<void, std::string> restart();
    // The bytes written so far reach the disk.
    std::expected<void, std::string> flush();
    // rwxr-xr-x, whatever the umask made of the mode at creation.
    std::expected<void, std::string> make_executable();
    // The bytes reach the disk, the file moves over `target` (replacing it), the rename reaches
    // the disk, and the writer closes: after a power cut `target` is the old file or this one
    // whole. On a failure nothing is undone: the file stays open under its name, or, when only
    // the last flush failed, in place. Without `sync_folder` the caller flushes the target's
    // folder itself later (`sync_folder` of fs.hpp), once for many files.
    std::expected<void, std::string> commit(const std::filesystem::path& target, bool sync_folder = true);
    // As `commit`, keeping the file `target` named, if any, as `previous` (`swap_in` of fs.hpp).
    // On a failure the file stays open under its name and `target` names the old file.
    std::expected<void, SwapFailure> commit_keeping(const std::filesystem::path& target,
                                                    const std::filesystem::path& previous);
    // `commit` for many files at once, cheaper than one flush each: the bytes of all of them reach
    // the disk, then each moves over its target and closes. Where the system can flush a whole
    // file system and say whether that failed (Linux from 5.8 on), that is one flush for all of
    // them; otherwise each file is flushed on its own. The targets' folders are the caller's to
    // flush. One result for each file, in their order; a file whose flush failed is not moved.
    struct Placement {
        FileWriter* file;
        std::filesystem::path target;
    };
    static std::vector<std::expected<void, std::string>> commit_together(std::span<const Placement> files);
    // Deletes the file (a failure is ignored) and closes.
    void discard();
    std::expected<void, std::string> close();

private:
    FileWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    // The flushes of `commit_together`, one result for each file.
    static std::vector<std::expected<void, std::string>> flush_all(std::span<const Placement> files);
    int fd_ = -1;
    std::filesystem::path path_;
};

}  // namespace tolvan::platform
