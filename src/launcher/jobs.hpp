#pragma once
// The launcher window's background jobs: each runs on an OS thread of its own and leaves its
// outcome in a job slot, which a foreground task of the window polls on a timer.

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "launcher/launcher_view.hpp"
#include "services/job_slot.hpp"
#include "ui/task.hpp"

namespace tolvan::launcher {

// Starts a job's thread. Nobody joins it: it ends with its work, or with the process.
template <class Body, class... Args>
void spawn_job(Body body, Args... args) {
    std::thread(std::move(body), std::move(args)...).detach();
}

template <class T>
using JobDone = std::function<void(Launcher&, ui::Context&, T)>;
using JobProgress = std::function<void(Launcher&, ui::Context&)>;

// Looks at the slot at once and then every `period` until the job has delivered; hands the
// result to `done` inside an update of the view, and drops it when the view is gone. Before each
// wait, `progress` (when given) runs inside an update of the view, if the view is still there.
template <class T>
ui::Task follow_job(services::JobSlot<T> slot, ui::WeakView<Launcher> view, std::chrono::milliseconds period,
                    JobDone<T> done, JobProgress progress = {}) {
    for (;;) {
        if (auto result = take_job_result(slot)) {
            view.update([&](Launcher& l, ui::Context& cx) { done(l, cx, std::move(*result)); });
            co_return;
        }
        if (progress) view.update([&](Launcher& l, ui::Context& cx) { progress(l, cx); });
        co_await ui::timer(period);
    }
}

}  // namespace tolvan::launcher
