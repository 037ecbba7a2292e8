#include "support/flush_log.hpp"

#include <atomic>
#include <utility>

namespace tolvan::test {
namespace {

std::atomic<FlushLog*> active{nullptr};

}  // namespace

FlushLog::FlushLog() : usual_(platform::flusher.load()) {
    active = this;
    platform::flusher = flush;
}

FlushLog::~FlushLog() {
    platform::flusher = usual_;
    active = nullptr;
}

void FlushLog::fail_once(std::function<bool(const Seen&)> pick) {
    std::lock_guard lock(mutex_);
    pick_ = std::move(pick);
}

void FlushLog::before_each(std::function<void(const Seen&)> look) {
    std::lock_guard lock(mutex_);
    look_ = std::move(look);
}

std::vector<FlushLog::Seen> FlushLog::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::optional<FlushLog::Seen> FlushLog::failed() const {
    std::lock_guard lock(mutex_);
    return failed_;
}

std::expected<void, std::string> FlushLog::flush(const platform::Flush& flush) {
    FlushLog& log = *active.load();
    {
        std::lock_guard lock(log.mutex_);
        const Seen seen{flush.scope, flush.path};
        if (log.look_) log.look_(seen);
        log.seen_.push_back(seen);
        if (log.pick_ && log.pick_(seen)) {
            log.pick_ = nullptr;
            log.failed_ = seen;
            return std::unexpected(failure_text);
        }
    }
    return platform::system_flush(flush);
}

}  // namespace tolvan::test
