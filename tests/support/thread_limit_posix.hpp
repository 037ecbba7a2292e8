#pragma once
// POSIX only: while a NoNewThreads lives, every new thread of the process asks for a stack larger
// than the system can give, so no thread can start: the state of a process at its thread or
// memory limit.

#include <pthread.h>

#include <cstddef>
#include <system_error>
#include <thread>

namespace tolvan::test {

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

// Whether a thread can be started now.
inline bool threads_can_start() {
    try {
        std::thread([] {}).join();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace tolvan::test
