#pragma once
// What the framework needs from the system it runs on: the SDL backend puts windows on the
// display; the headless one keeps them in memory for tests.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/element.hpp"

namespace tolvan::ui {

struct WindowOptions;
struct WindowIcon;

// For a headless application: the reason to give when a window with these options is not to
// open, or none to open it. Tests use it to stand for a system that has no window to give.
using WindowRefusal = std::function<std::optional<std::string>(const WindowOptions& options)>;

// A rectangle of device pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual Size logical_size() const = 0;
    virtual float scale_factor() const = 0;
    // A frame of premultiplied ARGB (Cairo's ARGB32) in device pixels, of which only `changed`
    // differs from the frame before.
    virtual void present(const std::uint8_t* argb, int width, int height, int stride,
                         const std::vector<PixelRect>& changed) = 0;
    virtual void set_cursor(Cursor cursor) = 0;
    virtual void set_icon(const WindowIcon& icon) = 0;
    virtual bool has_icon() const = 0;
    virtual void raise() = 0;
    // While the button is held the window receives the pointer also outside itself.
    virtual void capture_pointer(bool on) = 0;
    virtual void resize(Size size) = 0;
};

struct NativeEvent {
    enum class Kind : std::uint8_t {
        PointerMoved,
        PointerPressed,
        PointerReleased,
        Wheel,
        PointerLeft,
        Resized,
        Exposed,
        CloseRequested,
        Quit,
    };
    Kind kind = Kind::Exposed;
    NativeWindow* window = nullptr;
    Point position;
    MouseButton button = MouseButton::Left;
    float delta_y = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual bool headless() const = 0;
    virtual std::expected<std::unique_ptr<NativeWindow>, std::string> open_window(const WindowOptions& options) = 0;
    // Waits for events until `timeout` (none: no limit) or a wake(), and appends them to `out`.
    virtual void wait_events(std::optional<std::chrono::milliseconds> timeout, std::vector<NativeEvent>& out) = 0;
    // From any thread.
    virtual void wake() = 0;
    virtual void set_clipboard_text(const std::string& text) = 0;
    virtual std::string clipboard_text() = 0;
    virtual void open_url(const std::string& url) = 0;
    // The addresses asked to open, kept by the headless backend for tests.
    virtual std::vector<std::string> opened_urls() const { return {}; }
};

std::expected<std::unique_ptr<Backend>, std::string> make_sdl_backend();
// `refuse`, when given, names the windows that fail to open, with the reason they give.
std::unique_ptr<Backend> make_headless_backend(WindowRefusal refuse = {});

}  // namespace tolvan::ui
