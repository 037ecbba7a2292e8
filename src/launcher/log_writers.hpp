#pragma once
// The launcher window's log: each line goes to the log file and to the Log tab's list, which is
// asked to follow its end. Writing a line does not redraw: the caller notifies when it is done.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/scroll.hpp"

namespace tolvan::launcher {

struct Launcher;

// "[HH:MM:SS] [tag] message", the time of day in UTC from Unix seconds, the tag and the message
// made one line (platform::one_line): the same text goes to the file and to the Log tab.
std::string format_log_line(std::uint64_t unix_seconds, std::string_view tag, std::string_view message);

// The Log tab shows this many of the newest lines; the view keeps no more than twice as many, and
// the log file keeps every line.
inline constexpr std::size_t log_lines_shown = 3000;

// The window's part of the log: the newest lines, and the Log tab's scroll position, which the
// writers move to the end.
struct WindowLog {
    std::vector<std::string> lines;  // in the order written; older ones are let go in bulk
    ui::ScrollHandle scroll;
};

void log_line(Launcher& view, std::string_view tag, std::string_view message);
// Many lines of one tag at once, all stamped with the same time: one write to the log file for
// all of them, and only those the Log tab can still show are made into lines of the view.
void log_batch(Launcher& view, std::string_view tag, std::span<const std::string> messages);
// The same, for a message that never changes.
inline void log_static(Launcher& view, std::string_view tag, const char* message) { log_line(view, tag, message); }

}  // namespace tolvan::launcher
