#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

#include "gate.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using test::Gate;

namespace {

// While it lives, every new thread of the process asks for a stack larger than the system can
// give, so no thread can start: the state of a process at its thread or memory limit.
class NoNewThreads {
public:
    NoNewThreads() {
        pthread_getattr_default_np(&old_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        pthread_attr_setstacksize(&huge, std::size_t(1) << 40);
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }
    ~NoNewThreads() {
        pthread_setattr_default_np(&old_);
        pthread_attr_destroy(&old_);
    }
    NoNewThreads(const NoNewThreads&) = delete;
    NoNewThreads& operator=(const NoNewThreads&) = delete;

private:
    pthread_attr_t old_;
};

bool threads_can_start() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

struct Call {
    bool done = false;
    std::thread::id ran_on;
};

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
    ASSERT_TRUE(gate.wait_for_waiters(1));
    {
        NoNewThreads limit;
        app->spawn(call(later));
        app->run_until_idle();  // the job is handed over; no thread can be started for it
    }
    EXPECT_FALSE(later.done);
    gate.open();
    EXPECT_TRUE(app->run_until([&] { return busy.done && later.done; }, 10s));
    EXPECT_EQ(later.ran_on, busy.ran_on);
    EXPECT_NE(later.ran_on, std::this_thread::get_id());
}
