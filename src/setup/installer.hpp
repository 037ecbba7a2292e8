#pragma once
// Installing the launcher for the current user (copy, shortcuts, Apps & features entry, marker
// file) and removing it again. Everything that touches the shell or the registry goes through
// Windows' own programs, started by name: "powershell", "reg" and "cmd".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/guarded.hpp"
#include "platform/process.hpp"
#include "services/job_slot.hpp"

namespace tolvan::setup {

namespace fs = std::filesystem;

struct InstallOptions {
    fs::path install_dir;
    std::optional<fs::path> menu_dir;     // none: the user's Start-menu Programs folder
    std::optional<fs::path> desktop_dir;  // none: the user's desktop
    bool start_menu = true;
    bool desktop_shortcut = true;
};

// What an install thread has reported so far, shared with the window that follows it.
class InstallProgress {
public:
    struct Snapshot {
        std::string status = "Starting";
        float steps = 0;
    };

    InstallProgress() : shared_(std::make_shared<platform::Guarded<Snapshot>>()) {}

    // A broken lock changes nothing.
    void report(std::string_view step) const;
    // A broken lock reads as the empty text and 0 steps.
    Snapshot read() const;

private:
    std::shared_ptr<platform::Guarded<Snapshot>> shared_;
};

using ProgressCallback = std::function<void(std::string_view step)>;
// Values that are paths reach the program as the system spells them.
using EnvList = std::vector<std::pair<std::string, platform::ProcessArg>>;

// Something a run meant to delete and could not: its path as text (or the registry key), and
// the system's reason.
struct Leftover {
    std::string what;
    std::string why;
};
// For a message: "A (why), B (why) and 2 more", the first three by name.
std::string leftovers_text(const std::vector<Leftover>& left);

// A finished uninstall: the launcher, its shortcuts and its entry are gone; of the data folder,
// when it was to go too, this stayed.
struct Uninstalled {
    std::vector<Leftover> data_left;
};

// A failed install has taken back what it made, and its message says so, or what stayed.
using InstallResult = std::expected<fs::path, std::string>;
using UninstallResult = std::expected<Uninstalled, std::string>;

inline constexpr std::string_view uninstall_key =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan";

// The launcher's name in its install folder.
inline constexpr std::string_view installed_exe_name = "tolvan-launcher.exe";

fs::path default_install_dir();
bool same_path(const fs::path& a, const fs::path& b);
// True when the folder holds the marker file that every install leaves beside the launcher.
bool is_install_folder(const fs::path& folder);

// The folder chosen in the system's folder browser; none when it was cancelled or failed.
std::optional<fs::path> pick_install_dir();

std::expected<std::string, std::string> run_powershell(const std::string& script, const EnvList& env);
std::expected<void, std::string> run_reg(const std::vector<platform::ProcessArg>& args);
std::expected<void, std::string> create_shortcut(const fs::path& shortcut, const fs::path& target);

std::string install_marker_text(const std::vector<fs::path>& shortcuts);
// Whole KiB, as Apps & features shows the size.
std::string estimated_size_text(std::uintmax_t bytes);

InstallResult install_launcher(const InstallOptions& options, const ProgressCallback& progress);
UninstallResult uninstall_launcher(bool remove_data);
// The default data folder is the launcher's own and goes whole; of one the user named
// (TOLVAN_HOME), only the launcher's files go, and the folder once that leaves it empty. What
// could not be deleted, by its own path, not the folders it keeps.
std::vector<Leftover> remove_data_folder();

void install_progress_callback(const InstallProgress& progress, std::string_view step);
void install_job(InstallOptions options, InstallProgress progress, services::JobSlot<InstallResult> slot);
void uninstall_job(bool remove_data, services::JobSlot<UninstallResult> slot);

}  // namespace tolvan::setup
