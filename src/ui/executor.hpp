#pragma once
// The application's foreground executor (tasks resumed on the UI thread) and its pool of
// background threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/task.hpp"

namespace tolvan::ui {

// Threads for blocking work. A job never waits for a thread: when none is idle a new one starts,
// so a frame render is not queued behind a sign-in poll that blocks for minutes. Threads still
// busy when the pool goes finish their job and end; nobody waits for them. When the system
// cannot start another thread, the job waits for one of the pool's own, or runs on the caller's
// thread when the pool has none.
class BackgroundPool {
public:
    BackgroundPool();
    ~BackgroundPool();
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    void submit(std::function<void()> job);
    std::size_t threads() const;

private:
    struct State;
    static void work(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

class Executor {
public:
    using Clock = std::chrono::steady_clock;

    // A manual clock stands still until set_now moves it.
    explicit Executor(bool manual_clock);
    ~Executor();  // destroys the tasks still waiting
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // The task runs first on the next turn.
    void spawn(Task task);

    Clock::time_point now() const { return manual_ ? manual_now_ : Clock::now(); }
    bool manual_clock() const { return manual_; }
    void set_now(Clock::time_point t) { manual_now_ = t; }

    // One turn: takes in finished background work and due timers, then resumes every task that
    // is ready. True when some task ran.
    bool run_turn();
    bool has_ready() const { return !ready_.empty(); }
    std::optional<Clock::time_point> next_deadline() const;
    std::size_t pending_background() const { return outstanding_; }
    std::size_t live_tasks() const { return tasks_.size(); }

    // Called, from any thread, whenever background work finishes (to wake the event loop).
    void set_waker(std::function<void()> waker);
    // Blocks up to `timeout` for background work to finish; true when some did.
    bool wait_for_background(std::chrono::milliseconds timeout);

    void schedule_timer(std::uint64_t task, Clock::time_point when);
    void run_in_background(std::uint64_t task, std::function<void()> work);

private:
    struct Completions {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::uint64_t> done;
        std::function<void()> waker;
        bool closed = false;
    };

    void take_completions();

    bool manual_;
    Clock::time_point manual_now_;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, Task::Handle> tasks_;
    std::deque<std::uint64_t> ready_;
    std::multimap<Clock::time_point, std::uint64_t> timers_;
    std::size_t outstanding_ = 0;
    std::shared_ptr<Completions> completions_;
    BackgroundPool pool_;
};

}  // namespace tolvan::ui
