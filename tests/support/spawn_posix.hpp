#pragma once
// A child started with file actions of the caller's own, for the helpers that set up its standard
// descriptors by hand (POSIX only).

#include <spawn.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvan::test {

// `program` with `args` after its own path and this process's environment; its process id, or
// why it could not be started.
std::expected<int, std::string> spawn_with(const std::filesystem::path& program, const std::vector<std::string>& args,
                                           const posix_spawn_file_actions_t& actions);

}  // namespace tolvan::test
