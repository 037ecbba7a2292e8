#pragma once
// The console face of the program: the launcher's work done from a command line, without a window.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::setup {

// How often the console looks at a running build, and at a running game.
inline constexpr std::chrono::milliseconds build_poll_period{300};
inline constexpr std::chrono::milliseconds game_poll_period{250};

// True when the arguments (the program path first) held a console command and it has been done;
// its outcome has then been printed on standard output.
bool run_cli(const std::vector<std::string>& args);

// The installer's progress as the console shows it: "Copying the launcher...".
void print_progress(std::string_view step);

}  // namespace tolvan::setup
