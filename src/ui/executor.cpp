#include "ui/executor.hpp"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tolvan::ui {

struct BackgroundPool::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::size_t idle = 0;
    std::size_t threads = 0;
    bool closing = false;
};

BackgroundPool::BackgroundPool() : state_(std::make_shared<State>()) {}

BackgroundPool::~BackgroundPool() {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->cv.notify_all();
}

void BackgroundPool::submit(std::function<void()> job) {
    std::unique_lock lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
    // Idle threads that have not woken yet will each take one job; more jobs than that need
    // threads of their own.
    if (state_->jobs.size() <= state_->idle) {
        state_->cv.notify_one();
        return;
    }
    try {
        std::thread(work, state_).detach();
        ++state_->threads;
        return;
    } catch (const std::system_error&) {
        // The system has no thread to give (limits, memory). A thread we already have takes
        // the job as soon as it is free; with none at all, the work is done here and now.
    }
    if (state_->threads > 0) return;
    std::deque<std::function<void()>> orphaned;
    orphaned.swap(state_->jobs);
    lock.unlock();
    for (auto& orphan : orphaned) orphan();
}

std::size_t BackgroundPool::threads() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

void BackgroundPool::work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        while (state->jobs.empty() && !state->closing) {
            ++state->idle;
            state->cv.wait(lock);
            --state->idle;
        }
        if (state->jobs.empty()) break;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
    --state->threads;
}

Executor::Executor(bool manual_clock)
    : manual_(manual_clock), manual_now_(Clock::now()), completions_(std::make_shared<Completions>()) {}

Executor::~Executor() {
    {
        std::lock_guard lock(completions_->mutex);
        completions_->closed = true;
        completions_->waker = nullptr;
    }
    for (auto& [id, handle] : tasks_) handle.destroy();
}

void Executor::spawn(Task task) {
    Task::Handle handle = task.release();
    if (!handle) return;
    const std::uint64_t id = next_id_++;
    handle.promise().executor = this;
    handle.promise().id = id;
    tasks_.emplace(id, handle);
    ready_.push_back(id);
}

void Executor::take_completions() {
    std::vector<std::uint64_t> done;
    {
        std::lock_guard lock(completions_->mutex);
        done.swap(completions_->done);
    }
    outstanding_ -= std::min(outstanding_, done.size());
    for (std::uint64_t id : done) ready_.push_back(id);
}

bool Executor::run_turn() {
    take_completions();
    const Clock::time_point t = now();
    while (!timers_.empty() && timers_.begin()->first <= t) {
        ready_.push_back(timers_.begin()->second);
        timers_.erase(timers_.begin());
    }
    // Tasks made ready by this turn's tasks (new spawns) wait for the next turn.
    std::deque<std::uint64_t> batch;
    batch.swap(ready_);
    bool ran = false;
    for (std::uint64_t id : batch) {
        auto it = tasks_.find(id);
        if (it == tasks_.end()) continue;
        Task::Handle handle = it->second;
        handle.resume();
        ran = true;
        if (handle.done()) {
            if (handle.promise().out_of_memory) detail::report_dropped("a task");
            tasks_.erase(id);
            handle.destroy();
        }
    }
    return ran;
}

std::optional<Executor::Clock::time_point> Executor::next_deadline() const {
    if (timers_.empty()) return std::nullopt;
    return timers_.begin()->first;
}

void Executor::set_waker(std::function<void()> waker) {
    std::lock_guard lock(completions_->mutex);
    completions_->waker = std::move(waker);
}

bool Executor::wait_for_background(std::chrono::milliseconds timeout) {
    std::unique_lock lock(completions_->mutex);
    return completions_->cv.wait_for(lock, timeout, [&] { return !completions_->done.empty(); });
}

void Executor::schedule_timer(std::uint64_t task, Clock::time_point when) { timers_.emplace(when, task); }

void Executor::run_in_background(std::uint64_t task, std::function<void()> work) {
    ++outstanding_;
    pool_.submit([work = std::move(work), completions = completions_, task]() mutable {
        work();
        work = nullptr;
        std::lock_guard lock(completions->mutex);
        if (completions->closed) return;
        completions->done.push_back(task);
        completions->cv.notify_all();
        if (completions->waker) completions->waker();
    });
}

void TimerAwaiter::await_suspend(Task::Handle task) const {
    Executor& executor = *task.promise().executor;
    executor.schedule_timer(task.promise().id,
                            executor.now() + std::chrono::duration_cast<Executor::Clock::duration>(duration));
}

namespace detail {
void run_in_background(Task::Handle task, std::function<void()> work) {
    task.promise().executor->run_in_background(task.promise().id, std::move(work));
}

bool is_memory_failure(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::length_error&) {
        return true;
    } catch (...) {
    }
    return false;
}

void report_dropped(const char* work) noexcept {
    std::fprintf(stderr, "Tolvan Launcher: out of memory, so %s was dropped\n", work);
    std::fflush(stderr);
}
}  // namespace detail

}  // namespace tolvan::ui
