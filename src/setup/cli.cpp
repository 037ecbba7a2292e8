#include "setup/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/text.hpp"
#include "services/accounts.hpp"
#include "services/download.hpp"
#include "services/game_files.hpp"
#include "services/game_process.hpp"
#include "services/job_slot.hpp"
#include "services/news.hpp"
#include "services/paths_log.hpp"
#include "services/release.hpp"
#include "services/versions.hpp"
#include "setup/installer.hpp"
#include "setup/version.hpp"

namespace tolvan::setup {
namespace {

// Every line is flushed as it is printed: the console may be a pipe, and a relayed game or a
// long build should show its lines as they come. A text is printed as one line whoever wrote it
// (platform::one_line): a game's line or a peer's message can neither add lines nor steer the
// terminal.
void console_print(std::string_view text) {
    std::string line = platform::one_line(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

class Arguments {
public:
    explicit Arguments(const std::vector<std::string>& args) : args_(args) {}

    bool has(std::string_view option) const { return std::ranges::find(args_, option) != args_.end(); }

    // The argument after the option's first occurrence, whatever it is; none when the option is
    // missing or last.
    std::optional<std::string> value(std::string_view option) const {
        auto at = std::ranges::find(args_, option);
        if (at == args_.end() || std::next(at) == args_.end()) return std::nullopt;
        return *std::next(at);
    }

private:
    const std::vector<std::string>& args_;
};

void news_command() {
    auto posts = services::fetch_news();
    if (!posts) return console_print(fmt::format("could not read the news: {}", posts.error()));
    console_print(fmt::format("{} post(s)", posts->size()));
    for (const services::Post& post : *posts) console_print(fmt::format("{}  {}", post.date, post.title));
}

void check_updates_command() {
    auto release = services::check_release();
    if (!release) return console_print(fmt::format("could not check: {}", release.error()));
    const auto& launcher = release->launcher;
    if (launcher && services::version_newer(launcher->version, launcher_version))
        console_print(fmt::format("launcher: {} is available (this is {})", launcher->version, launcher_version));
    else
        console_print(fmt::format("launcher: up to date ({})", launcher_version));
    const auto installed = services::newest_installed_game();
    const services::ReleaseEntry* offered = services::game_update_offered(*release);
    if (offered && !installed) console_print(fmt::format("game: {} is available (none installed)", offered->version));
    else if (offered) console_print(fmt::format("game: {} is available (installed: {})", offered->version, *installed));
    else if (!installed) console_print("game: none published");
    else console_print(fmt::format("game: up to date ({})", *installed));
}

void self_update_command() {
    auto release = services::check_release();
    if (!release) return console_print(fmt::format("update failed: {}", release.error()));
    const auto& launcher = release->launcher;
    if (!launcher || !services::version_newer(launcher->version, launcher_version))
        return console_print(fmt::format("launcher is up to date ({})", launcher_version));
    auto downloaded = services::download_launcher_update(*launcher, services::DownloadProgress());
    if (!downloaded) return console_print(fmt::format("update failed: {}", downloaded.error()));
    if (auto started = services::replace_and_restart(*downloaded, {"--version"}); !started)
        return console_print(fmt::format("update failed: {}", started.error()));
    console_print(fmt::format("updated {} -> {}; started the new launcher", launcher_version, launcher->version));
}

void update_game_command() {
    auto release = services::check_release();
    if (!release) return console_print(fmt::format("install failed: {}", release.error()));
    const services::ReleaseEntry* offered = services::game_update_offered(*release);
    if (!offered) return console_print("game is up to date");
    const fs::path target = services::game_exe_path(offered->version);
    if (auto downloaded = services::download_release_file(*offered, target, services::DownloadProgress()); !downloaded)
        return console_print(fmt::format("install failed: {}", downloaded.error()));
    console_print(fmt::format("installed {}", path_text(target)));
}

// An asset counter ("Building: assets 120 of 1244") changes with every object; the console shows
// only every tenth count so that a long build stays readable.
bool worth_printing(std::string_view status) {
    constexpr std::string_view counter = "Building: assets";
    if (!status.starts_with(counter)) return true;
    status.remove_prefix(counter.size());
    const std::size_t digits = status.find_first_of("0123456789");
    if (digits == std::string_view::npos) return false;
    const std::size_t end = status.find_first_not_of("0123456789", digits);
    return status[(end == std::string_view::npos ? status.size() : end) - 1] == '0';
}

void build_command() {
    using BuildResult = std::expected<void, std::string>;
    const services::BuildStatus status;
    const services::JobSlot<BuildResult> slot;
    services::start_job(
        [status](services::JobSlot<BuildResult> done) {
            done.store(services::unless_thrown([&] { return services::build_game_files(status); }));
        },
        slot);
    std::string last_seen;
    const BuildResult outcome = services::wait_for_job(slot, build_poll_period, [&] {
        std::string seen = status.text();
        if (seen != last_seen && worth_printing(seen)) console_print(seen);
        last_seen = std::move(seen);
    });
    if (outcome) {
        console_print(last_seen);
        console_print("built");
    } else {
        console_print(fmt::format("build failed: {}", outcome.error()));
    }
}

void play_command() {
    const auto account = services::current_account();
    const auto version = services::newest_installed_game();
    // The saved token is used as it is: the console renews nothing, so one that could not be
    // unprotected here is no sign-in.
    if (!account || services::token_missing(*account) || !version)
        return console_print("needs a saved sign-in and an installed game");
    const services::GameOutput output;
    auto game = services::start_game_process(*account, services::game_exe_path(*version), output);
    if (!game) return console_print(fmt::format("could not start: {}", game.error()));
    for (;;) {
        std::this_thread::sleep_for(game_poll_period);
        // A failed question counts as still running.
        const std::optional<std::uint32_t> exit_code = game->try_wait().value_or(std::nullopt);
        for (const std::string& line : output.take_all()) console_print(fmt::format("[game] {}", line));
        if (exit_code) return console_print(fmt::format("game exited: {}", services::exit_status_text(*exit_code)));
    }
}

void install_command(const Arguments& args) {
    InstallOptions options;
    const auto as_path = [](const std::string& dir) { return platform::path_from_utf8(dir); };
    options.install_dir = args.value("--dir").transform(as_path).value_or(default_install_dir());
    options.menu_dir = args.value("--menu-dir").transform(as_path);
    options.desktop_dir = args.value("--desktop-dir").transform(as_path);
    options.start_menu = !args.has("--no-start-menu");
    options.desktop_shortcut = !args.has("--no-desktop");
    if (auto installed = install_launcher(options, print_progress))
        console_print(fmt::format("installed {}", path_text(*installed)));
    else
        console_print(fmt::format("install failed: {}", installed.error()));
}

void uninstall_command(const Arguments& args) {
    const auto removed = uninstall_launcher(args.has("--remove-data"));
    if (!removed) console_print(fmt::format("uninstall failed: {}", removed.error()));
    else if (removed->data_left.empty()) console_print("removed");
    else console_print(fmt::format("removed, but couldn't delete {}", leftovers_text(removed->data_left)));
}

}  // namespace

constexpr std::string_view console_options[] = {"--version", "--check-updates", "--news", "--self-update",
                                                "--update-game", "--build", "--play", "--install"};

void print_progress(std::string_view step) { console_print(fmt::format("{}...", step)); }

bool run_cli(const std::vector<std::string>& list) {
    const Arguments args(list);
    const bool uninstall = args.has("--uninstall") && args.has("--silent");
    const bool console = std::ranges::any_of(console_options, [&](std::string_view o) { return args.has(o); });
    if (console || uninstall) {
        platform::attach_parent_console();
        // The output may go nowhere (`--install | head -1`); the work is done all the same.
        platform::survive_closed_output();
    }
    if (args.has("--version")) {
        console_print(fmt::format("Tolvan Launcher {}", launcher_version));
    } else if (args.has("--news")) {
        news_command();
    } else if (args.has("--check-updates")) {
        check_updates_command();
    } else if (args.has("--self-update")) {
        self_update_command();
    } else if (args.has("--build")) {
        build_command();
    } else if (args.has("--play")) {
        play_command();
    } else if (args.has("--install")) {
        install_command(args);
    } else if (uninstall) {
        uninstall_command(args);
    } else if (args.has("--update-game")) {
        update_game_command();
    } else {
        return false;
    }
    return true;
}

}  // namespace tolvan::setup
