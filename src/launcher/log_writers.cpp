#include "launcher/log_writers.hpp"

#include <fmt/format.h>

#include "platform/os.hpp"
#include "services/paths_log.hpp"

namespace tolvan::launcher {

std::string format_log_line(std::uint64_t unix_seconds, std::string_view tag, std::string_view message) {
    const std::uint64_t s = unix_seconds % 86400;
    return fmt::format("[{:02}:{:02}:{:02}] [{}] {}", s / 3600, s / 60 % 60, s % 60, tag, message);
}

void log_line(Launcher& view, std::string_view tag, std::string_view message) {
    std::string line = format_log_line(platform::unix_now(), tag, message);
    services::log_write_line(line);
    view.log_lines.push_back(std::move(line));
    view.log_scroll.follow_end();
}

}  // namespace tolvan::launcher
