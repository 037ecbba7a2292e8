#pragma once
// File helpers that report the operating system's own error text instead of throwing.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvan::platform {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_file(const fs::path& path);
// For whatever comes from outside (the data folder, the key file): the content of a regular file
// (links followed) of at most `limit` bytes. Anything else, a folder, a FIFO or a device, is
// refused without waiting for it ("Is a directory", "not a regular file"), and a longer file
// ("the file is longer than N bytes") without reading more than `limit` + 1 bytes of it.
std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::size_t limit);
// Replaces the file's content (creating it), nothing else.
std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes);
// Writes `temp` (as its only writer) then moves it over `path`, so a reader sees the old file or
// the new one whole, also after a power cut: the bytes reach the disk before the rename, and the
// folder's entry after it. A failure removes `temp`.
std::expected<void, std::string> replace_file_atomically(const fs::path& path, const fs::path& temp,
                                                         std::string_view bytes);
// Makes the names in the folder (a rename into it, a new file) survive a power cut.
std::expected<void, std::string> sync_folder(const fs::path& folder);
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
