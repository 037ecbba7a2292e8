#pragma once
// What each platform's file code gives the shared files of this layer; not for other layers.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvan::platform {

// Creates or empties the file and writes all of `bytes`.
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A C runtime file descriptor open for reading, not inherited by children.
std::expected<int, std::string> open_for_reading(const std::filesystem::path& path);

}  // namespace tolvan::platform
