#pragma once
// File helpers that report the operating system's own error text instead of throwing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvan::platform {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_file(const fs::path& path);
// Replaces the file's content (creating it), nothing else.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes);
// Writes `temp` then moves it over `path`, so a reader sees the old file or the new one whole.
std::expected<void, std::string> replace_file_atomically(const fs::path& path, const fs::path& temp,
                                                         std::string_view bytes);
std::expected<void, std::string> create_folders(const fs::path& path);
std::expected<void, std::string> rename_over(const fs::path& from, const fs::path& to);
// True when something was deleted; a missing file is not an error.
std::expected<bool, std::string> remove_file(const fs::path& path);

// `path` with its extension (the part after the last "." of the file name) replaced.
fs::path with_extension(const fs::path& path, std::string_view extension);

// The text of a system error number or code, as one line.
std::string error_text(int error_number);
std::string error_text(const std::error_code& code);

}  // namespace tolvan::platform
