#pragma once
// Windows: one root view each, redrawn when the view is notified, with pointer input routed to
// the listeners of the elements under the pointer.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/image.hpp"
#include "ui/backend.hpp"
#include "ui/context.hpp"
#include "ui/element.hpp"
#include "ui/painter.hpp"
#include "ui/view.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace tolvan::ui {

class App;
class NativeWindow;

struct WindowOptions {
    std::string title;
    std::string app_id;   // groups the program's windows for the desktop (X11 WM_CLASS)
    Size size{800, 600};  // of the content, in logical pixels
    std::optional<Size> min_size;
    bool centered = true;  // on the primary display
    bool resizable = true;
    bool minimizable = true;
};

// A window icon in the form the systems take it: straight B, G, R, A rows from the top, and the
// all-zero AND mask that 32-bit icons carry beside their colour bits.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint8_t> and_mask;
};

class WindowHandle;

class Window {
public:
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::uint64_t id() const { return id_; }
    WindowHandle handle() const;
    App& app() const { return app_; }
    const WindowOptions& options() const { return options_; }
    const AnyView& root_view() const { return root_; }

    // The content size in logical pixels.
    Size size() const;
    // Device pixels per logical pixel. X11 reports 1 whatever the screen; the override sets it
    // for tests of other densities.
    float scale_factor() const;
    void set_scale_factor_override(std::optional<float> scale);

    // Runs once, right after the window next puts a frame on the screen (and asks for that frame).
    void on_next_frame(std::function<void()> callback);
    // Asked when the user closes the window (or the system asks it to close): true lets it close.
    void on_close_request(std::function<bool(Window&, Context&)> handler);
    // Closes the window once the update, listener or task step that asks it has finished.
    void remove();
    bool removed() const { return removed_; }
    // Forgets the window's copy of a display image at once; false when it held none. Images not
    // drawn in a frame are forgotten after that frame anyway.
    bool release_image(std::uint64_t image_id);
    void set_icon(const WindowIcon& icon);
    bool has_icon() const;
    void raise();
    // Draws the window again on the next turn, rebuilding its element tree.
    void refresh();

    // What the last frame showed: an element's place (by id), a device pixel, the whole picture.
    std::optional<Bounds> bounds_of(std::string_view element_id) const;
    const Element* find(std::string_view element_id) const;
    const Element* tree() const { return tree_.get(); }
    Color pixel(int x, int y) const;  // straight RGBA; transparent outside the frame
    platform::RgbaImage snapshot() const;
    std::expected<void, std::string> save_png(const std::filesystem::path& path) const;
    std::uint64_t frames_drawn() const { return frames_drawn_; }
    // The device-pixel rectangles the last frame painted and showed again (all of it, or where
    // its tree differed from the one before).
    const std::vector<PixelRect>& last_painted() const { return last_painted_; }
    // The pointer shape the window shows now.
    Cursor cursor() const { return cursor_; }
    std::size_t stored_images() const { return images_.size(); }

    // Pointer input as the system delivers it; tests drive headless windows through these.
    void pointer_moved(Point p);
    void pointer_pressed(Point p, MouseButton button = MouseButton::Left);
    void pointer_released(Point p, MouseButton button = MouseButton::Left);
    void pointer_left();
    void wheel(Point p, float delta_y);
    // A press and release at `p`; at the centre of the element with the id. False when no
    // element has it.
    void click(Point p);
    bool click(std::string_view element_id);
    void hover(std::string_view element_id);
    // The user asks the window to close (its close box).
    void request_close();
    void resize(Size size);

private:
    friend class App;
    Window(App& app, std::uint64_t id, WindowOptions options, std::unique_ptr<NativeWindow> native);

    using Path = std::vector<const Element*>;

    bool needs_frame() const { return needs_render_ || needs_layout_ || needs_paint_ || !next_frame_.empty(); }
    void draw();
    PaintEnvironment paint_environment();
    void keep_images(const Element& e);
    void mark_dirty() { needs_render_ = true; }
    Path hit_test(Point p) const;
    Path resolve(const std::vector<std::uint32_t>& indices) const;
    std::vector<std::uint32_t> indices_of(const Path& path) const;
    bool apply_pointer_state();  // true when the hovered elements changed
    ScrollHandle scroll_for(const Element& e);
    cairo_surface_t* image_surface(const ImageRef& image);

    App& app_;
    std::uint64_t id_;
    WindowOptions options_;
    std::unique_ptr<NativeWindow> native_;
    AnyView root_;
    std::unique_ptr<Element> tree_;
    std::optional<float> scale_override_;
    bool needs_render_ = true;
    bool needs_layout_ = true;
    bool needs_paint_ = true;
    bool removed_ = false;
    std::uint64_t frames_drawn_ = 0;
    std::vector<PixelRect> last_painted_;

    cairo_surface_t* frame_ = nullptr;
    std::optional<Point> pointer_;
    Path hovered_;
    std::optional<std::vector<std::uint32_t>> pressed_;
    std::string pressed_id_;
    Cursor cursor_ = Cursor::Arrow;

    std::function<bool(Window&, Context&)> close_handler_;
    std::vector<std::function<void()>> next_frame_;
    std::unordered_map<std::string, ScrollHandle> scrolls_;
    struct StoredImage {
        ImageRef image;
        cairo_surface_t* surface;
        std::uint64_t last_frame;
    };
    std::unordered_map<std::uint64_t, StoredImage> images_;
};

// Names a window without keeping it: operations on a window that has closed do nothing.
class WindowHandle {
public:
    WindowHandle() = default;
    WindowHandle(App* app, std::uint64_t id) : app_(app), id_(id) {}

    std::uint64_t id() const { return id_; }
    bool is_open() const;
    bool operator==(const WindowHandle& other) const { return id_ == other.id_; }

    // f(Window&, Context&) inside an update that reaches the window. False (or an empty optional)
    // when the window is gone.
    template <class F>
    auto update(F&& f) const;
    // f(T&, Window&, Context&) inside an update of `view` that also reaches the window.
    template <class T, class F>
    auto update(const WeakView<T>& view, F&& f) const;

private:
    Window* get() const;
    bool run(const std::function<void(Window&, Context&)>& body) const;
    App* app_ = nullptr;
    std::uint64_t id_ = 0;
};

template <class F>
auto WindowHandle::update(F&& f) const {
    using R = std::invoke_result_t<F, Window&, Context&>;
    if constexpr (std::is_void_v<R>) {
        return run([&](Window& w, Context& cx) { std::forward<F>(f)(w, cx); });
    } else {
        std::optional<R> result;
        run([&](Window& w, Context& cx) { result.emplace(std::forward<F>(f)(w, cx)); });
        return result;
    }
}

template <class T, class F>
auto WindowHandle::update(const WeakView<T>& view, F&& f) const {
    using R = std::invoke_result_t<F, T&, Window&, Context&>;
    if constexpr (std::is_void_v<R>) {
        bool ran = false;
        run([&](Window& w, Context&) {
            ran = view.update([&](T& v, Context& cx) { std::forward<F>(f)(v, w, cx); });
        });
        return ran;
    } else {
        std::optional<R> result;
        run([&](Window& w, Context&) {
            result = view.update([&](T& v, Context& cx) { return std::forward<F>(f)(v, w, cx); });
        });
        return result;
    }
}

}  // namespace tolvan::ui
