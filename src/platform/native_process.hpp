#pragma once
// What each platform's process code gives the shared one (process.cpp); not for other layers.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace tolvan::platform {

// Closes a C runtime descriptor (-1 for none) and leaves -1 in its place.
void close_descriptor(int& fd);
// Lets go of the system's handle of a child process (0 for none) and leaves 0 in its place.
void release_process(std::intptr_t& process);

// `spawn` once everything it was given is known to reach the child whole.
std::expected<Child, std::string> start_child(const ProcessArg& program, const std::vector<ProcessArg>& args,
                                              const SpawnOptions& options);

}  // namespace tolvan::platform
