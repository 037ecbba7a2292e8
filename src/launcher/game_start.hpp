#pragma once
// Starting the game for the current account, and watching it until it ends: its output goes into
// the log, and its exit gives the main button back to the play-state rule.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "services/accounts.hpp"
#include "services/game_process.hpp"
#include "services/job_slot.hpp"
#include "ui/context.hpp"
#include "ui/task.hpp"
#include "ui/view.hpp"

namespace tolvan::launcher {

struct Launcher;

// The game the window has started, from its start until its exit has been reported.
struct GameWatch {
    std::optional<services::GameProcess> process;
    services::GameOutput output;             // one per window; every play job gets a handle
    std::optional<std::uint32_t> exit_code;  // seen by the watch, not yet reported
};

struct GameStarted {
    services::SavedAccount account;  // as used: renewed when its token was about to end
    services::GameProcess process;
};
using PlayResult = std::expected<GameStarted, std::string>;

// The main button's play action: starts the newest installed game for the current account.
void start_game(Launcher& view, ui::Context& cx);
void play_job(services::SavedAccount account, std::string version, services::GameOutput output,
              services::JobSlot<PlayResult> slot);
ui::Task follow_play_task(services::JobSlot<PlayResult> slot, ui::WeakView<Launcher> view);
void on_game_started(Launcher& view, ui::Context& cx, PlayResult result);
ui::Task watch_game_task(ui::WeakView<Launcher> view);

// What one watch tick takes of the game's output at most, so that a game that floods its output
// is logged over several ticks and the window answers between them.
inline constexpr std::size_t watch_tick_lines = 10'000;
inline constexpr std::size_t watch_tick_bytes = 1u << 20;

// What the watch does after a tick.
enum class WatchNext : std::uint8_t {
    wait,     // looks again in 250 ms
    drain,    // more lines wait than one tick takes: the next tick comes once the window has had its turn
    done,     // the game has ended and been reported, or none is held
};
// One look at the game.
WatchNext on_game_watch_tick(Launcher& view, ui::Context& cx);

}  // namespace tolvan::launcher
