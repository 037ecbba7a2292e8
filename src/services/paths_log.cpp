#include "services/paths_log.hpp"

#include <span>

#include "platform/file_writer.hpp"
#include "platform/fs.hpp"
#include "platform/guarded.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/text.hpp"
#include "services/data_files.hpp"

namespace tolvan::services {

fs::path data_dir() {
    if (auto home = platform::env_path("TOLVAN_HOME")) return *home;
    if (auto appdata = platform::env_path("APPDATA")) return *appdata / ".tolvan";
    return fs::path(".tolvan");
}

fs::path accounts_file_path() { return data_dir() / data_names::launcher / data_names::accounts; }
fs::path account_file_path() { return data_dir() / data_names::launcher / data_names::older_account; }
fs::path server_list_path() { return data_dir() / data_names::launcher / data_names::servers; }
fs::path news_cache_path() { return data_dir() / data_names::launcher / data_names::news; }
fs::path updates_dir() { return data_dir() / data_names::launcher / data_names::updates; }
fs::path game_exe_path(std::string_view version) {
    // Appended as text, so that a version that looks like a root cannot replace the folder before it.
    fs::path folder = data_dir() / data_names::versions / "";
    folder += platform::path_from_utf8(version);
    return folder / data_names::game_exe;
}

std::string normalize_path(const fs::path& path) {
    const auto canonical = platform::canonical_path(path);
    const std::string text = platform::path_to_utf8(canonical ? *canonical : path);
    return platform::unicode_lower(text);
}

namespace {

struct LogFile {
    platform::FileWriter file;
};

// Never destroyed: job threads may still write lines while the process ends.
platform::Guarded<LogFile>& log_slot() {
    static auto* slot = new platform::Guarded<LogFile>();
    return *slot;
}

}  // namespace

void init_log_file() {
    const fs::path logs = data_dir() / "logs";
    (void)platform::create_folders(logs);
    (void)platform::rename_over(logs / "launcher.log", logs / "launcher-previous.log");
    log_slot().with([&](LogFile& log) {
        auto file = platform::FileWriter::create(logs / "launcher.log");
        log.file = file ? std::move(*file) : platform::FileWriter();
    });
}

namespace {

// Failures are not ours to report.
void write_text(std::string_view text) {
    log_slot().with([&](LogFile& log) {
        if (log.file.is_open())
            (void)log.file.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    });
}

}  // namespace

void log_write_line(std::string_view line) {
    // Made before the lock is taken: running out of memory here must not break the log for good.
    std::string whole;
    whole.reserve(line.size() + 1);
    platform::append_one_line(whole, line);
    whole += '\n';
    // One write, so the line and its end land together.
    write_text(whole);
}

void log_write_lines(std::string_view stamp, std::span<const std::string> messages) {
    if (messages.empty()) return;
    const std::string shown_stamp = platform::one_line(stamp);
    std::size_t size = 0;
    for (const std::string& message : messages) size += shown_stamp.size() + message.size() + 1;
    std::string block;
    block.reserve(size);
    for (const std::string& message : messages) {
        block.append(shown_stamp);
        platform::append_one_line(block, message);
        block += '\n';
    }
    write_text(block);
}

}  // namespace tolvan::services
