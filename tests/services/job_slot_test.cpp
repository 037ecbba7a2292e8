/*
 * Tests the slot through which a job thread hands one result to the thread that follows it. Copies
 * of a JobSlot share one result: the job stores through its own copy, and the follower polls with
 * take_job_result, which yields the value once and then nothing. The file also checks three other
 * helpers. unless_thrown turns a throwing body into an error message. start_job and start_thread
 * fail at once when no thread is given. wait_for_job alternates looks and waits.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "services/job_slot.hpp"
#include "support/refused_threads.hpp"

using namespace tolvan;
using services::JobSlot;
using services::take_job_result;

TEST(JobSlot, AResultIsTakenExactlyOnce) {
    JobSlot<std::string> slot;
    EXPECT_EQ(take_job_result(slot), std::nullopt) << "the job has not stored yet";
    slot.store("done");
    EXPECT_EQ(take_job_result(slot), "done");
    EXPECT_EQ(take_job_result(slot), std::nullopt);
}

TEST(JobSlot, AFollowerPollingAJobThreadSeesItsResultOnce) {
    JobSlot<int> slot;
    // The lambda captures a copy of the slot; the result stored through it is what take_job_result
    // finds on the original.
    std::jthread job([worker = slot] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker.store(42);
    });
    int seen = 0;
    // The bound of 5000 polls of about 1 ms each lets a slot that never delivers fail the test
    // instead of hanging it.
    for (int polls = 0; polls < 5000 && seen == 0; ++polls) {
        if (auto result = take_job_result(slot)) seen = *result;
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, 42);
    job.join();
    // Once the result is taken, the shared slot holds nothing, even after the job has ended.
    EXPECT_EQ(take_job_result(slot), std::nullopt);
}

TEST(JobSlot, AResultStoredAfterTheFollowerLeftIsReleasedWithTheJob) {
    auto payload = std::make_shared<int>(7);
    std::weak_ptr<int> watch = payload;
    std::jthread job;
    {
        JobSlot<std::shared_ptr<int>> follower;
        // The payload is moved into the job, so the only owner left is the result the job stores.
        // It expires only if the slot lets go of it once the worker's copy is destroyed with the
        // thread.
        job = std::jthread([worker = follower, result = std::move(payload)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            worker.store(std::move(result));
        });
        // The follower's window closes before the job ends: its handle goes first.
    }
    job.join();
    EXPECT_TRUE(watch.expired());
}

namespace {

// A result whose move fails on demand, like a job thread that ends abnormally inside the store.
struct Fragile {
    // This flag is shared by every instance, so the test can make one move throw and the next
    // succeed.
    static inline bool fail = false;
    int value = 0;
    explicit Fragile(int v) : value(v) {}
    // Only moving can throw here, so a store that moves the value in fails part-way through.
    Fragile(Fragile&& other) : value(other.value) {
        if (fail) throw std::runtime_error("failed mid-store");
    }
    Fragile& operator=(Fragile&&) = default;
};

}  // namespace

TEST(JobSlot, ABrokenSlotLooksEmptyForEver) {
    JobSlot<Fragile> slot;
    Fragile::fail = true;
    EXPECT_THROW(slot.store(Fragile(1)), std::runtime_error);
    Fragile::fail = false;
    slot.store(Fragile(2));  // dropped
    // The failed first store leaves the slot broken. The later good store does not make it
    // readable.
    EXPECT_FALSE(take_job_result(slot).has_value());
}

TEST(JobSlot, AJobBodyThatThrowsEndsInAFailureInOurOwnWords) {
    using Result = std::expected<int, std::string>;
    EXPECT_EQ(services::unless_thrown([]() -> Result { return 7; }), Result(7));
    struct Case {
        const char* what;
        std::function<Result()> body;
        std::string message;
    };
    const Case cases[] = {
        {"allocation", []() -> Result { throw std::bad_alloc(); }, "out of memory"},
        {"length", []() -> Result { return static_cast<int>(std::vector<char>(std::size_t(-1) / 2 + 1).size()); },
         "out of memory"},
        {"system", []() -> Result { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         "Resource temporarily unavailable"},
        // Any other exception's own text may be long or quote its input: it is never passed on.
        {"other", []() -> Result { throw std::runtime_error(std::string(100'000, 'x')); }, "an internal failure"},
        {"not an exception class", []() -> Result { throw 42; }, "an internal failure"},
    };
    // Each case must come back as this exact message, so a new exception kind needs its own
    // mapping, or it reads as an internal failure.
    for (const auto& c : cases) EXPECT_EQ(services::unless_thrown(c.body), std::unexpected(c.message)) << c.what;
}

namespace {

using Outcome = std::expected<int, std::string>;

// A result of two outcomes that says for itself how it fails when its job never ran.
struct Pair {
    Outcome first;
    Outcome second;
    // When a job cannot start, start_job builds its failure from this, as the checks on both
    // members below expect.
    static Pair failed(const std::string& message) { return {std::unexpected(message), std::unexpected("also " + message)}; }
};

// The slot is taken by value: a copy that shares the caller's result.
void add_job(int a, std::shared_ptr<int> b, JobSlot<Outcome> slot) { slot.store(a + *b); }

}  // namespace

TEST(StartJob, TheJobRunsOnAThreadOfItsOwnWithItsArgumentsAndItsSlot) {
    JobSlot<Outcome> slot;
    auto b = std::make_shared<int>(2);
    std::weak_ptr<int> watch = b;
    // The job's copy is the only owner of `b` left, so `watch` expiring shows the thread released
    // its arguments.
    services::start_job(add_job, 40, std::move(b), slot);
    std::optional<Outcome> seen;
    for (int polls = 0; polls < 20'000 && !seen; ++polls) {
        seen = take_job_result(slot);
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, Outcome(42));
    // The thread lets its copies go as it ends.
    for (int polls = 0; polls < 20'000 && !watch.expired(); ++polls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());
}

TEST(StartJob, AJobThatGetsNoThreadFailsAtOnceWithTheSystemsMessage) {
    // While `refused` lives, every thread start in this test is expected to fail with its message.
    test::RefusedThreads refused;
    bool ran = false;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;

    JobSlot<Outcome> slot;
    services::start_job([&ran](std::shared_ptr<int>, JobSlot<Outcome> s) { ran = true; s.store(1); }, std::move(held), slot);
    // No polling is needed: the failure is already in the slot when start_job returns, and the
    // body never ran.
    EXPECT_EQ(take_job_result(slot), Outcome(std::unexpected(test::RefusedThreads::message())));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()) << "what the job was given is let go with it";

    JobSlot<Pair> pair;
    // The body would never store. The failure comes from Pair::failed, so the second member reads
    // "also ...".
    services::start_job([](JobSlot<Pair>) {}, pair);
    const std::optional<Pair> failed = take_job_result(pair);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->first, Outcome(std::unexpected(test::RefusedThreads::message())));
    EXPECT_EQ(failed->second, Outcome(std::unexpected("also " + test::RefusedThreads::message())));

    EXPECT_EQ(services::start_thread([&ran] { ran = true; }), std::unexpected(test::RefusedThreads::message()));
    EXPECT_FALSE(ran);
}

TEST(WaitForJob, LooksAtOnceAndThenOncePerPeriodUntilTheJobDelivers) {
    constexpr auto period = std::chrono::milliseconds(20);
    JobSlot<int> slot;
    int looks = 0;
    const auto start = std::chrono::steady_clock::now();
    // The job delivers during the third wait; the look after it finds the result.
    const int result = services::wait_for_job(slot, period, [&] {
        if (++looks == 3) slot.store(7);
    });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result, 7);
    EXPECT_EQ(looks, 3);
    // Three waits of one period each put at least 60 ms between start and return.
    EXPECT_GE(waited, 3 * period);

    // A job that has delivered before the first look is never waited for.
    JobSlot<int> ready;
    ready.store(8);
    int idle_looks = 0;
    // A period of an hour would stall the test if the first look were skipped.
    EXPECT_EQ(services::wait_for_job(ready, std::chrono::hours(1), [&] { ++idle_looks; }), 8);
    EXPECT_EQ(idle_looks, 0);
}
