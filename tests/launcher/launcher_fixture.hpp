#pragma once
// A launcher window's world for one test: a headless application, a data folder of its own (and a
// key folder for the saved secrets), and the launcher view shown in a window, either through the
// real opener or as a view a test has filled in itself.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/kit.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/opener.hpp"
#include "platform/png.hpp"
#include "services/accounts.hpp"
#include "services/game_files.hpp"
#include "services/paths_log.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"
#include "ui/app.hpp"

namespace tolvan::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline services::SavedAccount account_named(const std::string& name, char id_digit = 'a',
                                             std::uint64_t expires = 4'000'000'000) {
    return {name, std::string(32, id_digit), "token-" + name, "refresh-" + name, expires};
}

inline ui::Color pixel_color(std::uint32_t rgb) { return ui::rgb(rgb); }

class LauncherTest : public ::testing::Test {
protected:
    LauncherTest() { app->set_asset_source(launcher::asset_source()); }

    ~LauncherTest() override {
        // Tasks and windows go before the data folder and the settings they use.
        app.reset();
        test_settings::reset();
    }

    fs::path home() const { return dir / "data"; }

    // Starts the test's application afresh (before anything is open in it) on a system that gives
    // no window titled `title`, saying `reason` instead.
    void refuse_windows_titled(std::string title, std::string reason) {
        app.reset();
        app = ui::App::create_headless(
            [title = std::move(title), reason = std::move(reason)](const ui::WindowOptions& options) {
                return options.title == title ? std::optional(reason) : std::nullopt;
            });
        app->set_asset_source(launcher::asset_source());
    }

    // A view with the opener's defaults, not started: no log file, no jobs, no tasks.
    static launcher::Launcher signed_in(std::optional<services::SavedAccount> account = account_named("Alex")) {
        launcher::Launcher l;
        l.account = std::move(account);
        l.sign_in.state = launcher::SignInState::signed_in;
        l.spin.last_tick = l.spin.fast_until = l.frame_rate.since = ui::now();
        return l;
    }

    // Shows `state` in a window of `size`, drawn once.
    ui::View<launcher::Launcher> show(launcher::Launcher state, ui::Size size = {882, 536}) {
        auto view = launcher::make_launcher_view(std::move(state));
        ui::WindowOptions options;
        options.size = size;
        auto handle = app->open_window(options, [&](ui::Window&, ui::Context&) { return ui::AnyView(view); });
        window_id = handle->id();
        app->run_until_idle();
        return view;
    }

    // Opens the real launcher window and keeps a handle to its view.
    ui::View<launcher::Launcher> open(launcher::SignInState sign_in, launcher::LauncherTab tab,
                                      std::optional<services::SavedAccount> account) {
        const ui::OpenedWindow opened = launcher::open_launcher_window(*app, sign_in, tab, std::move(account));
        EXPECT_TRUE(opened) << opened.error();
        window_id = opened ? opened->id() : 0;
        app->run_until_idle();
        return view_of(window());
    }

    static ui::View<launcher::Launcher> view_of(const ui::Window& w) {
        return ui::View<launcher::Launcher>(
            std::dynamic_pointer_cast<ui::Entity<launcher::Launcher>>(w.root_view().entity()));
    }

    ui::Window& window() const { return *app->window(window_id); }

    // Runs the application until `done` holds, waiting in real time for the job threads.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        return app->run_until(done, timeout);
    }

    static bool has_line(const launcher::Launcher& l, const std::string& ending) {
        return std::ranges::any_of(l.log.lines, [&](const std::string& line) { return line.ends_with(ending); });
    }

    // The log's messages without their time stamps: "[tag] message".
    static std::vector<std::string> messages(const launcher::Launcher& l) {
        std::vector<std::string> out;
        for (const std::string& line : l.log.lines) out.push_back(line.substr(11));
        return out;
    }

    void install_game(const std::string& version,
                      const fs::path& program = fs::path(TOLVAN_TEST_PROGRAM_DIR) /
                                                "fake_game" TOLVAN_TEST_PROGRAM_SUFFIX) {
        const fs::path exe = services::game_exe_path(version);
        fs::create_directories(exe.parent_path());
        fs::copy_file(program, exe, fs::copy_options::overwrite_existing);
    }

    // What `game_files_built` looks for, without fetching anything.
    void mark_game_files_built() {
        for (const fs::path& file : {services::built_marker_path(), services::client_jar_path(),
                                     services::assets_dir() / "indexes" / "1.8.json"}) {
            fs::create_directories(file.parent_path());
            write_all(file, "x");
        }
    }

    TempDir dir;
    ScopedEnv home_env{"TOLVAN_HOME", (dir / "data").string()};
    ScopedEnv keys_env{"XDG_DATA_HOME", (dir / "keys").string()};
    ScopedEnv url_env{"TOLVAN_RELEASE_URL", nullptr};
    ScopedEnv fps_env{"TOLVAN_FPS", nullptr};
    std::unique_ptr<ui::App> app = ui::App::create_headless();
    std::uint64_t window_id = 0;
};

}  // namespace tolvan::test
