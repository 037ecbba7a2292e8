#pragma once
// The setup wizard: a small fixed window that installs the launcher for this user or removes it
// again, one page at a time. What its buttons do is in wizard_actions.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ui/app.hpp"

namespace tolvan::setup {

namespace fs = std::filesystem;

enum class WizardPage : std::uint8_t {
    welcome = 0,
    folder = 1,
    installing = 2,
    installed = 3,
    failed = 4,
    remove = 5,
    removed = 6,
};

struct Wizard {
    fs::path install_dir;
    std::string status = "Starting";
    // What the failure page shows when it is opened directly, before anything could fail.
    std::string error_text = "The installed launcher is in use.";
    std::optional<fs::path> installed_exe;
    ui::ImageRef logo;
    float progress = 0;  // install steps done, 0 to 4
    bool start_menu = true;
    bool desktop_shortcut = true;
    bool launch_after = true;
    bool delete_data = false;
    WizardPage page = WizardPage::welcome;
    // What of the data folder an uninstall could not delete, for the removed page; empty when
    // all of it went or it was not asked for.
    std::string data_left;
    // An install or uninstall is under way: the wizard does not end before it has, and a close
    // asked for meanwhile waits for it.
    bool job_running = false;
    bool close_when_done = false;
};

// Opens the wizard at `page`, or without one at the mode's first page (the welcome page, or the
// remove confirmation when uninstalling); the answer says whether it opened.
ui::OpenedWindow open_setup_window(ui::App& app, bool uninstall, std::optional<WizardPage> page);

ui::Element render_wizard(const Wizard& wizard, const ui::WeakView<Wizard>& self);

// The progress bar's fill for a step count: 468 pixels at four steps, never under 4.
float progress_fill_width(float progress);
// The megabytes "Setup needs about {} MB." names for an executable of `bytes`: whole megabytes,
// at least 1; 20 when the size is not known.
std::uint64_t setup_megabytes(std::optional<std::uintmax_t> bytes);

}  // namespace tolvan::setup
