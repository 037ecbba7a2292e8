#pragma once
// The program's flushes as a test sees them: while a FlushLog lives, every flush of a file, of a
// folder's names or of a whole file system is recorded in its order and then done as usual, or,
// when the test picked it, not done and failed, as on a disk that lost a write.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/flush.hpp"

namespace tolvan::test {

class FlushLog {
public:
    struct Seen {
        platform::FlushScope scope;
        std::filesystem::path path;
    };
    // What the failed flush says, as the system does when writing back failed.
    static constexpr const char* failure_text = "Input/output error";

    FlushLog();
    ~FlushLog();
    FlushLog(const FlushLog&) = delete;
    FlushLog& operator=(const FlushLog&) = delete;

    // The first flush from now on that `pick` chooses fails; the others are done.
    void fail_once(std::function<bool(const Seen&)> pick);
    // Runs at each flush before it is done or failed, on the thread that flushes, one flush at a
    // time, so that it sees the files as they are at that point.
    void before_each(std::function<void(const Seen&)> look);

    std::vector<Seen> seen() const;
    // The flush that failed, once one has.
    std::optional<Seen> failed() const;

private:
    static std::expected<void, std::string> flush(const platform::Flush& flush);

    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::function<bool(const Seen&)> pick_;
    std::function<void(const Seen&)> look_;
    std::optional<Seen> failed_;
    platform::Flusher usual_;
};

}  // namespace tolvan::test
