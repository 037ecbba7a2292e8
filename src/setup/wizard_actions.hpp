#pragma once
// What the setup wizard's controls do, and the tasks that follow an install or an uninstall on
// its job thread and bring the outcome to the wizard.

#include <string>

#include "services/job_slot.hpp"
#include "setup/installer.hpp"
#include "setup/wizard_window.hpp"
#include "ui/app.hpp"

namespace tolvan::setup {

// Every handler runs inside an update of the wizard, with a weak handle to it for the tasks it
// starts, the window and the application.
using WizardHandler = void (*)(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window,
                               ui::Context& cx);

// The click listener that runs `handler` on the wizard; nothing once the wizard is gone.
ui::MouseListener call_wizard_method(const ui::WeakView<Wizard>& self, WizardHandler handler);

// The window's close box: true when the wizard may close now. While an install or uninstall is
// under way it may not, and the application ends as soon as that is done.
bool wizard_may_close(const ui::WeakView<Wizard>& self);

void close_wizard(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void wizard_next(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void wizard_back(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void wizard_install(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void wizard_finish(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void wizard_uninstall(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void run_portable(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void browse_install_dir(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void toggle_start_menu(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void toggle_desktop(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void toggle_launch(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);
void toggle_delete_data(Wizard& wizard, const ui::WeakView<Wizard>& self, ui::Window& window, ui::Context& cx);

ui::Task wizard_progress_task(ui::WeakView<Wizard> view, services::JobSlot<InstallResult> slot,
                              InstallProgress progress);
ui::Task wizard_uninstall_task(ui::WeakView<Wizard> view, services::JobSlot<UninstallResult> slot);

void apply_install_progress(Wizard& wizard, ui::Context& cx, std::string status, float steps);
void apply_install_result(Wizard& wizard, ui::Context& cx, InstallResult result);
void apply_uninstall_result(Wizard& wizard, ui::Context& cx, const UninstallResult& result);

}  // namespace tolvan::setup
