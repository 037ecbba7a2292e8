#include "support/limited_run.hpp"

#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/process.hpp"

namespace tolvan::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

}  // namespace

bool failed_allocations_throw() { return !address_sanitizer; }

std::vector<std::string> limited_command(const Limits& limits, const std::string& program,
                                         const std::vector<std::string>& args) {
    std::vector<std::string> command = {"prlimit"};
    if (limits.cpu_seconds) command.push_back("--cpu=" + std::to_string(*limits.cpu_seconds));
    if (limits.memory_mib && !address_sanitizer) command.push_back("--as=" + std::to_string(*limits.memory_mib << 20));
    if (limits.file_bytes) command.push_back("--fsize=" + std::to_string(*limits.file_bytes));
    command.push_back("--");
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<std::pair<std::string, std::string>> limited_env(const Limits& limits) {
    if (!limits.memory_mib || !address_sanitizer) return {};
    const char* current = std::getenv("ASAN_OPTIONS");
    std::string options = current ? std::string(current) + ":" : std::string();
    options += "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string(*limits.memory_mib / 2);
    return {{"ASAN_OPTIONS", options}};
}

LimitedRun run_limited(const Limits& limits, const std::string& program, const std::vector<std::string>& args,
                       std::vector<std::pair<std::string, std::string>> env, std::chrono::seconds deadline) {
    const auto command = limited_command(limits, program, args);
    platform::SpawnOptions options;
    for (auto& setting : env) options.env.emplace_back(std::move(setting.first), setting.second);
    for (auto& setting : limited_env(limits)) options.env.emplace_back(std::move(setting.first), setting.second);
    options.pipe_output = true;
    options.null_input = true;
    LimitedRun run;
    auto child = platform::spawn(command.front(), {command.begin() + 1, command.end()}, options);
    if (!child) {
        run.err = "couldn't start prlimit: " + child.error();
        return run;
    }
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    // What these programs print fits in the pipes, so they never wait on us while we wait here.
    std::optional<int> status;
    while (!(status = child->try_wait()) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    run.ended = status.has_value();
    if (!run.ended) {
        ::kill(child->pid(), SIGKILL);
        status = child->wait();
    }
    auto captured = platform::capture_output(*child);
    run.status = *status;
    run.out = std::move(captured.out);
    run.err = std::move(captured.err);
    return run;
}

}  // namespace tolvan::test
