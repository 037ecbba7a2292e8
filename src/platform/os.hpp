#pragma once
// The process's view of its environment: variables, its own executable, clocks, processors.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::platform {

// The variable's raw bytes, not checked for valid text; none when it is not set.
std::optional<std::string> env_var(const char* name);

std::expected<std::filesystem::path, std::string> executable_path();
// The arguments the process was started with, its program path first, byte for byte.
std::vector<std::string> command_line_args();

// Unix seconds from the wall clock; a clock before 1970 counts as 0.
std::uint64_t unix_now();

unsigned processor_count();  // at least 1

}  // namespace tolvan::platform
