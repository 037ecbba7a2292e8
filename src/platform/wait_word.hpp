#pragma once
// Waiting for a 32-bit word to change, with the system's own call (a futex on Linux,
// WaitOnAddress on Windows): a waiter sleeps at once, with no spinning or yielding first, and no
// lock is shared between waiters and wakers. The C++ library's atomic wait does spin, and where
// the system offers it no such call it keeps its own table of locks and condition variables.

#include <atomic>
#include <cstdint>

namespace tolvan::platform {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "an atomic word is the word itself");

// Returns once `word` holds something other than `value` (read with acquire order).
void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t value);
// Wakes every thread, or one thread, waiting on `word`; call after changing it.
void wake_all(std::atomic<std::uint32_t>& word);
void wake_one(std::atomic<std::uint32_t>& word);

}  // namespace tolvan::platform
