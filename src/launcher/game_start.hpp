#pragma once
// Starting the game for the current account, and watching it until it ends: its output goes into
// the log, and its exit gives the main button back to the play-state rule.

#include <cstdint>
#include <expected>
#include <string>

#include "launcher/launcher_view.hpp"
#include "services/accounts.hpp"
#include "services/game_process.hpp"
#include "services/job_slot.hpp"
#include "ui/task.hpp"

namespace tolvan::launcher {

struct GameStarted {
    services::SavedAccount account;  // as used: renewed when its token was about to end
    services::GameProcess process;
};
using PlayResult = std::expected<GameStarted, std::string>;

// True when a token ending at `expires` must be renewed before use at `now` (Unix seconds).
bool token_ends_soon(std::uint64_t expires, std::uint64_t now);

// The main button's play action: starts the newest installed game for the current account.
void start_game(Launcher& view, ui::Context& cx);
void play_job(services::SavedAccount account, std::string version, services::GameOutput output,
              services::JobSlot<PlayResult> slot);
ui::Task follow_play_task(services::JobSlot<PlayResult> slot, ui::WeakView<Launcher> view);
void on_game_started(Launcher& view, ui::Context& cx, PlayResult result);
ui::Task watch_game_task(ui::WeakView<Launcher> view);
// One look at the game; true when watching it is over.
bool on_game_watch_tick(Launcher& view, ui::Context& cx);

}  // namespace tolvan::launcher
