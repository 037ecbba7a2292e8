#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <system_error>
#include <thread>

#include "services/job_slot.hpp"
#include "support/thread_limit_posix.hpp"

using namespace tolvan;

// The real starter, in a process that has no thread to give: what std::thread throws there
// becomes the job's failure in the system's words, and the caller goes on.
TEST(StartJob, AtTheSystemsThreadLimitTheJobFailsWithTheSystemsMessage) {
    test::NoNewThreads limit;
    std::string system_message;
    try {
        std::thread([] {}).join();
    } catch (const std::system_error& e) {
        system_message = e.code().message();
    }
    ASSERT_FALSE(system_message.empty()) << "a thread started under the limit";

    using Outcome = std::expected<int, std::string>;
    services::JobSlot<Outcome> slot;
    bool ran = false;
    services::start_job([&ran](services::JobSlot<Outcome> s) { ran = true; s.store(1); }, slot);
    EXPECT_EQ(services::take_job_result(slot), Outcome(std::unexpected(system_message)));
    EXPECT_FALSE(ran);
}
