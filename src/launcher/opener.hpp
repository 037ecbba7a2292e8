#pragma once
// Opening the launcher window: its view, the log file, the first log lines, and the work every
// opening starts (skin load, frame loop, and one update check whose outcome fills the window).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/sign_in_screen.hpp"
#include "launcher/tabs.hpp"
#include "services/accounts.hpp"
#include "services/job_slot.hpp"
#include "services/news.hpp"
#include "services/release.hpp"
#include "services/version.hpp"
#include "ui/app.hpp"
#include "ui/task.hpp"

namespace tolvan::launcher {

struct Launcher;

using services::launcher_version;

struct UpdateCheckOutcome {
    std::expected<services::ReleaseInfo, std::string> release;
    std::expected<std::vector<services::Post>, std::string> news;

    // A check that never ran: neither question could be asked.
    static UpdateCheckOutcome failed(const std::string& message) {
        return {std::unexpected(message), std::unexpected(message)};
    }
};

// Opens the window in the given sign-in state and tab, with `account` as the current account,
// and returns once it is open; or, when the system gives no window, says why, having started
// nothing (no log file, no update check).
ui::OpenedWindow open_launcher_window(ui::App& app, SignInState sign_in, LauncherTab tab,
                                      std::optional<services::SavedAccount> account);

void update_check_job(services::JobSlot<UpdateCheckOutcome> slot);
ui::Task follow_update_check_task(services::JobSlot<UpdateCheckOutcome> slot, ui::WeakView<Launcher> view);
void on_update_check_done(Launcher& view, ui::Context& cx, UpdateCheckOutcome outcome);

}  // namespace tolvan::launcher
