/*
 * Starts the newest installed game for the signed-in account and watches it until it exits.
 * start_game marks the play button busy and hands a copy of the account to play_job on a job
 * thread, and follow_play_task polls the job's slot every 100 ms and brings the result to
 * on_game_started on the window. play_job renews the sign-in when needed, stores the account and
 * starts the process. After a start, watch_game_task ticks every 250 ms, or at once while output
 * is still queued, and logs the game's output in bounded batches. When the game exits, the watch
 * records the exit code, reports it one tick later, and hands the button back to
 * refresh_play_state.
 */
#include "launcher/game_start.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "launcher/jobs.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "services/paths_log.hpp"
#include "services/renewal.hpp"
#include "services/sign_in.hpp"
#include "services/versions.hpp"

namespace tolvan::launcher {
namespace {

using namespace std::chrono_literals;

// A zero code is logged as a normal exit. Any other code is logged as an error with its text from
// exit_status_text and the crash-reports folder under the data directory.
void report_exit(Launcher& l, std::uint32_t code) {
    if (code == 0) {
        log_static(l, "game", "Tolvan exited normally");
        return;
    }
    log_line(l, "error",
             fmt::format("Tolvan exited with {}; its crash report, if any, is in {}", services::exit_status_text(code),
                         platform::path_to_utf8(services::data_dir() / "crash-reports")));
}

}  // namespace

void start_game(Launcher& view, ui::Context& cx) {
    std::optional<services::SavedAccount> account = view.account;
    const std::optional<std::string> version = services::newest_installed_game();
    // Returns without any change when there is no account, no installed game, a start already
    // under way, or a game process still held.
    if (!account || !version || view.play.busy || view.game.process) return;
    view.play.busy = true;
    view.play.label = "Starting...";
    view.play.status = fmt::format("Starting Tolvan {}...", *version);
    log_line(view, "game", fmt::format("Starting Tolvan {} for {}", *version, account->name));
    cx.notify();
    // The job thread stores into this slot and the follower takes from it, so the copies given to
    // start_job and follow_play_task must reach one result.
    services::JobSlot<PlayResult> slot;
    services::start_job(play_job, std::move(*account), *version, view.game.output, slot);
    cx.spawn(follow_play_task(slot, view.self));
}

namespace {

// The sign-in is refreshed only when the token is missing or ends soon by the current Unix time. A
// failed refresh becomes the error message, or "cancelled" when it has none, with newlines turned
// to spaces so it fits one status line. The account is stored, and the saved accounts pruned with
// its uuid are refreshed, before the process starts.
PlayResult renew_and_start(services::SavedAccount account, const std::string& version, services::GameOutput output) {
    // A token that could not be unprotected is no token: the game would start signed out.
    if (services::token_missing(account) || services::token_ends_soon(account.expires, platform::unix_now())) {
        services::SignInResult renewed = services::refresh_sign_in(account);
        if (!renewed) {
            std::string message = renewed.error().message.value_or("cancelled");
            std::ranges::replace(message, '\n', ' ');
            return std::unexpected(std::move(message));
        }
        account = std::move(*renewed);
    }
    services::store_account(account);
    services::refresh_accounts_parallel(services::prune_accounts(services::load_accounts().accounts, account.uuid));
    auto process = services::start_game_process(account, services::game_exe_path(version), std::move(output));
    if (!process) return std::unexpected(std::move(process.error()));
    return GameStarted{std::move(account), std::move(*process)};
}

}  // namespace

void play_job(services::SavedAccount account, std::string version, services::GameOutput output,
              services::JobSlot<PlayResult> slot) {
    slot.store(services::unless_thrown([&] { return renew_and_start(std::move(account), version, std::move(output)); }));
}

ui::Task follow_play_task(services::JobSlot<PlayResult> slot, ui::WeakView<Launcher> view) {
    return follow_job<PlayResult>(std::move(slot), std::move(view), 100ms, on_game_started);
}

void on_game_started(Launcher& view, ui::Context& cx, PlayResult result) {
    // Cleared on both branches, so a failure leaves the button ready for another click.
    view.play.busy = false;
    if (!result) {
        // The button still plays: the next click tries again.
        show_failure(view, cx, fmt::format("Couldn't start Tolvan: {}", result.error()), "Play",
                     "Couldn't start Tolvan (see the Tolvan Log)");
        return;
    }
    log_line(view, "game", fmt::format("Tolvan started (process {})", result->process.pid()));
    view.account = std::move(result->account);
    // The previous process object is destroyed before the new one is placed. The exit code is
    // cleared as well, so no earlier game's code gets reported for this one.
    view.game.process.reset();
    view.game.process.emplace(std::move(result->process));
    view.game.exit_code.reset();
    view.play.label = "Playing...";
    view.play.status = "Tolvan is running";
    cx.spawn(watch_game_task(view.self));
    cx.notify();
}

ui::Task watch_game_task(ui::WeakView<Launcher> view) {
    WatchNext next = WatchNext::wait;
    for (;;) {
        // A drain waits 0 ms, so the next tick comes as soon as the window has had its turn rather
        // than after 250 ms.
        co_await ui::timer(next == WatchNext::drain ? 0ms : 250ms);
        const std::optional<WatchNext> step = view.update(on_game_watch_tick);
        // An empty step means the view was gone when the update ran, so the watch ends with it.
        if (!step || *step == WatchNext::done) co_return;
        next = *step;
    }
}

// The order of one tick matters. It takes at most 10,000 lines or 1 MiB and logs them, and a full
// batch returns drain before the process is looked at. Example: with 12,000 lines queued, the
// first tick logs 10,000 and drains, and the next logs 2,000 and then checks the process.
WatchNext on_game_watch_tick(Launcher& view, ui::Context& cx) {
    GameWatch& game = view.game;
    const std::vector<std::string> lines = game.output.take_first(watch_tick_lines, watch_tick_bytes);
    log_batch(view, "game", lines);
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size();
    if (lines.size() == watch_tick_lines || bytes >= watch_tick_bytes) {
        // The game is looked at once the lines it wrote so far are in: its exit comes after them.
        cx.notify();
        return WatchNext::drain;
    }
    if (!game.process) return WatchNext::done;
    auto ended = game.process->try_wait();
    // The wait succeeded but holds no code: the game is still running.
    if (ended && !*ended) {
        cx.notify();
        return WatchNext::wait;
    }
    // The first tick that sees the exit only stores the code, so the lines written just before the
    // exit are logged before the report.
    if (ended && !game.exit_code) {
        // Reported on the next tick, once that tick has taken the game's last lines.
        game.exit_code = **ended;
        cx.notify();
        return WatchNext::wait;
    }
    // A failed wait is logged, and the process is then dropped as though it had ended.
    if (!ended) log_line(view, "error", fmt::format("Lost track of the game: {}", ended.error()));
    // std::exchange reads and clears the stored code in one step, so each exit is reported once.
    if (const std::optional<std::uint32_t> code = std::exchange(game.exit_code, std::nullopt)) report_exit(view, *code);
    game.process.reset();
    refresh_play_state(view, false);
    cx.notify();
    return WatchNext::done;
}

}  // namespace tolvan::launcher
