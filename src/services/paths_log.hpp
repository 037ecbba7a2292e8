#pragma once
// Where the launcher keeps its files, and the log file of the launcher window.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tolvan::services {

namespace fs = std::filesystem;

// Decided afresh at every call: TOLVAN_HOME verbatim, else APPDATA/.tolvan, else ".tolvan".
fs::path data_dir();
fs::path accounts_file_path();
fs::path account_file_path();
fs::path server_list_path();
fs::path news_cache_path();
fs::path updates_dir();
fs::path game_exe_path(std::string_view version);

// A form of the path in which two names of one file compare equal: canonical when the file
// exists (else as given), invalid text replaced, lower-cased by the full Unicode rules.
std::string normalize_path(const fs::path& path);

// Moves the previous log aside and starts an empty launcher.log.
void init_log_file();
// Both writers below write each line as platform::one_line makes it: text from a peer or the game
// can neither end a line early nor add one. Neither does anything when no log is open.

// Appends one line and a line feed.
void log_write_line(std::string_view line);
// Appends many lines in one write, each `stamp` followed by one of `messages` and a line feed, so
// lines of other writers never come between them. The batch is held in memory whole once.
void log_write_lines(std::string_view stamp, std::span<const std::string> messages);

}  // namespace tolvan::services
