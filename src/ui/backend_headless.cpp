// Windows that exist only in memory: the frame stays in the window for tests to read, and
// input comes from the tests themselves.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ui/backend.hpp"
#include "ui/window.hpp"

namespace tolvan::ui {
namespace {

// Keeps only a size and whether an icon was set, so tests can read them back; presenting, cursors,
// raising and pointer capture are accepted and dropped.
class HeadlessWindow final : public NativeWindow {
public:
    explicit HeadlessWindow(Size size) : size_(size) {}
    Size logical_size() const override { return size_; }
    // With a scale of 1, the logical size and the device-pixel size are the same.
    float scale_factor() const override { return 1; }
    void present(const std::uint8_t*, int, int, int, const std::vector<PixelRect>&) override {}
    void set_cursor(Cursor) override {}
    void set_icon(const WindowIcon&) override { has_icon_ = true; }
    bool has_icon() const override { return has_icon_; }
    void raise() override {}
    void capture_pointer(bool) override {}
    void resize(Size size) override { size_ = size; }

private:
    Size size_;
    bool has_icon_ = false;
};

// No input is ever produced here: wait_events appends nothing to `out` and only blocks until
// wake() or the timeout.
class HeadlessBackend final : public Backend {
public:
    explicit HeadlessBackend(WindowRefusal refuse) : refuse_(std::move(refuse)) {}

    bool headless() const override { return true; }

    std::expected<std::unique_ptr<NativeWindow>, std::string> open_window(const WindowOptions& options) override {
        // An empty `refuse_` lets every window open.
        if (refuse_)
            if (std::optional<std::string> reason = refuse_(options)) return std::unexpected(std::move(*reason));
        return std::make_unique<HeadlessWindow>(options.size);
    }

    void wait_events(std::optional<std::chrono::milliseconds> timeout, std::vector<NativeEvent>&) override {
        std::unique_lock lock(mutex_);
        // Clearing the flag as it is read lets each wake() release one wait, and a wake() that
        // comes before the wait makes that wait return at once instead of being lost.
        auto woken = [&] { return std::exchange(woken_, false); };
        // After a timeout with no wake() the flag stays false.
        if (timeout) cv_.wait_for(lock, *timeout, woken);
        else cv_.wait(lock, woken);
    }

    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

    // The clipboard lives only in this object; before any set, clipboard_text() returns an empty
    // string.
    void set_clipboard_text(const std::string& text) override { clipboard_ = text; }
    std::string clipboard_text() override { return clipboard_; }
    void open_url(const std::string& url) override { urls_.push_back(url); }
    // A copy in the order asked, repeats kept.
    std::vector<std::string> opened_urls() const override { return urls_; }

private:
    WindowRefusal refuse_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
    std::string clipboard_;
    std::vector<std::string> urls_;
};

}  // namespace

std::unique_ptr<Backend> make_headless_backend(WindowRefusal refuse) {
    return std::make_unique<HeadlessBackend>(std::move(refuse));
}

}  // namespace tolvan::ui
