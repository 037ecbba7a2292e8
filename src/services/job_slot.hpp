#pragma once
// The one channel from a job thread back to the thread that started it.

#include <memory>
#include <optional>
#include <utility>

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

}  // namespace tolvan::services
