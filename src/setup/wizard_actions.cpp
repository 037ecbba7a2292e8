#include "setup/wizard_actions.hpp"

#include <chrono>

#include "launcher/jobs.hpp"
#include "launcher/opener.hpp"
#include "platform/process.hpp"
#include "services/accounts.hpp"
#include "setup/first_window.hpp"

namespace tolvan::setup {
namespace {

using namespace std::chrono_literals;

constexpr auto poll_period = 60ms;

void show_page(Wizard& wizard, ui::Context& cx, WizardPage page) {
    wizard.page = page;
    cx.notify();
}

}  // namespace

ui::MouseListener call_wizard_method(const ui::WeakView<Wizard>& self, WizardHandler handler) {
    return [self, handler](const ui::MouseEvent&, ui::Window& window, ui::Context&) {
        self.update([&](Wizard& wizard, ui::Context& cx) { handler(wizard, self, window, cx); });
    };
}

namespace {

// A job's end quits the application when a close waited for it.
void job_ended(Wizard& wizard, ui::Context& cx) {
    wizard.job_running = false;
    if (wizard.close_when_done) cx.quit();
}

// Ending the program in the middle of a step would leave it half done, with children of ours
// still at work: the close waits for the job.
bool close_now_or_when_done(Wizard& wizard) {
    if (!wizard.job_running) return true;
    wizard.close_when_done = true;
    return false;
}

}  // namespace

bool wizard_may_close(const ui::WeakView<Wizard>& self) {
    return self.update([](Wizard& wizard, ui::Context&) { return close_now_or_when_done(wizard); }).value_or(true);
}

void close_wizard(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    if (close_now_or_when_done(wizard)) cx.quit();
}

void wizard_next(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    show_page(wizard, cx, WizardPage::folder);
}

void wizard_back(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    show_page(wizard, cx, WizardPage::welcome);
}

void wizard_install(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window&, ui::Context& cx) {
    // The installing page has no buttons, so one window never starts a second install.
    if (wizard.job_running) return;
    wizard.job_running = true;
    wizard.status = "Starting";
    wizard.progress = 0;
    show_page(wizard, cx, WizardPage::installing);

    const InstallProgress progress;
    InstallOptions options;
    options.install_dir = wizard.install_dir;
    options.start_menu = wizard.start_menu;
    options.desktop_shortcut = wizard.desktop_shortcut;
    const services::JobSlot<InstallResult> slot;
    services::start_job(install_job, std::move(options), progress, slot);
    cx.spawn(wizard_progress_task(self, slot, progress));
}

void wizard_finish(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    // Started on its own and left to run, with our standard streams and nothing else of ours; a
    // launcher that will not start is no reason to stay.
    if (wizard.launch_after && wizard.installed_exe) {
        platform::SpawnOptions options;
        options.close_other_fds = true;
        (void)platform::spawn(*wizard.installed_exe, {}, options);
    }
    cx.quit();
}

void wizard_uninstall(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window&, ui::Context& cx) {
    // The confirmation stays up until the outcome arrives, and a second click meanwhile does
    // nothing.
    if (wizard.job_running) return;
    wizard.job_running = true;
    const services::JobSlot<UninstallResult> slot;
    services::start_job(uninstall_job, wizard.delete_data, slot);
    cx.spawn(wizard_uninstall_task(self, slot));
}

void run_portable(Wizard&, const ui::WeakView<Wizard>&, ui::Window& window, ui::Context& cx) {
    // The launcher runs from where this program lies; the wizard goes once the launcher is open.
    auto account = services::current_account();
    const auto sign_in = account ? launcher::SignInState::offered : launcher::SignInState::needed;
    // Without the launcher's window the wizard stays, and the program says why as at its start.
    if (auto opened = launcher::open_launcher_window(cx.app(), sign_in, launcher::LauncherTab::home, std::move(account));
        !opened)
        return say_no_window(opened.error());
    window.remove();
}

void browse_install_dir(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    // The dialog holds this thread until it closes; the window is not redrawn meanwhile.
    if (auto chosen = pick_install_dir()) {
        wizard.install_dir = *chosen / "Tolvan";
        cx.notify();
    }
}

void toggle_start_menu(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    wizard.start_menu = !wizard.start_menu;
    cx.notify();
}

void toggle_desktop(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    wizard.desktop_shortcut = !wizard.desktop_shortcut;
    cx.notify();
}

void toggle_launch(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    wizard.launch_after = !wizard.launch_after;
    cx.notify();
}

void toggle_delete_data(Wizard& wizard, const ui::WeakView<Wizard>&, ui::Window&, ui::Context& cx) {
    wizard.delete_data = !wizard.delete_data;
    cx.notify();
}

ui::Task wizard_progress_task(ui::WeakView<Wizard> view, services::JobSlot<InstallResult> slot,
                              InstallProgress progress) {
    return launcher::follow_job<InstallResult>(std::move(slot), std::move(view), poll_period, apply_install_result,
                                               [progress](Wizard& w, ui::Context& cx) {
                                                   InstallProgress::Snapshot now = progress.read();
                                                   apply_install_progress(w, cx, std::move(now.status), now.steps);
                                               });
}

ui::Task wizard_uninstall_task(ui::WeakView<Wizard> view, services::JobSlot<UninstallResult> slot) {
    return launcher::follow_job<UninstallResult>(std::move(slot), std::move(view), poll_period,
                                                 [](Wizard& w, ui::Context& cx, UninstallResult result) {
                                                     apply_uninstall_result(w, cx, result);
                                                 });
}

void apply_install_progress(Wizard& wizard, ui::Context& cx, std::string status, float steps) {
    wizard.status = std::move(status);
    wizard.progress = steps;
    cx.notify();
}

void apply_install_result(Wizard& wizard, ui::Context& cx, InstallResult result) {
    if (!result) {
        wizard.error_text = std::move(result.error());
        show_page(wizard, cx, WizardPage::failed);
    } else {
        wizard.installed_exe = std::move(*result);
        wizard.progress = 4;
        show_page(wizard, cx, WizardPage::installed);
    }
    job_ended(wizard, cx);
}

void apply_uninstall_result(Wizard& wizard, ui::Context& cx, const UninstallResult& result) {
    if (!result) {
        wizard.error_text = result.error();
        show_page(wizard, cx, WizardPage::failed);
    } else {
        wizard.data_left = leftovers_text(result->data_left);
        show_page(wizard, cx, WizardPage::removed);
    }
    job_ended(wizard, cx);
}

}  // namespace tolvan::setup
