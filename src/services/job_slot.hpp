#pragma once
// The one channel from a job thread back to the thread that started it, and the one way a job
// (or any other thread of ours that nobody joins) gets its thread.

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/failure.hpp"
#include "platform/guarded.hpp"

namespace tolvan::services {

template <class T>
class JobSlot {
public:
    using Result = T;

    JobSlot() : shared_(std::make_shared<platform::Guarded<std::optional<T>>>()) {}

    // The job's last act. A slot broken by a failed holder drops the result.
    void store(T result) const {
        shared_->with([&](std::optional<T>& content) { content = std::move(result); });
    }

    // The result once, then none again; none while the job runs or when the slot is broken.
    std::optional<T> take() const {
        auto taken = shared_->with([](std::optional<T>& content) { return std::exchange(content, std::nullopt); });
        return taken ? std::move(*taken) : std::nullopt;
    }

private:
    std::shared_ptr<platform::Guarded<std::optional<T>>> shared_;
};

template <class T>
std::optional<T> take_job_result(const JobSlot<T>& slot) {
    return slot.take();
}

// What `body` returns, or its failure with the exception's text when it throws (an allocation
// that failed, for one): a job reports every end through its result, and an exception that left
// its thread would end the whole process.
template <class Body>
std::invoke_result_t<Body> unless_thrown(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return std::unexpected(platform::current_exception_text());
    }
}

// How a thread that nobody joins is started: a detached std::thread, unless a test has put a
// starter here that fails the way a system out of threads does (by throwing std::system_error).
// Job threads start reader threads of their own, so it is read from any thread.
using ThreadStarter = void (*)(std::move_only_function<void()> work);
extern std::atomic<ThreadStarter> thread_starter;

// Starts `work` on a thread of its own, which ends with the work or with the process. When the
// system has no thread to give (limits, memory), the work is dropped unrun and the answer is
// the system's message.
std::expected<void, std::string> start_thread(std::move_only_function<void()> work) noexcept;

// What a job that never ran leaves in its slot: the failure its own work could have ended in,
// with `message`. A result that is more than one outcome says how it fails with a `failed` of
// its own.
template <class T>
T failed_job(std::string message) {
    if constexpr (requires { T::failed(message); }) return T::failed(std::move(message));
    else return T(std::unexpected(std::move(message)));
}

namespace detail {
template <class T>
struct IsJobSlot : std::false_type {};
template <class T>
struct IsJobSlot<JobSlot<T>> : std::true_type {};
}  // namespace detail

// Runs `body(args...)` on a thread of its own; the last argument is the job's slot. A job that
// gets no thread fails there and then: its slot holds that failure with the system's message, so
// whoever follows the slot reports it as it would any other failure of the job, and the caller (a
// click handler, a task) goes on.
template <class Body, class... Args>
void start_job(Body body, Args... args) {
    static_assert(sizeof...(Args) > 0 && detail::IsJobSlot<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>>::value,
                  "a job's last argument is its slot");
    auto slot = std::get<sizeof...(Args) - 1>(std::tie(args...));
    auto started = start_thread([body = std::move(body), ... args = std::move(args)]() mutable {
        std::invoke(std::move(body), std::move(args)...);
    });
    if (!started) slot.store(failed_job<typename decltype(slot)::Result>(std::move(started.error())));
}

// Follows a job from a thread that has nothing else to do meanwhile (the console): looks at the
// slot at once and then every `period`, running `between` before each wait, until the job has
// delivered.
template <class T, class Between>
T wait_for_job(const JobSlot<T>& slot, std::chrono::milliseconds period, Between between) {
    for (;;) {
        if (auto result = slot.take()) return std::move(*result);
        between();
        std::this_thread::sleep_for(period);
    }
}

}  // namespace tolvan::services
