/*
 * Builds the launcher's first state, opens its window and starts the work that follows: the log
 * file, the opening log lines, the skin load, the preview's frame loop and one update check. The
 * check runs as a job that stores both answers in a slot. A task polls that slot every 100 ms and
 * hands the outcome to on_update_check_done on the UI thread. That handler logs news and releases,
 * may open the launcher update window, sets the offered game and recomputes the main button.
 */
#include "launcher/opener.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/jobs.hpp"
#include "launcher/kit.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/player_panel.hpp"
#include "launcher/update_window.hpp"
#include "platform/path_text.hpp"
#include "platform/png.hpp"
#include "render/display.hpp"
#include "services/download.hpp"
#include "services/paths_log.hpp"
#include "services/versions.hpp"

namespace tolvan::launcher {
namespace {

using namespace std::chrono_literals;

ui::ImageRef decode_logo() {
    platform::PngLimits limits;
    // 512 << 20 bytes caps the decoder at 512 MiB.
    limits.max_bytes = std::size_t(512) << 20;
    auto image = platform::decode_png(window_icon_png(), limits);
    // The icon is built into the program: only a broken build gets here.
    if (!image) {
        fmt::print(stderr, "icon: {}\n", image.error());
        std::fflush(stderr);
        // Aborting instead of returning means every Launcher built here has a logo; stderr is
        // flushed first so the message is not lost.
        std::abort();
    }
    return render::to_render_image(std::move(*image));
}

Launcher new_launcher(SignInState sign_in, LauncherTab tab, std::optional<services::SavedAccount> account) {
    Launcher l;
    l.sign_in.logo = decode_logo();
    l.account = std::move(account);
    l.sign_in.accounts = services::load_accounts().accounts;
    l.body.posts = services::read_cached_news();
    // One clock reading seeds all three, so the spin's fast pace has already ended and the first
    // tick interval and frame-rate period start from the same instant.
    const Instant now = ui::now();
    l.spin.fast_until = now;
    l.spin.last_tick = now;
    l.frame_rate.since = now;
    l.body.tab = tab;
    l.sign_in.state = sign_in;
    return l;
}

void start_launcher(Launcher& l, ui::Context& cx, ui::Window& window) {
    services::init_log_file();
    services::cleanup_old_update();
    // The program's own platform words, the same as its release files name, on every build.
    log_line(l, "launcher", fmt::format("Tolvan Launcher {} ({} {})", launcher_version, "windows", "x86_64"));
    log_line(l, "launcher", fmt::format("Files: {}", platform::path_to_utf8(services::data_dir())));
    log_line(l, "network", fmt::format("Release server: {}", fmt::join(services::release_servers(), ", ")));
    log_static(l, "updates", "Looking for updates...");
    load_skin(l, cx);
    // The task holds only a weak handle, so it ends when its update finds the view gone.
    cx.spawn(skin_view_tick_task(window.handle(), l.self));
    // The same slot goes to the job, which stores the outcome, and to the task, which waits for it
    // and passes it to on_update_check_done.
    services::JobSlot<UpdateCheckOutcome> slot;
    services::start_job(update_check_job, slot);
    cx.spawn(follow_update_check_task(slot, l.self));
}

}  // namespace

ui::OpenedWindow open_launcher_window(ui::App& app, SignInState sign_in, LauncherTab tab,
                                      std::optional<services::SavedAccount> account) {
    ui::WindowOptions options = window_options(fmt::format("Tolvan Launcher {}", launcher_version), 882, 536, true, true);
    options.min_size = ui::Size{420, 300};
    return app.open_window(std::move(options), [&](ui::Window& window, ui::Context&) {
        set_window_icon(window);
        ui::View<Launcher> view = make_launcher_view(new_launcher(sign_in, tab, std::move(account)));
        // Starting the work inside an update gives start_launcher a Context, and the view's self
        // handle, set in make_launcher_view, for the tasks it spawns.
        view.update([&](Launcher& l, ui::Context& cx) { start_launcher(l, cx, window); });
        return ui::AnyView(view);
    });
}

void update_check_job(services::JobSlot<UpdateCheckOutcome> slot) {
    // The two questions are asked separately, each under unless_thrown, so each gets its own
    // result or error and a failed release check still lets the news through.
    auto release = services::unless_thrown([] { return services::check_release(); });
    auto news = services::unless_thrown([] { return services::fetch_news(); });
    slot.store(UpdateCheckOutcome{std::move(release), std::move(news)});
}

ui::Task follow_update_check_task(services::JobSlot<UpdateCheckOutcome> slot, ui::WeakView<Launcher> view) {
    return follow_job<UpdateCheckOutcome>(std::move(slot), std::move(view), 100ms, on_update_check_done);
}

void on_update_check_done(Launcher& view, ui::Context& cx, UpdateCheckOutcome outcome) {
    if (outcome.news) {
        log_line(view, "news", fmt::format("{} update note(s)", outcome.news->size()));
        view.body.posts = std::move(*outcome.news);
    } else {
        log_line(view, "error", fmt::format("Couldn't read the update notes: {}", outcome.news.error()));
    }
    // failed is passed on so that refresh_play_state can blame a missing game on the failed check
    // rather than on no release being published.
    const bool failed = !outcome.release;
    std::optional<std::string> unshown_launcher;  // a newer launcher whose window did not open
    if (failed) {
        log_line(view, "error", fmt::format("Couldn't check for updates: {}", outcome.release.error()));
    } else {
        const services::ReleaseInfo& release = *outcome.release;
        log_static(view, "updates", "Release server answered; the signature is good");
        if (release.launcher && services::version_newer(release.launcher->version, launcher_version)) {
            log_line(view, "updates",
                     fmt::format("Launcher {} is available (this is {})", release.launcher->version, launcher_version));
            // A launcher update window that fails to open does not stop the check: the error is
            // logged and the version is kept for the status line.
            if (auto opened = open_update_window(cx.app(), *release.launcher); !opened) {
                log_line(view, "error", fmt::format("Couldn't open the update window: {}", opened.error()));
                unshown_launcher = release.launcher->version;
            }
        } else {
            log_line(view, "updates", fmt::format("Launcher {} is up to date", launcher_version));
        }
        const services::ReleaseEntry* offered = services::game_update_offered(release);
        // The entry is copied out of the outcome so the offer outlives it; a null offer clears any
        // earlier one.
        view.play.offered_game = offered ? std::optional(*offered) : std::nullopt;
        const std::optional<std::string> installed = services::newest_installed_game();
        if (view.play.offered_game) {
            log_line(view, "updates",
                     fmt::format("Tolvan {} is available{}", view.play.offered_game->version,
                                 installed ? fmt::format(" (installed: {})", *installed) : ""));
        } else if (installed) {
            log_line(view, "updates", fmt::format("Tolvan {} is up to date", *installed));
        } else {
            log_static(view, "updates", "No game release has been published yet");
        }
    }
    refresh_play_state(view, failed);
    // Written after refresh_play_state, which would otherwise overwrite this status.
    if (unshown_launcher)
        view.play.status = fmt::format("Couldn't show launcher {} (see the Tolvan Log)", *unshown_launcher);
    // Every change above waits for this one notify to be redrawn.
    cx.notify();
}

}  // namespace tolvan::launcher
