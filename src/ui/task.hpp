#pragma once
// Foreground tasks: coroutines that run on the UI thread between events, wait on timers and
// hand blocking work to background threads:
//
//     ui::Task follow_job(ui::WeakView<Launcher> view, JobSlot<Result> slot) {
//         for (;;) {
//             if (auto result = slot.take()) { view.update(...); co_return; }
//             co_await ui::timer(100ms);
//         }
//     }
//     ...
//     // A lambda with captures is made before the co_await: g++ 12 frees the captures of one
//     // written inside the co_await expression twice.
//     auto renew = [saved] { return refresh_sign_in(saved); };
//     auto account = co_await ui::background(std::move(renew));
//
// A spawned task belongs to the application: it runs until it returns, or until the application
// ends, which destroys it where it waits.
//
// Write tasks as functions that take what they need as parameters (by value, or references that
// outlive the task). A lambda coroutine must capture nothing: its captures live in the lambda,
// which is gone before the task first runs.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvan::ui {

class Executor;

namespace detail {
// Running out of memory (a size past what can be had included) never ends the program: the UI
// thread drops the work it happened in, a task, a frame or an input event, and says so.
bool is_memory_failure(std::exception_ptr failure) noexcept;
void report_dropped(const char* work) noexcept;
}  // namespace detail

class Task {
public:
    struct promise_type {
        Executor* executor = nullptr;
        std::uint64_t id = 0;
        bool out_of_memory = false;  // it ended there, and the executor reports it
        Task get_return_object() noexcept { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // A task has nobody to hand a failure to: any other than running out of memory ends the program.
        void unhandled_exception() noexcept {
            if (!detail::is_memory_failure(std::current_exception())) std::terminate();
            out_of_memory = true;
        }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }
    Handle release() { return std::exchange(handle_, {}); }

private:
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_;
};

struct TimerAwaiter {
    std::chrono::nanoseconds duration;
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle task) const;
    void await_resume() const noexcept {}
};

// Resumes the task once `duration` has passed on the application's clock (at the earliest on
// the next turn of the loop, also for zero).
inline TimerAwaiter timer(std::chrono::nanoseconds duration) { return {duration}; }

namespace detail {
void run_in_background(Task::Handle task, std::function<void()> work);
}

template <class F>
class BackgroundAwaiter {
public:
    using Result = std::invoke_result_t<F&>;

    explicit BackgroundAwaiter(F fn) : fn_(std::move(fn)), state_(std::make_shared<State>()) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle task) {
        detail::run_in_background(task, [fn = std::move(fn_), state = state_]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    fn();
                    state->value.emplace();
                } else {
                    state->value.emplace(fn());
                }
            } catch (...) {
                state->error = std::current_exception();
            }
        });
    }
    Result await_resume() {
        if (state_->error) std::rethrow_exception(state_->error);
        if constexpr (!std::is_void_v<Result>) return std::move(*state_->value);
    }

private:
    struct Nothing {};
    struct State {
        std::optional<std::conditional_t<std::is_void_v<Result>, Nothing, Result>> value;
        std::exception_ptr error;
    };
    F fn_;
    std::shared_ptr<State> state_;
};

// Runs `fn` on a background thread and resumes the task with its result on the UI thread. There
// is always a free thread: long blocking calls never hold up one another.
template <class F>
BackgroundAwaiter<std::decay_t<F>> background(F&& fn) {
    return BackgroundAwaiter<std::decay_t<F>>(std::forward<F>(fn));
}

// The application's clock (the one timers run on; a headless application's moves only when a
// test moves it).
std::chrono::steady_clock::time_point now();

}  // namespace tolvan::ui
