/*
 * Derives the main button's kind, label and status from the current account, the offered release
 * and what the data folder holds, and records failed actions in the log and the bar.
 */
#include "launcher/play_state.hpp"

#include <fmt/format.h>

#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "services/game_files.hpp"
#include "services/versions.hpp"

namespace tolvan::launcher {

void refresh_play_state(Launcher& view, bool check_failed) {
    const std::optional<std::string> installed = services::newest_installed_game();
    auto offer = [&](PlayButtonKind kind, std::string label, std::string status) {
        view.play.kind = kind;
        view.play.label = std::move(label);
        view.play.status = std::move(status);
    };
    // Cases are tried in order: no account, an offered release, nothing installed, built files,
    // otherwise a build. For example, a signed-in player with a game installed, no offer and
    // unbuilt files gets "Build Tolvan".
    if (!view.account) {
        offer(PlayButtonKind::none, "Log in to play", "Log in to download & play Tolvan");
    } else if (view.play.offered_game) {
        const std::string& version = view.play.offered_game->version;
        offer(PlayButtonKind::download, fmt::format("Download Tolvan {}", version),
              installed ? fmt::format("Tolvan {} is available", version) : "Ready to download & play Tolvan");
    } else if (!installed) {
        offer(PlayButtonKind::none, "Play",
              check_failed ? "Couldn't check for updates (see the Tolvan Log)" : "No game release published yet");
    } else if (services::game_files_built()) {
        offer(PlayButtonKind::play, "Play", fmt::format("Tolvan {} is ready", *installed));
    } else {
        offer(PlayButtonKind::build, "Build Tolvan",
              fmt::format("Tolvan {} needs Minecraft {}'s files", *installed, services::game_version));
    }
}

// Only the label and status change here; kind and busy are left to the caller.
void show_failure(Launcher& view, ui::Context& cx, std::string_view cause, std::string label, std::string status) {
    log_line(view, "error", cause);
    view.play.label = std::move(label);
    view.play.status = std::move(status);
    cx.notify();
}

}  // namespace tolvan::launcher
