#pragma once
// A child process under limits of processor time, memory and file size, so that a test of hostile
// input fails on its own when the program under test would take all of the machine: a program
// that runs away is ended by its limit, one that waits for ever by the test's deadline.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvan::test {

struct Limits {
    std::optional<int> cpu_seconds;
    // Address space; under AddressSanitizer, which needs a huge one of its own, the largest single
    // allocation instead, half of it (a larger one ends the program there).
    std::optional<std::size_t> memory_mib;
    std::optional<std::size_t> file_bytes;  // the largest file it may write; a longer write ends it
};

struct LimitedRun {
    bool ended = false;  // false: still running at the deadline, and killed
    int status = -1;     // exit code, or 128 + the signal
    std::string out;
    std::string err;
};

// False under AddressSanitizer, whose failed allocations end the program instead of throwing.
bool failed_allocations_throw();

// The command line and the environment that put `program` under the limits.
std::vector<std::string> limited_command(const Limits& limits, const std::string& program,
                                         const std::vector<std::string>& args);
std::vector<std::pair<std::string, std::string>> limited_env(const Limits& limits);

// Runs it and waits until it ends or the deadline passes.
LimitedRun run_limited(const Limits& limits, const std::string& program, const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env = {},
                       std::chrono::seconds deadline = std::chrono::seconds(60));

}  // namespace tolvan::test
