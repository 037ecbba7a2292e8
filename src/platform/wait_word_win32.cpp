#include "platform/wait_word.hpp"

#include <windows.h>

namespace tolvan::platform {
namespace {

void* address_of(const std::atomic<std::uint32_t>& word) {
    return const_cast<void*>(static_cast<const volatile void*>(&word));
}

}  // namespace

void wait_while_equal(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    // WaitOnAddress may return without a wake-up; the word says whether it changed.
    while (word.load(std::memory_order_acquire) == value) WaitOnAddress(address_of(word), &value, sizeof value, INFINITE);
}

void wake_all(std::atomic<std::uint32_t>& word) { WakeByAddressAll(address_of(word)); }

void wake_one(std::atomic<std::uint32_t>& word) { WakeByAddressSingle(address_of(word)); }

}  // namespace tolvan::platform
