#pragma once
// The program's first window: the wizard as installer or uninstaller, or in launcher mode the
// window the screen word names, any of them with sample data when it is a preview.

#include <optional>
#include <string_view>

#include "services/accounts.hpp"
#include "services/release.hpp"
#include "setup/mode.hpp"
#include "ui/app.hpp"

namespace tolvan::setup {

// What start-up chose, handed over whole.
struct StartChoice {
    ScreenWord screen;
    std::optional<services::SavedAccount> account;  // the saved account to offer
    InstallMode mode = InstallMode::installer;
};

// Opens the first window, then lets the application end once its last window has closed. When
// the system gives no window, the program says so on standard error and the application ends.
void open_first_window(ui::App& app, StartChoice start);
void quit_when_last_window_closes(ui::Context& cx);

// "Tolvan Launcher: no window can be opened (reason)" on standard error: the program's word when
// it cannot show the window it is started for.
void say_no_window(std::string_view reason);

// The sample data of the previews.
inline constexpr const char* sample_user_code = "ABCDEFGH";
services::ReleaseEntry sample_release();

}  // namespace tolvan::setup
