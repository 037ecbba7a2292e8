#pragma once
// The launcher window's one view: everything its render draws and its tasks and handlers change.
// It lives on the UI thread and changes only inside updates; job threads hand their results back
// through job slots.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/game_start.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/sign_in_screen.hpp"
#include "launcher/tabs.hpp"
#include "render/nametag.hpp"
#include "render/skinview.hpp"
#include "services/accounts.hpp"
#include "services/game_process.hpp"
#include "services/news.hpp"
#include "services/release.hpp"
#include "ui/app.hpp"

namespace tolvan::launcher {

using Instant = std::chrono::steady_clock::time_point;

// What the name tag was drawn from.
struct NameTagKey {
    std::optional<std::string> name;
    std::uint32_t scale = 0;
    bool font = false;
    bool operator==(const NameTagKey&) const = default;
};

struct Launcher {
    std::optional<services::SavedAccount> account;
    SignInScreen sign_in;
    WindowLog log;
    PlayState play;
    Body body;
    GameWatch game;
    std::optional<render::PlayerView> player_view;
    ui::ImageRef skin_frame;  // null until a frame is installed
    std::optional<std::string> skin_profile;
    std::string skin_status;
    std::optional<render::FontSheet> font_sheet;
    ui::ImageRef name_tag;    // null when there is none
    ui::Size name_tag_size;   // logical pixels
    NameTagKey name_tag_key;
    std::uint32_t drag_state = 0;            // 1 while the figure is dragged
    float drag_x = 0;
    Instant fast_until;
    Instant last_tick;
    Instant fps_since;
    float drag_dx = 0;
    std::uint32_t frame_count = 0;
    bool font_tried = false;

    // The view's own weak handle, for the tasks its handlers start.
    ui::WeakView<Launcher> self;
};

// The launcher window's element-tree rebuilds and their total time, reported by the frame-rate
// report when TOLVAN_FPS is set.
inline std::atomic<std::uint64_t> rebuild_count{0};
inline std::atomic<std::uint64_t> rebuild_micros{0};

// The state as a view drawn by `render_launcher`, knowing its own handle.
ui::View<Launcher> make_launcher_view(Launcher state);

}  // namespace tolvan::launcher
