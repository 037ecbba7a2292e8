#pragma once
// A value behind a mutex that breaks for good when a holder fails while holding it: from then on
// every access finds nothing, so a half-made change is never seen.

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tolvan::platform {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    // Runs `fn` on the value under the lock. None when the lock is broken; a `fn` that throws
    // breaks it and the exception goes on.
    template <class Fn>
    auto with(Fn&& fn) -> std::conditional_t<std::is_void_v<std::invoke_result_t<Fn, T&>>, bool,
                                             std::optional<std::invoke_result_t<Fn, T&>>> {
        std::lock_guard lock(mutex_);
        using R = std::invoke_result_t<Fn, T&>;
        if (broken_) {
            if constexpr (std::is_void_v<R>) return false;
            else return std::nullopt;
        }
        try {
            if constexpr (std::is_void_v<R>) {
                std::forward<Fn>(fn)(value_);
                return true;
            } else {
                return std::optional<R>(std::forward<Fn>(fn)(value_));
            }
        } catch (...) {
            broken_ = true;
            throw;
        }
    }

    bool broken() {
        std::lock_guard lock(mutex_);
        return broken_;
    }

private:
    std::mutex mutex_;
    bool broken_ = false;
    T value_{};
};

}  // namespace tolvan::platform
