#include "services/job_slot.hpp"

namespace tolvan::services {
namespace {

void start_detached(std::move_only_function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace

std::atomic<ThreadStarter> thread_starter = start_detached;

std::expected<void, std::string> start_thread(std::move_only_function<void()> work) noexcept {
    try {
        thread_starter.load()(std::move(work));
        return {};
    } catch (...) {
        return std::unexpected(platform::current_exception_text());
    }
}

}  // namespace tolvan::services
