/*
 * Formats log lines and sends each one both to the log file, through services, and to the view's
 * list of lines. The list is then trimmed and the Log tab's scroll is asked to follow its end. A
 * batch shares one timestamp and one file write.
 */
#include "launcher/log_writers.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "launcher/launcher_view.hpp"
#include "platform/os.hpp"
#include "platform/text.hpp"
#include "services/paths_log.hpp"

namespace tolvan::launcher {

std::string format_log_line(std::uint64_t unix_seconds, std::string_view tag, std::string_view message) {
    // Only the time of day is kept: for example 90061 seconds is one day plus 3661, shown as
    // [01:01:01].
    const std::uint64_t s = unix_seconds % 86400;
    std::string line = fmt::format("[{:02}:{:02}:{:02}] [", s / 3600, s / 60 % 60, s % 60);
    platform::append_one_line(line, tag);
    line += "] ";
    platform::append_one_line(line, message);
    return line;
}

namespace {

// Lines the Log tab can no longer show are let go in bulk, so that each line costs the same.
void forget_unshown(Launcher& view) {
    auto& lines = view.log.lines;
    // With 3000 shown, the list may grow to 6001 lines before it drops back to the newest 3000, so
    // single lines erase once per 3001 pushes.
    if (lines.size() > 2 * log_lines_shown) lines.erase(lines.begin(), lines.end() - log_lines_shown);
}

}  // namespace

void log_line(Launcher& view, std::string_view tag, std::string_view message) {
    std::string line = format_log_line(platform::unix_now(), tag, message);
    services::log_write_line(line);
    view.log.lines.push_back(std::move(line));
    forget_unshown(view);
    view.log.scroll.follow_end();
}

void log_batch(Launcher& view, std::string_view tag, std::span<const std::string> messages) {
    if (messages.empty()) return;
    // An empty message gives just the stamp "[HH:MM:SS] [tag] ", which each message line then
    // extends.
    const std::string stamp = format_log_line(platform::unix_now(), tag, "");
    services::log_write_lines(stamp, messages);
    for (const std::string& message : messages.last(std::min(messages.size(), log_lines_shown))) {
        std::string line;
        line.reserve(stamp.size() + message.size());
        line.append(stamp);
        platform::append_one_line(line, message);
        view.log.lines.push_back(std::move(line));
    }
    forget_unshown(view);
    view.log.scroll.follow_end();
}

}  // namespace tolvan::launcher
