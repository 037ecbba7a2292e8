#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>

#include <string>

#include "ui/sdl_system.hpp"
#include "ui/window.hpp"

namespace tolvan::ui {

void prepare_system_video() {}

void system_video_started() {}

// The desktop's own settings that SDL2 has no call for: the class that groups the program's
// windows, and which title-bar buttons a window offers.
void set_system_window_properties(SDL_Window* window, const WindowOptions& options) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    ::Window xwindow = info.info.x11.window;
    if (!options.app_id.empty()) {
        if (XClassHint* hint = XAllocClassHint()) {
            std::string name = options.app_id;
            hint->res_name = name.data();
            hint->res_class = name.data();
            XSetClassHint(display, xwindow, hint);
            XFree(hint);
        }
    }
    if (!options.minimizable || !options.resizable) {
        enum : unsigned long { functions_flag = 1, resize = 2, move = 4, minimize = 8, maximize = 16, close = 32 };
        unsigned long functions = move | close;
        if (options.resizable) functions |= resize | maximize;
        if (options.minimizable) functions |= minimize;
        const long hints[5] = {long(functions_flag), long(functions), 0, 0, 0};
        const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
        XChangeProperty(display, xwindow, atom, atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(hints),
                        5);
    }
    XFlush(display);
}

bool set_system_window_icon(SDL_Window* window, const WindowIcon& icon) {
    // B, G, R, A bytes are SDL's ARGB8888 on a little-endian machine.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<std::uint8_t*>(icon.bgra.data()), int(icon.width),
                                           int(icon.height), 32, int(icon.width) * 4, SDL_PIXELFORMAT_ARGB8888);
    if (!surface) return false;
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
    return true;
}

std::optional<float> system_pixels_per_unit(SDL_Window*) { return std::nullopt; }

bool is_system_scale_change(const SDL_Event&) { return false; }

}  // namespace tolvan::ui
