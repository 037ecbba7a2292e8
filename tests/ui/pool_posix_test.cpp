/*
 * Checks which thread ui::background work runs on when no new thread can be started. Each job
 * records its thread id, and the tests compare these ids with the test's own thread. Gate keeps a
 * pool thread busy until it is opened.
 */
#include <gtest/gtest.h>

#include <thread>

#include "gate.hpp"
#include "support/thread_limit_posix.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using test::Gate;
using test::NoNewThreads;
using test::threads_can_start;

namespace {

struct Call {
    bool done = false;
    std::thread::id ran_on;
};

// Blocks on the gate first when one is given, which holds the job's thread, and sets done only
// after the awaited thread id is stored.
ui::Task call(Call& c, Gate* gate = nullptr) {
    c.ran_on = co_await ui::background([gate] {
        if (gate) gate->wait();
        return std::this_thread::get_id();
    });
    c.done = true;
}

}  // namespace

TEST(BackgroundPool, WithNoThreadToBeHadTheWorkIsDoneOnTheCallersThread) {
    auto app = ui::App::create_headless();
    NoNewThreads limit;
    ASSERT_FALSE(threads_can_start());
    Call first, second;
    app->spawn(call(first));
    app->spawn(call(second));
    EXPECT_TRUE(app->run_until([&] { return first.done && second.done; }, 10s));
    EXPECT_EQ(first.ran_on, std::this_thread::get_id());
    EXPECT_EQ(second.ran_on, std::this_thread::get_id());
}

TEST(BackgroundPool, WorkThatFindsNoNewThreadWaitsForOneOfThePoolsOwn) {
    auto app = ui::App::create_headless();
    Gate gate;
    Call busy, later;
    app->spawn(call(busy, &gate));
    app->run_until_idle();
    // One waiter shows that the busy job holds a pool thread before thread creation is blocked.
    ASSERT_TRUE(gate.wait_for_waiters(1));
    {
        NoNewThreads limit;
        app->spawn(call(later));
        app->run_until_idle();  // the job is handed over; no thread can be started for it
    }
    // No thread can be started and the gate still holds the one pool thread, so the later job must
    // still be waiting.
    EXPECT_FALSE(later.done);
    gate.open();
    EXPECT_TRUE(app->run_until([&] { return busy.done && later.done; }, 10s));
    // The later job ran on the thread that busy freed, not on the test's own thread.
    EXPECT_EQ(later.ran_on, busy.ran_on);
    EXPECT_NE(later.ran_on, std::this_thread::get_id());
}
