#pragma once
// The launcher window's log: each line goes to the log file and to the Log tab's list, which is
// asked to follow its end. Writing a line does not redraw: the caller notifies when it is done.

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/launcher_view.hpp"

namespace tolvan::launcher {

// "[HH:MM:SS] [tag] message", the time of day in UTC from Unix seconds.
std::string format_log_line(std::uint64_t unix_seconds, std::string_view tag, std::string_view message);

void log_line(Launcher& view, std::string_view tag, std::string_view message);
// The same, for a message that never changes.
inline void log_static(Launcher& view, std::string_view tag, const char* message) { log_line(view, tag, message); }

}  // namespace tolvan::launcher
