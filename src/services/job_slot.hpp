#pragma once
// The one channel from a job thread back to the thread that started it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/failure.hpp"
#include "platform/guarded.hpp"

namespace tolvan::services {

template <class T>
class JobSlot {
public:
    JobSlot() : shared_(std::make_shared<platform::Guarded<std::optional<T>>>()) {}

    // The job's last act. A slot broken by a failed holder drops the result.
    void store(T result) const {
        shared_->with([&](std::optional<T>& content) { content = std::move(result); });
    }

    // The result once, then none again; none while the job runs or when the slot is broken.
    std::optional<T> take() const {
        auto taken = shared_->with([](std::optional<T>& content) { return std::exchange(content, std::nullopt); });
        return taken ? std::move(*taken) : std::nullopt;
    }

private:
    std::shared_ptr<platform::Guarded<std::optional<T>>> shared_;
};

template <class T>
std::optional<T> take_job_result(const JobSlot<T>& slot) {
    return slot.take();
}

// What `body` returns, or its failure with the exception's text when it throws (an allocation
// that failed, for one): a job reports every end through its result, and an exception that left
// its thread would end the whole process.
template <class Body>
std::invoke_result_t<Body> unless_thrown(Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return std::unexpected(platform::current_exception_text());
    }
}

}  // namespace tolvan::services
