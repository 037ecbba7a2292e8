#pragma once
// What the UI's SDL backend asks of the window system beneath SDL, where SDL2 has no call for
// it. One file per platform: window_system_posix.cpp (X11), window_system_win32.cpp. With the
// system's fonts (system_fonts.hpp) these make the library platform_ui, apart from the rest of
// the platform: they need the UI's own libraries, which the console program does not link.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

struct SDL_Window;
struct SDL_Rect;
union SDL_Event;

namespace tolvan::platform {

// Before SDL starts its video: the hints the platform needs.
void prepare_system_video();
// Once it has started: the system events the backend listens for.
void system_video_started();
// Before SDL stops its video.
void system_video_stopping();
// Right after a window opened: how the desktop groups it (`app_id`, none when empty) and which
// title-bar buttons it offers.
void set_system_window_properties(SDL_Window* window, std::string_view app_id, bool resizable, bool minimizable);
// Gives the window its icon of straight B, G, R, A rows from the top and the all-zero AND mask
// that 32-bit icons carry beside their colour bits; false when it got none (it keeps the
// system's default).
bool set_system_window_icon(SDL_Window* window, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra, std::span<const std::uint8_t> and_mask);

// Where SDL's window coordinates are device pixels (Windows, per-monitor DPI aware), the
// monitor's device pixels per logical pixel: of the window's monitor, or with no window yet, of
// the one new windows open on. None where SDL's coordinates are logical already (X11).
std::optional<float> system_pixels_per_unit(SDL_Window* window);
// True for a system event that says a window's monitor density changed.
bool is_system_scale_change(const SDL_Event& event);

// Where the pointer is in the window now, in SDL's window coordinates, as the window system says;
// none when it cannot say (the pointer on another screen). SDL's own events give the place the
// pointer last moved to inside the window, which a window that moved under a resting pointer
// leaves stale.
struct SystemPointer {
    int x = 0;
    int y = 0;
};
std::optional<SystemPointer> system_pointer_position(SDL_Window* window);

// Waits beneath SDL until there may be an event for SDL to fetch, wake_system_events is called
// or the time-out (none: no limit) has passed; at once when SDL or the system already holds an
// event. True when SDL may have something to fetch, false after a mere wake-up or time-out; none
// where the system offers no such wait (SDL's own wait is used then). On X11 it polls the
// display's connection and a descriptor of its own, so that a wake-up from another thread does
// not travel through the display server and back, and SDL reads the connection only when the
// server has sent something.
std::optional<bool> wait_system_events(std::optional<std::chrono::milliseconds> timeout);
// Puts finished frames into a window without SDL's window surface, where the system has a
// cheaper way: on X11 the pixels go to the server in the drawing requests themselves, so no
// shared buffer has to be copied into and no round trip has to be waited for before the next
// frame may be painted.
class SystemPresenter {
public:
    virtual ~SystemPresenter() = default;
    // The rectangles of a frame of 32-bit pixels (Cairo's ARGB32), already inside the window.
    virtual void present(const std::uint8_t* argb, int width, int height, int stride, const SDL_Rect* rects,
                         int count) = 0;
};
// None where SDL's window surface is the way.
std::unique_ptr<SystemPresenter> make_system_presenter(SDL_Window* window);

// From any thread: ends the current or the next wait_system_events. False where that wait is not
// the one in use: the caller wakes SDL's own wait instead.
bool wake_system_events();

}  // namespace tolvan::platform
