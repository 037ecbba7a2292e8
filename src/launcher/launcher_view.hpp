#pragma once
// The launcher window's one view: everything its render draws and its tasks and handlers change.
// It lives on the UI thread and changes only inside updates; job threads hand their results back
// through job slots.
//
// Each feature's part of it is a record declared beside the code that changes it; only the
// current account, which most of them read, stands on its own.

#include <atomic>
#include <cstdint>
#include <optional>

#include "launcher/game_start.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/player_panel.hpp"
#include "launcher/sign_in_screen.hpp"
#include "launcher/tabs.hpp"
#include "services/accounts.hpp"
#include "ui/app.hpp"

namespace tolvan::launcher {

struct Launcher {
    std::optional<services::SavedAccount> account;
    SignInScreen sign_in;
    PlayState play;
    Body body;
    WindowLog log;
    GameWatch game;
    PlayerPreview preview;
    SkinSpin spin;
    FrameRateReport frame_rate;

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
