#include "launcher/game_build.hpp"

#include <fmt/format.h>

#include "launcher/game_start.hpp"
#include "launcher/jobs.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/player_panel.hpp"
#include "launcher/update_window.hpp"
#include "platform/path_text.hpp"
#include "services/paths_log.hpp"

namespace tolvan::launcher {
namespace {

using namespace std::chrono_literals;

constexpr auto poll_period = 200ms;

double megabytes(std::uint64_t bytes) { return double(bytes) / 1'000'000; }

void start_game_download(Launcher& view, ui::Context& cx) {
    if (!view.play.offered_game || view.play.busy) return;
    const services::ReleaseEntry entry = *view.play.offered_game;
    view.play.busy = true;
    view.play.label = "Downloading...";
    log_line(view, "updates", fmt::format("Downloading Tolvan {} ({:.1f} MB)", entry.version, megabytes(entry.size)));
    cx.notify();
    services::DownloadProgress progress;
    services::JobSlot<DownloadResult> slot;
    services::start_job(game_download_job, entry, progress, slot);
    cx.spawn(follow_game_download_task(entry.version, slot, progress, entry.size, view.self));
}

}  // namespace

void on_play_clicked(Launcher& view, ui::Context& cx) {
    switch (view.play.kind) {
        case PlayButtonKind::none: return;
        case PlayButtonKind::download: return start_game_download(view, cx);
        case PlayButtonKind::build: return start_build(view, cx);
        case PlayButtonKind::play: return start_game(view, cx);
    }
}

void start_build(Launcher& view, ui::Context& cx) {
    if (view.play.busy) return;
    view.play.busy = true;
    view.play.label = "Building...";
    view.play.status = "Building: starting";
    log_line(view, "build",
             fmt::format("Building Minecraft {}'s files into {}", services::game_version,
                         platform::path_to_utf8(services::data_dir())));
    cx.notify();
    services::BuildStatus status;
    services::JobSlot<BuildResult> slot;
    services::start_job(build_job, status, slot);
    cx.spawn(follow_build_task(slot, status, view.self));
}

void game_download_job(services::ReleaseEntry entry, services::DownloadProgress progress,
                       services::JobSlot<DownloadResult> slot) {
    const std::filesystem::path destination = services::game_exe_path(entry.version);
    auto downloaded = services::unless_thrown([&] { return services::download_release_file(entry, destination, progress); });
    if (downloaded) slot.store(destination);
    else slot.store(std::unexpected(std::move(downloaded.error())));
}

void build_job(services::BuildStatus status, services::JobSlot<BuildResult> slot) {
    slot.store(services::unless_thrown([&] { return services::build_game_files(status); }));
}

ui::Task follow_game_download_task(std::string version, services::JobSlot<DownloadResult> slot,
                                   services::DownloadProgress progress, std::uint64_t total,
                                   ui::WeakView<Launcher> view) {
    return follow_job<DownloadResult>(
        std::move(slot), std::move(view), poll_period,
        [version](Launcher& l, ui::Context& cx, DownloadResult result) {
            on_game_download_done(l, cx, version, std::move(result));
        },
        [version, progress, total](Launcher& l, ui::Context& cx) {
            const std::uint64_t done = progress.bytes();
            on_game_download_progress(l, cx, version, done, total, download_percent(done, total));
        });
}

ui::Task follow_build_task(services::JobSlot<BuildResult> slot, services::BuildStatus status,
                           ui::WeakView<Launcher> view) {
    return follow_job<BuildResult>(std::move(slot), std::move(view), poll_period, on_build_done,
                                   [status](Launcher& l, ui::Context& cx) { on_build_progress(l, cx, status.text()); });
}

void on_game_download_progress(Launcher& view, ui::Context& cx, const std::string& version, std::uint64_t done,
                               std::uint64_t total, std::uint64_t percent) {
    view.play.status = fmt::format("Downloading Tolvan {}: {}% ({:.1f} of {:.1f} MB)", version, percent,
                                   megabytes(done), megabytes(total));
    cx.notify();
}

void on_game_download_done(Launcher& view, ui::Context& cx, const std::string& version, DownloadResult result) {
    view.play.busy = false;
    if (!result) {
        // The release stays offered, so the next click downloads it again.
        show_failure(view, cx, fmt::format("Downloading Tolvan {} failed: {}", version, result.error()),
                     fmt::format("Retry download of {}", version), "Downloading failed (see the Tolvan Log)");
        return;
    }
    log_line(view, "updates", fmt::format("Tolvan {} installed in {}", version, platform::path_to_utf8(*result)));
    view.play.offered_game.reset();
    refresh_play_state(view, false);
    if (view.play.kind == PlayButtonKind::build) start_build(view, cx);
    cx.notify();
}

void on_build_progress(Launcher& view, ui::Context& cx, std::string text) {
    if (text.empty() || text == view.play.status) return;
    if (!text.starts_with("Building: assets")) log_line(view, "build", text);
    view.play.status = std::move(text);
    cx.notify();
}

void on_build_done(Launcher& view, ui::Context& cx, BuildResult result) {
    view.play.busy = false;
    if (!result) {
        view.play.kind = PlayButtonKind::build;
        show_failure(view, cx, fmt::format("Building failed: {}", result.error()), "Retry build",
                     "Building failed (see the Tolvan Log)");
        return;
    }
    log_line(view, "build", fmt::format("Minecraft {}'s files are ready", services::game_version));
    look_for_the_font_again(view.preview);
    refresh_play_state(view, false);
    cx.notify();
}

}  // namespace tolvan::launcher
