#pragma once
// Release files fetched, verified against the signed manifest while they are written, and moved
// into place only when they match; and the self-replacement of the running launcher.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "services/release.hpp"

namespace tolvan::services {

// The bytes the current download has written so far, shared between the download and whoever
// shows its progress. Copies share one counter; it is read and written without a lock.
class DownloadProgress {
public:
    DownloadProgress() : bytes_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}
    std::uint64_t bytes() const { return bytes_->load(std::memory_order_relaxed); }
    void store(std::uint64_t bytes) const { bytes_->store(bytes, std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> bytes_;
};

// Downloads the entry's file from the first release server that has it, through `target` with the
// extension "part", checking the size and SHA-256 digest of the manifest; the target is replaced
// only by a file that matched, and is left executable.
std::expected<void, std::string> download_release_file(const ReleaseEntry& entry, const std::filesystem::path& target,
                                                       const DownloadProgress& progress);

// Downloads a new launcher into the updates folder; the path of the downloaded file.
std::expected<std::filesystem::path, std::string> download_launcher_update(const ReleaseEntry& entry,
                                                                          const DownloadProgress& progress);

// Puts a copy of `source` at `executable` and keeps the file that was there, if any, at its
// moved-aside path (extension "old"). The copy is made whole beside it first (extension "new"),
// so that a kill or a full disk never leaves part of a launcher at that name: on a failure it
// still holds what it held. Failures to copy and to move in are told apart from a failure to
// move the old file aside (`aside`).
std::expected<void, platform::SwapFailure> put_launcher_copy(const std::filesystem::path& source,
                                                             const std::filesystem::path& executable);

// Moves the running executable aside (extension "old"), puts a copy of `new_file` in its place and
// starts it with exactly `arguments`. The caller then ends the running program.
std::expected<void, std::string> replace_and_restart(const std::filesystem::path& new_file,
                                                     const std::vector<std::string>& arguments);

// Removes what an earlier self-update left: the moved-aside executable and the updates folder.
void cleanup_old_update();

}  // namespace tolvan::services
