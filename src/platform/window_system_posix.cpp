#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window_system.hpp"

namespace tolvan::platform {
namespace {

// The connection SDL's windows use, known once the first of them has opened; until then, and
// with another video driver, SDL waits for events itself.
std::atomic<Display*> x_display{nullptr};
// Written to wake the wait from another thread. Kept open for the life of the process: a thread
// may still be about to write to it when the video stops.
std::atomic<int> wake_descriptor{-1};

}  // namespace

void prepare_system_video() {}

void system_video_started() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::string_view(driver) != "x11" || wake_descriptor.load() >= 0) return;
    wake_descriptor.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

void system_video_stopping() { x_display.store(nullptr); }

std::optional<bool> wait_system_events(std::optional<std::chrono::milliseconds> timeout) {
    Display* display = x_display.load();
    const int wake = wake_descriptor.load();
    if (!display || wake < 0) return std::nullopt;
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) || XEventsQueued(display, QueuedAlready) > 0) return true;
    // What the program asked of the server goes out before it sleeps.
    XFlush(display);
    if (XEventsQueued(display, QueuedAlready) > 0) return true;
    pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake, POLLIN, 0}};
    const int limit = timeout ? int(std::min<std::chrono::milliseconds::rep>(timeout->count(), INT_MAX)) : -1;
    // Interrupted, the wait hands over to SDL, which turns a signal to end into its own event.
    const bool interrupted = poll(watched, 2, limit) < 0;
    if (watched[1].revents != 0) {
        std::uint64_t wakes;
        (void)!read(wake, &wakes, sizeof wakes);
    }
    return interrupted || watched[0].revents != 0;
}

namespace {

class XPresenter final : public SystemPresenter {
public:
    XPresenter(Display* display, ::Window window, Visual* visual, int depth, GC gc)
        : display_(display), window_(window), visual_(visual), depth_(depth), gc_(gc) {}
    ~XPresenter() override { XFreeGC(display_, gc_); }

    void present(const std::uint8_t* argb, int width, int height, int stride, const SDL_Rect* rects,
                 int count) override {
        XImage* image = XCreateImage(display_, visual_, unsigned(depth_), ZPixmap, 0,
                                     const_cast<char*>(reinterpret_cast<const char*>(argb)), unsigned(width),
                                     unsigned(height), 32, stride);
        if (!image) return;
        // The words of Cairo's ARGB32 in this machine's byte order; Xlib swaps them for a server
        // of the other order.
        image->byte_order = LSBFirst;
        for (int i = 0; i < count; ++i)
            XPutImage(display_, window_, gc_, image, rects[i].x, rects[i].y, rects[i].x, rects[i].y,
                      unsigned(rects[i].w), unsigned(rects[i].h));
        image->data = nullptr;  // the frame's, not the image's to free
        XDestroyImage(image);
        XFlush(display_);
    }

private:
    Display* display_;
    ::Window window_;
    Visual* visual_;
    int depth_;
    GC gc_;
};

}  // namespace

std::unique_ptr<SystemPresenter> make_system_presenter(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    Display* display = info.info.x11.display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, info.info.x11.window, &attributes)) return nullptr;
    // Only where a pixel is Cairo's word as it is: 24 bits of red, green and blue in that order.
    const Visual* v = attributes.visual;
    if (attributes.depth != 24 || !v || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF)
        return nullptr;
    GC gc = XCreateGC(display, info.info.x11.window, 0, nullptr);
    if (!gc) return nullptr;
    XSetGraphicsExposures(display, gc, False);
    // A frame's pixels fit in the socket's buffer at once, so writing them never waits for the
    // server to read: the kernel caps the size asked for at what it allows.
    const int buffer = 1 << 22;
    (void)setsockopt(ConnectionNumber(display), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    return std::make_unique<XPresenter>(display, info.info.x11.window, attributes.visual, attributes.depth, gc);
}

bool wake_system_events() {
    const int wake = wake_descriptor.load();
    if (!x_display.load() || wake < 0) return false;
    const std::uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
    return true;
}

// The desktop's own settings that SDL2 has no call for: the class that groups the program's
// windows, and which title-bar buttons a window offers.
void set_system_window_properties(SDL_Window* window, std::string_view app_id, bool resizable, bool minimizable) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    ::Window xwindow = info.info.x11.window;
    x_display.store(display);
    if (!app_id.empty()) {
        if (XClassHint* hint = XAllocClassHint()) {
            std::string name(app_id);
            hint->res_name = name.data();
            hint->res_class = name.data();
            XSetClassHint(display, xwindow, hint);
            XFree(hint);
        }
    }
    if (!minimizable || !resizable) {
        enum : unsigned long { functions_flag = 1, resize = 2, move = 4, minimize = 8, maximize = 16, close = 32 };
        unsigned long functions = move | close;
        if (resizable) functions |= resize | maximize;
        if (minimizable) functions |= minimize;
        const long hints[5] = {long(functions_flag), long(functions), 0, 0, 0};
        const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display, xwindow, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                        5);
    }
    XFlush(display);
}

bool set_system_window_icon(SDL_Window* window, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra, std::span<const std::uint8_t>) {
    // B, G, R, A bytes are SDL's ARGB8888 on a little-endian machine.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(bgra.data()), int(width), int(height), 32,
                                           int(width) * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return true;
}

std::optional<float> system_pixels_per_unit(SDL_Window*) { return std::nullopt; }

std::optional<SystemPointer> system_pointer_position(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    ::Window root, child;
    int root_x, root_y, x, y;
    unsigned int buttons;
    if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &buttons))
        return std::nullopt;
    return SystemPointer{x, y};
}

bool is_system_scale_change(const SDL_Event&) { return false; }

}  // namespace tolvan::platform
