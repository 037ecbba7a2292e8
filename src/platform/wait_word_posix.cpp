#include "platform/wait_word.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>

namespace tolvan::platform {
namespace {

long futex(const std::atomic<std::uint32_t>& word, int op, std::uint32_t value) {
    // The kernel reads the word itself; const only on our side.
    auto* address = const_cast<std::uint32_t*>(reinterpret_cast<const std::uint32_t*>(&word));
    return syscall(SYS_futex, address, op, value, nullptr, nullptr, 0);
}

}  // namespace

void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    // The kernel sleeps only while the word still holds the value; a wake-up, a signal or a
    // change before the call all come back here to look again.
    while (word.load(std::memory_order_acquire) == value) futex(word, FUTEX_WAIT_PRIVATE, value);
}

void wake_all(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, INT_MAX); }

void wake_one(std::atomic<std::uint32_t>& word) { futex(word, FUTEX_WAKE_PRIVATE, 1); }

}  // namespace tolvan::platform
