#include "setup/windows_entry.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace tolvan::setup {

// A build of the console commands alone (the Windows build, until its window layer exists).
void run_windows(const std::vector<std::string>&) {
    fmt::print(stderr, "Tolvan Launcher: no window can be opened (this build has the console commands only)\n");
}

}  // namespace tolvan::setup
