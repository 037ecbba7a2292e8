#include <windows.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/window_system.hpp"

namespace tolvan::platform {
namespace {

HWND window_handle(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
    return info.info.win.window;
}

}  // namespace

void prepare_system_video() {
    // The program's manifest says so too; the hint makes it hold without one. SDL's coordinates
    // then are device pixels, and the backend scales them itself.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "0");
}

void system_video_started() {
    // A window whose monitor changes density (moved, or the user's setting) hears of it through
    // WM_DPICHANGED, which SDL passes on only as a system event.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void system_video_stopping() {}

// SDL's own wait already sleeps in MsgWaitForMultipleObjects and wakes through the message
// queue.
std::optional<bool> wait_system_events(std::optional<std::chrono::milliseconds>) { return std::nullopt; }

bool wake_system_events() { return false; }

// SDL's window surface is a DIB section that it blits with one call; nothing to gain here.
std::unique_ptr<SystemPresenter> make_system_presenter(SDL_Window*) { return nullptr; }

void set_system_window_properties(SDL_Window* window, std::string_view, bool resizable, bool minimizable) {
    HWND hwnd = window_handle(window);
    if (!hwnd) return;
    LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
    const LONG_PTR before = style;
    if (!resizable) style &= ~LONG_PTR(WS_MAXIMIZEBOX);
    if (!minimizable) style &= ~LONG_PTR(WS_MINIMIZEBOX);
    if (style == before) return;
    SetWindowLongPtrW(hwnd, GWL_STYLE, style);
    // The frame is drawn again with the buttons the style now has.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool set_system_window_icon(SDL_Window* window, std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> bgra, std::span<const std::uint8_t> and_mask) {
    HWND hwnd = window_handle(window);
    if (!hwnd) return false;
    const std::size_t w = width, h = height;
    if (w == 0 || h == 0 || bgra.size() != w * h * 4 || and_mask.size() != h * ((w + 15) / 16) * 2)
        return false;
    HICON handle = CreateIcon(nullptr, int(w), int(h), 1, 32, and_mask.data(), bgra.data());
    if (!handle) return false;
    // The window keeps using the icon as long as it lives: it is never destroyed.
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(handle));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(handle));
    return true;
}

std::optional<float> system_pixels_per_unit(SDL_Window* window) {
    UINT dpi = 0;
    if (HWND hwnd = window_handle(window)) {
        dpi = GetDpiForWindow(hwnd);
    } else if (!window) {
        // Before a window exists: the density of the primary monitor, where new windows open.
        dpi = GetDpiForSystem();
    }
    if (dpi == 0) dpi = USER_DEFAULT_SCREEN_DPI;
    return float(dpi) / float(USER_DEFAULT_SCREEN_DPI);
}

std::optional<SystemPointer> system_pointer_position(SDL_Window* window) {
    HWND hwnd = window_handle(window);
    POINT at;
    if (!hwnd || !GetCursorPos(&at) || !ScreenToClient(hwnd, &at)) return std::nullopt;
    return SystemPointer{int(at.x), int(at.y)};
}

bool is_system_scale_change(const SDL_Event& event) {
    return event.type == SDL_SYSWMEVENT && event.syswm.msg && event.syswm.msg->subsystem == SDL_SYSWM_WINDOWS &&
           event.syswm.msg->msg.win.msg == WM_DPICHANGED;
}

}  // namespace tolvan::platform
