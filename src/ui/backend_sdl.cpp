// Windows on the display through SDL2: events in, finished frames out. Everything here runs on
// the main thread, except wake(), which SDL allows from any thread.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <SDL.h>

#include "platform/window_system.hpp"
#include "ui/backend.hpp"
#include "ui/window.hpp"

namespace tolvan::ui {
namespace {

// One notch of the wheel scrolls about three lines of text.
constexpr float wheel_notch = 48;

class SdlBackend;

// The parts of the changed rectangles that lie inside `all`.
std::vector<SDL_Rect> inside(const std::vector<PixelRect>& changed, const SDL_Rect& all) {
    std::vector<SDL_Rect> rects;
    for (const PixelRect& r : changed) {
        const SDL_Rect want{r.x, r.y, r.width, r.height};
        SDL_Rect clipped;
        if (SDL_IntersectRect(&want, &all, &clipped)) rects.push_back(clipped);
    }
    return rects;
}

class SdlWindow final : public NativeWindow {
public:
    SdlWindow(SdlBackend& backend, SDL_Window* window, std::optional<Size> min_size, float units)
        : backend_(backend),
          window_(window),
          min_size_(min_size),
          units_(units),
          system_presenter_(platform::make_system_presenter(window)) {}
    ~SdlWindow() override;

    Size logical_size() const override {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return {float(w) / units_, float(h) / units_};
    }

    float scale_factor() const override {
        if (platform::system_pixels_per_unit(window_)) return units_;
        int w = 0, h = 0, dw = 0, dh = 0;
        SDL_GetWindowSize(window_, &w, &h);
        SDL_GetWindowSizeInPixels(window_, &dw, &dh);
        if (w <= 0 || dw <= 0) return 1;
        return float(dw) / float(w);
    }

    // A point in SDL's window coordinates, in logical pixels.
    Point logical(float x, float y) const { return {x / units_, y / units_}; }

    // Where SDL counts in device pixels, a window that now shows on a monitor of another density
    // keeps its logical size: it takes as many device pixels as the new density gives it. True
    // when the density changed.
    bool follow_density() {
        const float units = platform::system_pixels_per_unit(window_).value_or(1);
        if (units == units_) return false;
        const Size logical = logical_size();
        units_ = units;
        apply_min_size();
        resize(logical);
        return true;
    }

    void apply_min_size() {
        if (min_size_)
            SDL_SetWindowMinimumSize(window_, int(std::lround(min_size_->width * units_)),
                                     int(std::lround(min_size_->height * units_)));
    }

    // The frame is painted already: its pixels go straight into the window's own buffer (shared
    // memory with the X server here), and only the changed rectangles are copied and shown. An
    // SDL renderer would pass every frame through an emulated GPU first.
    void present(const std::uint8_t* argb, int width, int height, int stride,
                 const std::vector<PixelRect>& changed) override {
        if (system_presenter_) {
            int ww = 0, wh = 0;
            SDL_GetWindowSizeInPixels(window_, &ww, &wh);
            const std::vector<SDL_Rect> rects = inside(changed, {0, 0, std::min(width, ww), std::min(height, wh)});
            if (!rects.empty()) system_presenter_->present(argb, width, height, stride, rects.data(), int(rects.size()));
            return;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface) return;
        // The window's surface is made anew after a resize: copy all of it once.
        const bool whole = surface != surface_ || surface->w != width || surface->h != height;
        surface_ = surface;
        const SDL_Rect all{0, 0, std::min(width, surface->w), std::min(height, surface->h)};
        const std::vector<SDL_Rect> rects = whole ? std::vector<SDL_Rect>{all} : inside(changed, all);
        if (rects.empty()) return;
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
        auto* pixels = static_cast<std::uint8_t*>(surface->pixels);
        // Cairo's ARGB32 is SDL's ARGB8888; where the window's format is that, or the same with
        // the alpha byte unused (X11 at depth 24), the rows are copied as they are.
        const Uint32 format = surface->format->format;
        const bool same = format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_RGB888;
        for (const SDL_Rect& r : rects) {
            const std::uint8_t* from = argb + std::size_t(r.y) * stride + r.x * 4;
            std::uint8_t* to = pixels + std::size_t(r.y) * surface->pitch + r.x * surface->format->BytesPerPixel;
            if (!same) {
                SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, from, stride, format, to, surface->pitch);
                continue;
            }
            for (int y = 0; y < r.h; ++y)
                std::memcpy(to + std::size_t(y) * surface->pitch, from + std::size_t(y) * stride, std::size_t(r.w) * 4);
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        SDL_UpdateWindowSurfaceRects(window_, rects.data(), int(rects.size()));
    }

    void set_cursor(Cursor cursor) override;

    void set_icon(const WindowIcon& icon) override {
        if (platform::set_system_window_icon(window_, icon.width, icon.height, icon.bgra, icon.and_mask)) has_icon_ = true;
    }

    bool has_icon() const override { return has_icon_; }
    void raise() override { SDL_RaiseWindow(window_); }
    void capture_pointer(bool on) override { SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE); }
    void resize(Size size) override {
        SDL_SetWindowSize(window_, int(std::lround(size.width * units_)), int(std::lround(size.height * units_)));
    }

    Uint32 sdl_id() const { return SDL_GetWindowID(window_); }

    // Where the window system says the pointer is, in logical pixels.
    std::optional<Point> pointer_now() const {
        const std::optional<platform::SystemPointer> at = platform::system_pointer_position(window_);
        if (!at) return std::nullopt;
        return logical(float(at->x), float(at->y));
    }

    bool contains(Point p) const {
        const Size size = logical_size();
        return p.x >= 0 && p.y >= 0 && p.x < size.width && p.y < size.height;
    }

private:
    SdlBackend& backend_;
    SDL_Window* window_;
    SDL_Surface* surface_ = nullptr;  // the window's, as last seen (SDL owns it)
    std::optional<Size> min_size_;
    float units_;  // SDL's window coordinates per logical pixel
    bool has_icon_ = false;
    std::unique_ptr<platform::SystemPresenter> system_presenter_;  // none: SDL's window surface
};

class SdlBackend final : public Backend {
public:
    static std::expected<std::unique_ptr<Backend>, std::string> create() {
        // Closing the last window is the program's decision, not SDL's.
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        // A click on a window that is not focused acts at once, as on Windows.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        // The window's surface is the system's own buffer, not a texture of an SDL renderer that
        // SDL would otherwise put under it (an emulated GPU where there is none).
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        platform::prepare_system_video();
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(std::string(SDL_GetError()));
        platform::system_video_started();
        // Without a display SDL falls back to a driver that draws nowhere: windows nobody can see
        // or close would keep the program running for ever. Only a driver asked for by name may.
        const std::string_view driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
        if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
            SDL_Quit();
            return std::unexpected(std::string("there is no display to show windows on"));
        }
        return std::unique_ptr<Backend>(new SdlBackend());
    }

    ~SdlBackend() override {
        for (SDL_Cursor* c : cursors_)
            if (c) SDL_FreeCursor(c);
        platform::system_video_stopping();
        SDL_Quit();
    }

    bool headless() const override { return false; }

    std::expected<std::unique_ptr<NativeWindow>, std::string> open_window(const WindowOptions& options) override {
        Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
        if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
        const int position = options.centered ? int(SDL_WINDOWPOS_CENTERED_DISPLAY(0)) : int(SDL_WINDOWPOS_UNDEFINED);
        // Where SDL counts in device pixels, the window opens at its logical size in the pixels
        // of the monitor it opens on.
        const float units = platform::system_pixels_per_unit(nullptr).value_or(1);
        SDL_Window* window = SDL_CreateWindow(options.title.c_str(), position, position,
                                              int(std::lround(options.size.width * units)),
                                              int(std::lround(options.size.height * units)), flags);
        if (!window) return std::unexpected(std::string(SDL_GetError()));
        if (!SDL_GetWindowSurface(window)) {
            std::string error = SDL_GetError();
            SDL_DestroyWindow(window);
            return std::unexpected(error);
        }
        platform::set_system_window_properties(window, options.app_id, options.resizable, options.minimizable);
        auto native = std::make_unique<SdlWindow>(*this, window, options.min_size, units);
        native->apply_min_size();
        // Its own monitor may be another than the one asked before it existed.
        if (native->follow_density() && options.centered) SDL_SetWindowPosition(window, position, position);
        windows_[native->sdl_id()] = native.get();
        return native;
    }

    void wait_events(std::optional<std::chrono::milliseconds> timeout, std::vector<NativeEvent>& out) override {
        SDL_Event e;
        if (const std::optional<bool> fetch = platform::wait_system_events(timeout)) {
            // SDL also turns signals into events when it fetches: it does so now and then even
            // while the server sends nothing.
            const auto now = std::chrono::steady_clock::now();
            if (!*fetch && now - last_fetch_ < std::chrono::milliseconds(100)) return;
            last_fetch_ = now;
            while (SDL_PollEvent(&e)) translate(e, out);
            return;
        }
        const int got = timeout ? SDL_WaitEventTimeout(&e, int(timeout->count())) : SDL_WaitEvent(&e);
        if (!got) return;
        do translate(e, out);
        while (SDL_PollEvent(&e));
    }

    void wake() override {
        if (platform::wake_system_events()) return;
        SDL_Event e{};
        e.type = wake_event_;
        SDL_PushEvent(&e);
    }

    void set_clipboard_text(const std::string& text) override { SDL_SetClipboardText(text.c_str()); }

    std::string clipboard_text() override {
        char* text = SDL_GetClipboardText();
        std::string result = text ? text : "";
        SDL_free(text);
        return result;
    }

    // SDL hands the address to the desktop's opener (xdg-open here) as one argument; no shell
    // sees it.
    void open_url(const std::string& url) override { SDL_OpenURL(url.c_str()); }

    void forget(Uint32 id) { windows_.erase(id); }

    void set_cursor(Cursor cursor) {
        const std::size_t index = cursor == Cursor::PointingHand ? 1 : 0;
        if (!cursors_[index])
            cursors_[index] = SDL_CreateSystemCursor(index == 1 ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW);
        if (cursors_[index]) SDL_SetCursor(cursors_[index]);
    }

private:
    SdlBackend() : wake_event_(SDL_RegisterEvents(1)) {}

    SdlWindow* find(Uint32 id) const {
        auto it = windows_.find(id);
        return it == windows_.end() ? nullptr : it->second;
    }

    static MouseButton button(Uint8 b) {
        if (b == SDL_BUTTON_MIDDLE) return MouseButton::Middle;
        if (b == SDL_BUTTON_RIGHT) return MouseButton::Right;
        return MouseButton::Left;
    }

    static NativeEvent event(NativeEvent::Kind kind, NativeWindow* window, Point position = {},
                             MouseButton b = MouseButton::Left) {
        NativeEvent e;
        e.kind = kind;
        e.window = window;
        e.position = position;
        e.button = b;
        return e;
    }

    // SDL's window coordinates of a point, in the window's logical pixels.
    static Point at(const SdlWindow* w, Sint32 x, Sint32 y) {
        return w ? w->logical(float(x), float(y)) : Point{float(x), float(y)};
    }

    // The window a button or wheel event is for, and where the pointer is in it (`p`). SDL stamps
    // them with the place the pointer last moved to, which is out of date once the window has
    // moved under a pointer at rest: neither X11 nor wine reports a motion then, and the click
    // would land where the pointer used to be. The window system's own answer stands in for it,
    // after a motion to that place, so that what lies under the pointer is hovered first, as
    // after any motion.
    SdlWindow* locate(Uint32 window_id, Sint32 x, Sint32 y, Point& p, std::vector<NativeEvent>& out) {
        SdlWindow* w = find(window_id);
        p = at(w, x, y);
        const std::optional<Point> now = w ? w->pointer_now() : std::nullopt;
        if (!now) return w;
        if (now->x != p.x || now->y != p.y) out.push_back(event(NativeEvent::Kind::PointerMoved, w, *now));
        p = *now;
        return w;
    }

    void translate(const SDL_Event& e, std::vector<NativeEvent>& out) {
        using Kind = NativeEvent::Kind;
        if (platform::is_system_scale_change(e)) {
            for (auto& [id, w] : windows_)
                if (w->follow_density()) out.push_back(event(Kind::Resized, w));
            return;
        }
        switch (e.type) {
            case SDL_MOUSEMOTION: {
                SdlWindow* w = find(e.motion.windowID);
                out.push_back(event(Kind::PointerMoved, w, at(w, e.motion.x, e.motion.y)));
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                Point p;
                SdlWindow* w = locate(e.button.windowID, e.button.x, e.button.y, p, out);
                out.push_back(event(e.type == SDL_MOUSEBUTTONDOWN ? Kind::PointerPressed : Kind::PointerReleased, w, p,
                                    button(e.button.button)));
                break;
            }
            case SDL_MOUSEWHEEL: {
                float notches = e.wheel.preciseY;
                if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
                Point p;
                SdlWindow* w = locate(e.wheel.windowID, e.wheel.mouseX, e.wheel.mouseY, p, out);
                NativeEvent wheel = event(Kind::Wheel, w, p);
                wheel.delta_y = -notches * wheel_notch;
                out.push_back(wheel);
                break;
            }
            case SDL_WINDOWEVENT: {
                SdlWindow* w = find(e.window.windowID);
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
                        if (w) w->follow_density();
                        out.push_back(event(Kind::Resized, w));
                        break;
                    case SDL_WINDOWEVENT_MOVED:
                        // A pointer at rest may lie over another part of the window now, or
                        // outside it; SDL reports neither.
                        if (const std::optional<Point> now = w ? w->pointer_now() : std::nullopt)
                            out.push_back(w->contains(*now) ? event(Kind::PointerMoved, w, *now)
                                                            : event(Kind::PointerLeft, w));
                        break;
                    case SDL_WINDOWEVENT_EXPOSED: out.push_back(event(Kind::Exposed, w)); break;
                    case SDL_WINDOWEVENT_CLOSE: out.push_back(event(Kind::CloseRequested, w)); break;
                    case SDL_WINDOWEVENT_LEAVE: out.push_back(event(Kind::PointerLeft, w)); break;
                    default: break;
                }
                break;
            }
            case SDL_QUIT: out.push_back(event(Kind::Quit, nullptr)); break;
            default: break;
        }
    }

    Uint32 wake_event_;
    std::chrono::steady_clock::time_point last_fetch_;
    std::unordered_map<Uint32, SdlWindow*> windows_;
    SDL_Cursor* cursors_[2] = {nullptr, nullptr};
};

SdlWindow::~SdlWindow() {
    system_presenter_.reset();
    backend_.forget(sdl_id());
    SDL_DestroyWindow(window_);
}

void SdlWindow::set_cursor(Cursor cursor) { backend_.set_cursor(cursor); }

}  // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_sdl_backend() { return SdlBackend::create(); }

}  // namespace tolvan::ui
