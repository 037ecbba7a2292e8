#pragma once
// A process whose jobs get no thread: while a RefusedThreads lives, every start of a thread that
// nobody joins fails the way std::thread does when the system has no thread to give.

#include <functional>
#include <string>
#include <system_error>

#include "services/job_slot.hpp"

namespace tolvan::test {

class RefusedThreads {
public:
    RefusedThreads() : usual_(services::thread_starter.exchange(refuse)) {}
    ~RefusedThreads() { services::thread_starter = usual_; }
    RefusedThreads(const RefusedThreads&) = delete;
    RefusedThreads& operator=(const RefusedThreads&) = delete;

    static std::error_code code() { return std::make_error_code(std::errc::resource_unavailable_try_again); }
    // What the system says then.
    static std::string message() { return code().message(); }

private:
    static void refuse(std::move_only_function<void()>) { throw std::system_error(code()); }
    services::ThreadStarter usual_;
};

}  // namespace tolvan::test
