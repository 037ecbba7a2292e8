#pragma once
// The one follower of a background job: a foreground task of the window that started the job,
// which polls the job's slot on a timer and brings the outcome to the window's view.
//
// The slot and the start of a job's thread are the services' (the console and the game's output
// readers start threads with no window about); following needs the UI's tasks and timers, which
// the services do not see, and the UI knows nothing of jobs. This is the lowest layer that sees
// both, and the setup wizard's layer builds on it.

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

#include "services/job_slot.hpp"
#include "ui/context.hpp"
#include "ui/task.hpp"
#include "ui/view.hpp"

namespace tolvan::launcher {

template <class View, class T>
using JobDone = std::function<void(View&, ui::Context&, T)>;
template <class View>
using JobProgress = std::function<void(View&, ui::Context&)>;
template <class View, class T>
using JobArrived = std::function<void(const ui::WeakView<View>&, T)>;

// Looks at the slot at once and then every `period` until the job has delivered, also after the
// view is gone, and hands the result to `arrived` whether or not the view is still there. Before
// each wait, `progress` (when given) runs inside an update of the view, if the view is still there.
template <class T, class View>
ui::Task follow_job_to_its_end(services::JobSlot<T> slot, ui::WeakView<View> view, std::chrono::milliseconds period,
                               std::type_identity_t<JobArrived<View, T>> arrived,
                               std::type_identity_t<JobProgress<View>> progress = {}) {
    for (;;) {
        if (auto result = take_job_result(slot)) {
            arrived(view, std::move(*result));
            co_return;
        }
        if (progress) view.update([&](View& v, ui::Context& cx) { progress(v, cx); });
        co_await ui::timer(period);
    }
}

// The usual follower: the result goes to `done` inside an update of the view, and is dropped when
// the view is gone.
template <class T, class View>
ui::Task follow_job(services::JobSlot<T> slot, ui::WeakView<View> view, std::chrono::milliseconds period,
                    std::type_identity_t<JobDone<View, T>> done, std::type_identity_t<JobProgress<View>> progress = {}) {
    auto arrived = [done = std::move(done)](const ui::WeakView<View>& target, T result) {
        target.update([&](View& v, ui::Context& cx) { done(v, cx, std::move(result)); });
    };
    return follow_job_to_its_end<T, View>(std::move(slot), std::move(view), period, std::move(arrived),
                                          std::move(progress));
}

}  // namespace tolvan::launcher
