#include "setup/first_window.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <string_view>

#include "launcher/device_window.hpp"
#include "launcher/opener.hpp"
#include "launcher/update_window.hpp"
#include "services/build_settings.hpp"
#include "services/sign_in.hpp"
#include "setup/wizard_window.hpp"

namespace tolvan::setup {
namespace {

using launcher::LauncherTab;
using launcher::SignInState;

struct SetupScreen {
    std::string_view word;
    bool uninstall;
    WizardPage page;
};

constexpr SetupScreen setup_screens[] = {
    {"setup", false, WizardPage::welcome},
    {"setup-options", false, WizardPage::folder},
    {"setup-installing", false, WizardPage::installing},
    {"setup-done", false, WizardPage::installed},
    {"setup-failed", false, WizardPage::failed},
    {"uninstall", true, WizardPage::remove},
    {"uninstall-done", true, WizardPage::removed},
};

struct LauncherScreen {
    std::string_view word;
    SignInState sign_in;
    LauncherTab tab;
};

constexpr LauncherScreen launcher_screens[] = {
    {"log", SignInState::signed_in, LauncherTab::log},
    {"main", SignInState::signed_in, LauncherTab::home},
    {"login-busy", SignInState::signing_in, LauncherTab::home},
    {"login-error", SignInState::failed, LauncherTab::home},
    {"login-existing", SignInState::offered, LauncherTab::home},
};

// Launcher mode: the window the screen word names, by default the launcher on its sign-in card.
ui::OpenedWindow open_screen(ui::App& app, const ScreenWord& screen, std::optional<services::SavedAccount> account) {
    const std::string_view word = screen.word;
    for (const SetupScreen& s : setup_screens)
        if (s.word == word) return open_setup_window(app, s.uninstall, s.page);
    if (word == "device")
        return launcher::open_device_window(app, sample_user_code, services::build_settings::msa_verification_page(),
                                            services::new_cancel_flag());
    if (word == "update") return launcher::open_update_window(app, sample_release());
    for (const LauncherScreen& s : launcher_screens)
        if (s.word == word) return launcher::open_launcher_window(app, s.sign_in, s.tab, std::move(account));
    // A saved account is offered only to a start that asked for no screen.
    const SignInState sign_in = account && !screen.given ? SignInState::offered : SignInState::needed;
    return launcher::open_launcher_window(app, sign_in, LauncherTab::home, std::move(account));
}

}  // namespace

services::ReleaseEntry sample_release() {
    return {"0.2.0", "files/launcher/tolvan-launcher-0.2.0.exe", std::string(64, '0'), "Release notes go here.",
            12'300'000, 1'762'646'400};
}

void open_first_window(ui::App& app, StartChoice start) {
    const ui::OpenedWindow opened = start.mode == InstallMode::launcher
                                        ? open_screen(app, start.screen, std::move(start.account))
                                        : open_setup_window(app, start.mode == InstallMode::uninstaller, std::nullopt);
    if (!opened) {
        // Nothing is open whose closing would end the program.
        say_no_window(opened.error());
        app.quit();
        return;
    }
    app.on_window_closed(quit_when_last_window_closes);
    app.activate();
}

void quit_when_last_window_closes(ui::Context& cx) {
    if (cx.app().windows().empty()) cx.quit();
}

void say_no_window(std::string_view reason) {
    fmt::print(stderr, "Tolvan Launcher: no window can be opened ({})\n", reason);
    std::fflush(stderr);
}

}  // namespace tolvan::setup
