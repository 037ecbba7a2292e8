#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/device_window.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/update_window.hpp"
#include "setup/first_window.hpp"
#include "setup/wizard_scene.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace tolvan::setup;
using launcher::LauncherTab;
using launcher::SignInState;

namespace {

services::SavedAccount saved_player() {
    return {"Notch", std::string(32, 'a'), "token", "refresh", 4'000'000'000};
}

// The first window in a data folder of its own, with the release server nowhere to be reached.
class FirstWindow : public ::testing::Test {
protected:
    ~FirstWindow() override {
        scene_.reset();  // windows and tasks go before the folders they use
        test_settings::reset();
    }

    ui::App& app() { return scene_->app(); }

    void start(std::vector<std::string> args, InstallMode mode, std::optional<services::SavedAccount> account) {
        args.insert(args.begin(), "tolvan-launcher.exe");
        open_first_window(app(), {choose_screen_word(args), std::move(account), mode});
        app().run_until_idle();
    }

    const ui::Window& only_window() {
        EXPECT_EQ(app().windows().size(), 1u);
        return *app().window(app().windows().at(0).id());
    }

    template <class T>
    static const T& state_of(const ui::Window& w) {
        return std::dynamic_pointer_cast<ui::Entity<T>>(w.root_view().entity())->value;
    }

    test::TempDir dir;
    test::ScopedEnv home_env{"TOLVAN_HOME", (dir / "data").string()};
    test::ScopedEnv keys_env{"XDG_DATA_HOME", (dir / "keys").string()};
    test::ScopedEnv local_env{"LOCALAPPDATA", (dir / "local").string()};
    test::ScopedEnv url_env{"TOLVAN_RELEASE_URL", nullptr};
    std::optional<test::WizardScene> scene_{std::in_place};
};

}  // namespace

TEST_F(FirstWindow, TheScreenWordChoosesTheLauncherState) {
    struct Case {
        std::vector<std::string> args;
        bool account;
        SignInState sign_in;
        LauncherTab tab;
    };
    const Case cases[] = {
        {{}, true, SignInState::offered, LauncherTab::home},
        {{}, false, SignInState::needed, LauncherTab::home},
        {{"--portable"}, true, SignInState::offered, LauncherTab::home},
        {{"--screen", "login"}, true, SignInState::needed, LauncherTab::home},
        {{"--screen", "nothing-like-it"}, true, SignInState::needed, LauncherTab::home},
        {{"--screen", ""}, true, SignInState::needed, LauncherTab::home},
        {{"--screen"}, true, SignInState::offered, LauncherTab::home},
        {{"--screen", "Log"}, true, SignInState::needed, LauncherTab::home},
        {{"--screen", "log"}, true, SignInState::signed_in, LauncherTab::log},
        {{"--screen", "main"}, false, SignInState::signed_in, LauncherTab::home},
        {{"--screen", "login-busy"}, true, SignInState::signing_in, LauncherTab::home},
        {{"--screen", "login-error"}, true, SignInState::failed, LauncherTab::home},
        {{"--screen", "login-existing"}, true, SignInState::offered, LauncherTab::home},
    };
    for (const Case& c : cases) {
        scene_.reset();
        scene_.emplace();
        std::optional<services::SavedAccount> account;
        if (c.account) account = saved_player();
        start(c.args, InstallMode::launcher, account);
        const ui::Window& w = only_window();
        EXPECT_EQ(w.options().title, "Tolvan Launcher 0.1.2");
        const auto& l = state_of<launcher::Launcher>(w);
        EXPECT_EQ(l.sign_in.state, c.sign_in) << testing::PrintToString(c.args);
        EXPECT_EQ(l.body.tab, c.tab) << testing::PrintToString(c.args);
        EXPECT_EQ(l.account.has_value(), c.account) << testing::PrintToString(c.args);
    }
}

TEST_F(FirstWindow, EveryWizardPreviewOpensItsPageAlone) {
    struct Case {
        const char* word;
        const char* title;
        WizardPage page;
    };
    const Case cases[] = {
        {"setup", "Tolvan Setup", WizardPage::welcome},
        {"setup-options", "Tolvan Setup", WizardPage::folder},
        {"setup-installing", "Tolvan Setup", WizardPage::installing},
        {"setup-done", "Tolvan Setup", WizardPage::installed},
        {"setup-failed", "Tolvan Setup", WizardPage::failed},
        {"uninstall", "Uninstall Tolvan", WizardPage::remove},
        {"uninstall-done", "Uninstall Tolvan", WizardPage::removed},
    };
    for (const Case& c : cases) {
        scene_.reset();
        scene_.emplace();
        start({"--screen", c.word}, InstallMode::launcher, saved_player());
        const ui::Window& w = only_window();
        EXPECT_EQ(w.options().title, c.title) << c.word;
        EXPECT_EQ(state_of<Wizard>(w).page, c.page) << c.word;
        EXPECT_EQ(state_of<Wizard>(w).progress, c.page == WizardPage::installing ? 2 : 0) << c.word;
    }
}

TEST_F(FirstWindow, TheWizardModesIgnoreTheScreenWord) {
    start({"--screen", "main"}, InstallMode::uninstaller, saved_player());
    EXPECT_EQ(only_window().options().title, "Uninstall Tolvan");
    EXPECT_EQ(state_of<Wizard>(only_window()).page, WizardPage::remove);
    scene_.reset();
    scene_.emplace();
    start({"--screen", "device"}, InstallMode::installer, std::nullopt);
    EXPECT_EQ(only_window().options().title, "Tolvan Setup");
    EXPECT_EQ(state_of<Wizard>(only_window()).page, WizardPage::welcome);
}

TEST_F(FirstWindow, TheLoginPreviewShowsTheSampleCodeAndClosingItQuits) {
    start({"--screen", "device"}, InstallMode::launcher, saved_player());
    const ui::Window& w = only_window();
    const auto& device = state_of<launcher::Device>(w);
    EXPECT_EQ(device.user_code, "ABCDEFGH");
    EXPECT_EQ(device.page, "https://www.microsoft.com/link");
    EXPECT_EQ(device.cancel->load(), 0);
    EXPECT_FALSE(app().quitting());
    app().window(w.id())->request_close();
    EXPECT_TRUE(app().quitting());
}

TEST_F(FirstWindow, TheUpdatePreviewOffersTheSampleRelease) {
    start({"--screen", "update"}, InstallMode::launcher, std::nullopt);
    const ui::Window& w = only_window();
    EXPECT_EQ(w.options().title, "Tolvan Launcher Update");
    const services::ReleaseEntry& release = state_of<launcher::Update>(w).release;
    EXPECT_EQ(release, sample_release());
    EXPECT_EQ(release.version, "0.2.0");
    EXPECT_EQ(release.file, "files/launcher/tolvan-launcher-0.2.0.exe");
    EXPECT_EQ(release.sha256, std::string(64, '0'));
    EXPECT_EQ(release.notes, "Release notes go here.");
    EXPECT_EQ(release.size, 12'300'000u);
    EXPECT_EQ(launcher::released_date_text(release.published), "2025-11-09");
}

TEST_F(FirstWindow, AFirstWindowThatCannotOpenIsReportedAndTheProgramEnds) {
    struct Case {
        std::vector<std::string> args;
        InstallMode mode;
    };
    const Case cases[] = {
        {{}, InstallMode::launcher},
        {{"--screen", "main"}, InstallMode::launcher},
        {{"--screen", "device"}, InstallMode::launcher},
        {{"--screen", "update"}, InstallMode::launcher},
        {{"--screen", "setup-options"}, InstallMode::launcher},
        {{}, InstallMode::installer},
        {{}, InstallMode::uninstaller},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args) + " in mode " + std::to_string(int(c.mode)));
        scene_.reset();
        auto app = ui::App::create_headless([](const ui::WindowOptions&) { return std::optional<std::string>("no display here"); });
        app->set_asset_source(launcher::asset_source());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tolvan-launcher.exe");
        testing::internal::CaptureStderr();
        open_first_window(*app, {choose_screen_word(args), saved_player(), c.mode});
        app->run_until_idle();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tolvan Launcher: no window can be opened (no display here)\n");
        EXPECT_TRUE(app->quitting());
        EXPECT_TRUE(app->windows().empty());
        EXPECT_EQ(app->executor().live_tasks(), 0u);
        // A launcher window that never opened started nothing, not even its log.
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "logs"));
    }
}

TEST_F(FirstWindow, ALauncherWindowThatCannotOpenLeavesTheWizardUpAndSaysWhy) {
    scene_.reset();
    auto app = ui::App::create_headless([](const ui::WindowOptions& options) {
        return options.title == "Tolvan Launcher 0.1.2" ? std::optional<std::string>("no room for another window")
                                                        : std::nullopt;
    });
    app->set_asset_source(launcher::asset_source());
    open_first_window(*app, {choose_screen_word({"tolvan-launcher.exe", "--screen", "setup"}), std::nullopt,
                             InstallMode::launcher});
    app->run_until_idle();
    ASSERT_EQ(app->windows().size(), 1u);
    ui::Window& wizard = *app->window(app->windows()[0].id());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(wizard.click("portable"));
    app->run_until_idle();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Tolvan Launcher: no window can be opened (no room for another window)\n");
    ASSERT_EQ(app->windows().size(), 1u);
    EXPECT_EQ(app->window(app->windows()[0].id())->options().title, "Tolvan Setup");
    EXPECT_FALSE(app->quitting());
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "logs"));
}

TEST_F(FirstWindow, RunWithoutInstallingPutsTheLauncherInTheWizardsPlace) {
    for (bool saved : {false, true}) {
        scene_.reset();
        scene_.emplace();
        if (saved) services::store_account(saved_player());
        start({"--screen", "setup"}, InstallMode::launcher, std::nullopt);
        ASSERT_TRUE(app().window(only_window().id())->click("portable"));
        app().run_until_idle();
        const ui::Window& w = only_window();
        EXPECT_EQ(w.options().title, "Tolvan Launcher 0.1.2");
        const auto& l = state_of<launcher::Launcher>(w);
        EXPECT_EQ(l.sign_in.state, saved ? SignInState::offered : SignInState::needed);
        EXPECT_EQ(l.body.tab, LauncherTab::home);
        EXPECT_EQ(l.account ? l.account->name : "", saved ? "Notch" : "");
        // The application goes on with the launcher, and ends with it.
        EXPECT_FALSE(app().quitting());
        app().window(w.id())->request_close();
        EXPECT_TRUE(app().quitting());
    }
}
