#pragma once
// What the program does when no console command ran: it opens its windows.

#include <string>
#include <vector>

namespace tolvan::setup {

void run_windows(const std::vector<std::string>& args);

}  // namespace tolvan::setup
