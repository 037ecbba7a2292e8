#pragma once
// File helpers that report the operating system's own error text instead of throwing.

#include <expected>
#include <filesystem>
#include <span>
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

struct FileContent {
    fs::path path;
    fs::path temp;  // beside `path`, written first
    std::string_view bytes;
};
// Files that are only good together (a document and its signature): each is written whole to its
// `temp` first, and only once all of them are on the disk do they move over their paths, in order.
// A failed write leaves every path as it was. Between two of the moves the paths hold old and new
// files side by side, so a reader must check that they belong together.
std::expected<void, std::string> replace_files_together(std::span<const FileContent> files);

// What kept a new file from taking a name whose old file is kept aside (`swap_in`).
struct SwapFailure {
    bool aside = false;  // the old file couldn't move aside; otherwise the new one couldn't move in
    std::string message;
};
// Moves `from` over `to` and keeps the file that `to` named, if any, as `previous` (replacing a
// file there). Where the system can keep the old file under a second name first, `to` names a
// whole file throughout. Windows refuses to replace the name of a running program, so there the
// old file moves aside first and `to` names nothing until the new one follows an instant later.
// On a failure `to` names the old file.
std::expected<void, SwapFailure> swap_in(const fs::path& from, const fs::path& to, const fs::path& previous);

// True when `path` is a regular file of exactly these bytes; it is read no further than one byte
// past them. For a caller that would otherwise write the same bytes over themselves.
bool file_holds(const fs::path& path, std::string_view bytes);
// Makes the names in the folder (a rename into it, a new file) survive a power cut.
std::expected<void, std::string> sync_folder(const fs::path& folder);
// `sync_folder` for many folders, cheaper than one flush each: one flush of the file system they
// are on where the system can flush a whole one and say whether that failed (Linux from 5.8 on).
std::expected<void, std::string> sync_folders(std::span<const fs::path> folders);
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
