#pragma once
// A folder on a small file system of its own, nearly full, for one child process: what happens to
// a program's files when the disk runs out of room. The file system is mounted in a mount
// namespace of the child's own, so nothing outlives it, and what the child left in the folder is
// copied back when it ends, for the test to look at.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::test {

// Why a small file system can't be mounted for a child here; none when it can.
std::optional<std::string> small_disk_unavailable();

// The command line that runs `command` with a file system of `size` bytes over `folder` that holds
// a copy of what `folder` held and has `room` bytes free (rounded to the system's pages) and
// nothing more. When the command ends, `folder` holds what it left there, and the exit status is
// the command's. The first element names the program to start.
std::vector<std::string> on_small_disk(const std::filesystem::path& folder, std::size_t size, std::size_t room,
                                       const std::vector<std::string>& command);

}  // namespace tolvan::test
