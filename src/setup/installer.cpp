#include "setup/installer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/data_files.hpp"
#include "services/download.hpp"
#include "services/paths_log.hpp"
#include "setup/version.hpp"

namespace tolvan::setup {
namespace {

constexpr std::string_view marker_name = "tolvan-install.txt";
constexpr std::string_view shortcut_name = "Tolvan.lnk";
// Carries the install folder to the delayed removal, so that no character of the path is ever
// read by the command processor as part of its command line.
constexpr std::string_view folder_variable = "TV_DIR";

constexpr std::string_view shortcut_script =
    "$s = (New-Object -ComObject WScript.Shell).CreateShortcut($env:TV_LNK); $s.TargetPath = $env:TV_TARGET; "
    "$s.WorkingDirectory = Split-Path $env:TV_TARGET; $s.IconLocation = $env:TV_TARGET + ',0'; "
    "$s.Description = 'Tolvan'; $s.Save()";
constexpr std::string_view desktop_script = "[Environment]::GetFolderPath('Desktop')";
constexpr std::string_view picker_script =
    "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$d.Description = 'Choose where to install Tolvan'; if ($d.ShowDialog() -eq 'OK') { $d.SelectedPath }";

// The launcher's file can't be deleted while the launcher runs, and the wizard stays open until
// Close: while the file is there, the deletion is tried again after two pings (about a second),
// for about five minutes at most. Only then are the other files an install puts into the folder
// deleted, and the folder if nothing else is left in it: a folder the user installed into that
// already held other files keeps them. A command line has no labels to jump to, so the retries
// are a counted loop that does nothing once the file is gone; each "if" tests the file itself,
// so the line does the same whichever commands after "&" a command processor counts as the
// "if"'s own.
constexpr std::string_view delayed_removal =
    "(for /L %i in (1,1,300) do (if exist \"%TV_DIR%\\tolvan-launcher.exe\" ping -n 2 127.0.0.1 >nul & "
    "if exist \"%TV_DIR%\\tolvan-launcher.exe\" del /f /q \"%TV_DIR%\\tolvan-launcher.exe\")) & "
    "del /f /q \"%TV_DIR%\\tolvan-launcher.old\" \"%TV_DIR%\\tolvan-launcher.new\" \"%TV_DIR%\\tolvan-install.txt\" \"%TV_DIR%\\tolvan-install.txt.part\" & "
    "rmdir \"%TV_DIR%\"";

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

// Asked of the path itself rather than of the error, whose codes the systems spell differently.
bool gone(const fs::path& path) {
    std::error_code ec;
    return !fs::exists(fs::symlink_status(path, ec));
}

// Deletes a folder that should be empty now; one that still holds something is no failure of
// its own.
void remove_emptied_folder(const fs::path& folder, std::vector<Leftover>& left) {
    std::error_code ec;
    if (fs::remove(folder, ec) || !ec || gone(folder)) return;
    std::error_code listing;
    if (fs::directory_iterator(folder, listing) != fs::directory_iterator()) return;
    left.push_back({path_text(folder), platform::error_text(ec)});
}

// Deletes a file, or a link without following it. False when it stayed.
bool remove_entry(const fs::path& path, std::vector<Leftover>& left) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        if (fs::remove(path, ec) || !ec || gone(path)) return true;
        left.push_back({path_text(path), platform::error_text(ec)});
        return false;
    }
    if (auto removed = platform::remove_file(path); !removed) {
        left.push_back({path_text(path), removed.error()});
        return false;
    }
    return true;
}

// Deletes in `folder` (the data folder's `relative`) everything, or with `launchers_only` the
// launcher's files and the folders they leave empty. Links are deleted, never followed. What
// could not go is in `left` by its own path, and not the folders it keeps: false then.
bool remove_inside(const fs::path& folder, const fs::path& relative, bool launchers_only,
                   std::vector<Leftover>& left) {
    std::error_code ec;
    std::vector<fs::path> entries;
    fs::directory_iterator it(folder, ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    bool went = true;
    if (ec && !gone(folder)) {
        left.push_back({path_text(folder), platform::error_text(ec)});
        went = false;
    }
    for (const fs::path& entry : entries) {
        const fs::path inside = relative / entry.filename();
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            if (launchers_only && !services::leads_to_launcher_data(inside)) continue;
            if (remove_inside(entry, inside, launchers_only, left)) remove_emptied_folder(entry, left);
            else went = false;
        } else if (!launchers_only || services::is_launcher_data_file(inside)) {
            went = remove_entry(entry, left) && went;
        }
    }
    return went;
}

std::string trimmed_text(std::string_view bytes) {
    return std::string(platform::trim_unicode_whitespace(platform::make_valid_utf8(bytes)));
}

std::vector<fs::path> marker_paths(std::string_view text) {
    std::vector<fs::path> paths;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) paths.push_back(platform::path_from_utf8(line));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return paths;
}

std::optional<fs::path> start_menu_folder(const InstallOptions& options) {
    if (options.menu_dir) return options.menu_dir;
    if (auto appdata = platform::env_path("APPDATA"))
        return *appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs";
    return std::nullopt;
}

fs::path desktop_folder(const InstallOptions& options) {
    if (options.desktop_dir) return *options.desktop_dir;
    if (auto asked = run_powershell(std::string(desktop_script), {}); asked && !asked->empty())
        return platform::path_from_utf8(*asked);
    if (auto profile = platform::env_path("USERPROFILE")) return *profile / "Desktop";
    return "Desktop";
}

// The paths go in as the system spells them: Apps & features starts the uninstaller from there.
// `wrote` tells whether a value went in before a failure.
std::expected<void, std::string> write_apps_entry(const fs::path& target, const fs::path& install_dir, bool& wrote) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(target, ec);
    const std::pair<std::string_view, platform::ProcessArg> values[] = {
        {"DisplayName", "Tolvan Launcher"},
        {"DisplayVersion", std::string(launcher_version)},
        {"Publisher", "Tolvan"},
        {"InstallLocation", install_dir},
        {"DisplayIcon", target},
        {"UninstallString", platform::ProcessArg("\"") + target + "\" --uninstall"},
        {"NoModify", "1"},
        {"NoRepair", "1"},
        {"EstimatedSize", estimated_size_text(ec ? 0 : size)},
    };
    for (const auto& [name, data] : values) {
        const bool number = name == "NoModify" || name == "NoRepair" || name == "EstimatedSize";
        auto added = run_reg({"add", std::string(uninstall_key), "/v", std::string(name), "/t",
                              number ? "REG_DWORD" : "REG_SZ", "/d", data, "/f"});
        if (!added) return added;
        wrote = true;
    }
    return {};
}

// What one install has made, so that a failure takes it back in reverse; and, kept in the marker
// file ahead of each shortcut, what it is about to make. A run that is killed undoes nothing, but
// the marker then names every shortcut it may have made, the launcher beside it and, to the
// uninstaller, the Apps & features entry: nothing it leaves is out of reach of the next install
// or of `--uninstall`.
class InstallRecord {
public:
    InstallRecord(const fs::path& install_dir, const fs::path& target)
        : marker_(install_dir / marker_name), target_(target) {
        std::error_code ec;
        if (fs::is_regular_file(marker_, ec)) {
            auto text = platform::read_file(marker_);
            earlier_marker_ = text ? std::move(*text) : std::string();
            marked_ = marker_paths(*earlier_marker_);
        }
        had_launcher_ = fs::exists(fs::symlink_status(target_, ec));
    }

    // Folders about to be made on the way to `folder`, those missing now, outermost first.
    void folders_ahead(const fs::path& folder) {
        std::vector<fs::path> missing;
        std::error_code ec;
        for (fs::path f = folder; !f.empty() && !fs::exists(fs::symlink_status(f, ec)); f = f.parent_path()) {
            missing.push_back(f);
            if (f == f.parent_path()) break;
        }
        folders_.insert(folders_.end(), missing.rbegin(), missing.rend());
    }

    // The marker names the earlier install's shortcuts, this run's and `next`: written before the
    // launcher is copied (marking the folder) and before each shortcut.
    std::expected<void, std::string> announce(const std::optional<fs::path>& next) {
        if (next && std::ranges::find(marked_, *next) == marked_.end()) marked_.push_back(*next);
        const std::string text = install_marker_text(marked_);
        if (written_ ? text == written_text_ : earlier_marker_ && *earlier_marker_ == text) return {};
        if (auto written = write_marker(text); !written) return written;
        written_ = true;
        written_text_ = text;
        return {};
    }

    void copied() { copied_ = true; }
    // `existed`: a shortcut was there before, which this run only wrote over.
    void made_shortcut(const fs::path& shortcut, bool existed) {
        if (!existed) made_.push_back(shortcut);
    }
    void wrote_registry() { registry_ = true; }
    std::expected<void, std::string> finish(const std::vector<fs::path>& shortcuts) {
        return write_marker(install_marker_text(shortcuts));
    }

    // Takes back what this run made, last first, and gives `cause` with what became of it. An
    // install that was there before keeps its launcher (now the new copy), its marker and its
    // entry; what this run added to it goes.
    std::string undo(const std::string& cause) {
        const bool earlier = earlier_marker_.has_value();
        std::vector<Leftover> left;
        if (registry_ && !earlier) {
            if (auto deleted = run_reg({"delete", std::string(uninstall_key), "/f"}); !deleted)
                left.push_back({std::string(uninstall_key), deleted.error()});
        }
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) (void)remove_entry(*it, left);
        if (copied_ && !had_launcher_) (void)remove_entry(target_, left);
        if (written_) {
            if (!earlier) {
                (void)remove_entry(marker_, left);
            } else if (auto restored = write_marker(*earlier_marker_); !restored) {
                left.push_back({path_text(marker_), restored.error()});
            }
        }
        // The folders it made go once empty; one it could not delete holds nothing of ours.
        std::vector<Leftover> folders_kept;
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) remove_emptied_folder(*it, folders_kept);
        if (!left.empty()) return fmt::format("{}; left installed: {}", cause, leftovers_text(left));
        if (earlier || had_launcher_) return fmt::format("{}; what was installed before was kept", cause);
        return fmt::format("{}; nothing was left installed", cause);
    }

private:
    // Whole or not at all: a kill while it is written must not leave a marker that has lost the
    // shortcuts an earlier write named.
    std::expected<void, std::string> write_marker(std::string_view text) const {
        return platform::replace_file_atomically(marker_, platform::with_extension(marker_, "part"), text);
    }

    fs::path marker_;
    fs::path target_;
    std::optional<std::string> earlier_marker_;
    std::vector<fs::path> marked_;
    bool had_launcher_ = false;
    bool written_ = false;
    std::string written_text_;
    std::vector<fs::path> folders_;
    bool copied_ = false;
    std::vector<fs::path> made_;
    bool registry_ = false;
};

}  // namespace

std::string leftovers_text(const std::vector<Leftover>& left) {
    constexpr std::size_t named = 3;
    std::string text;
    for (std::size_t i = 0; i < left.size() && i < named; ++i) {
        if (i > 0) text += i + 1 == left.size() ? " and " : ", ";
        text += fmt::format("{} ({})", left[i].what, left[i].why);
    }
    if (left.size() > named) text += fmt::format(" and {} more", left.size() - named);
    return text;
}

std::vector<Leftover> remove_data_folder() {
    std::vector<Leftover> left;
    const fs::path folder = services::data_dir();
    if (!platform::env_var("TOLVAN_HOME")) {
        if (remove_inside(folder, {}, false, left)) remove_emptied_folder(folder, left);
        return left;
    }
    // A folder the user named may be shared with anything (`TOLVAN_HOME=.`).
    remove_inside(folder.empty() ? fs::path(".") : folder, {}, true, left);
    std::error_code ec;
    if (!folder.empty()) fs::remove(folder, ec);
    return left;
}

void InstallProgress::report(std::string_view step) const {
    shared_->with([&](Snapshot& s) {
        s.status = std::string(step);
        s.steps += 1;
    });
}

InstallProgress::Snapshot InstallProgress::read() const {
    return shared_->with([](Snapshot& s) { return s; }).value_or(Snapshot{.status = "", .steps = 0});
}

fs::path default_install_dir() {
    if (auto local = platform::env_path("LOCALAPPDATA")) return *local / "Programs" / "Tolvan";
    const fs::path profile = platform::env_path("USERPROFILE").value_or(fs::path());
    return profile / "AppData" / "Local" / "Programs" / "Tolvan";
}

bool same_path(const fs::path& a, const fs::path& b) {
    return services::normalize_path(a) == services::normalize_path(b);
}

bool is_install_folder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / marker_name, ec);
}

std::optional<fs::path> pick_install_dir() {
    auto chosen = run_powershell(std::string(picker_script), {});
    if (!chosen || chosen->empty()) return std::nullopt;
    return platform::path_from_utf8(*chosen);
}

std::expected<std::string, std::string> run_powershell(const std::string& script, const EnvList& env) {
    platform::SpawnOptions options;
    options.env = env;
    options.pipe_output = true;
    options.null_input = true;
    options.no_window = true;
    // Nothing it makes may come after we are gone, whatever ends us.
    options.end_with_parent = true;
    auto child = platform::spawn("powershell",
                                 {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script},
                                 options);
    if (!child) return std::unexpected(fmt::format("couldn't run PowerShell ({})", child.error()));
    const platform::CapturedOutput captured = platform::capture_output(*child);
    if (child->wait() != 0) return std::unexpected(trimmed_text(captured.err));
    return trimmed_text(captured.out);
}

std::expected<void, std::string> run_reg(const std::vector<platform::ProcessArg>& args) {
    platform::SpawnOptions options;
    options.null_output = true;
    options.no_window = true;
    options.end_with_parent = true;
    auto child = platform::spawn("reg", args, options);
    if (!child) return std::unexpected(child.error());
    if (child->wait() != 0)
        return std::unexpected(fmt::format("reg {} failed", args.empty() ? "" : args.front().text()));
    return {};
}

std::expected<void, std::string> create_shortcut(const fs::path& shortcut, const fs::path& target) {
    (void)platform::create_folders(shortcut.parent_path());
    auto ran = run_powershell(std::string(shortcut_script), {{"TV_LNK", shortcut}, {"TV_TARGET", target}});
    if (!ran) return std::unexpected(ran.error());
    return {};
}

std::string install_marker_text(const std::vector<fs::path>& shortcuts) {
    std::string text;
    for (const fs::path& shortcut : shortcuts) text += path_text(shortcut) + "\n";
    return text;
}

std::string estimated_size_text(std::uintmax_t bytes) { return std::to_string(bytes >> 10); }

InstallResult install_launcher(const InstallOptions& given, const ProgressCallback& progress) {
    // Everything written here is followed later from another folder (Apps & features, a
    // shortcut, the uninstaller), so a folder given relative is made absolute first. When the
    // working folder itself is gone, the folder stays as given and fails where it is first used.
    InstallOptions options = given;
    const auto absolute = [](fs::path& folder) {
        std::error_code ec;
        if (fs::path full = fs::absolute(folder, ec); !ec) folder = std::move(full);
    };
    absolute(options.install_dir);
    if (options.menu_dir) absolute(*options.menu_dir);
    if (options.desktop_dir) absolute(*options.desktop_dir);
    auto exe = platform::executable_path();
    if (!exe) return std::unexpected(exe.error());
    const fs::path target = options.install_dir / installed_exe_name;
    std::vector<fs::path> shortcuts;
    InstallRecord record(options.install_dir, target);
    const auto failed = [&](const std::string& cause) { return std::unexpected(record.undo(cause)); };

    progress("Copying the launcher");
    record.folders_ahead(options.install_dir);
    if (auto made = platform::create_folders(options.install_dir); !made)
        return failed(fmt::format("couldn't make {} ({})", path_text(options.install_dir), made.error()));
    if (auto marked = record.announce(std::nullopt); !marked) return failed(marked.error());
    // The new copy takes the launcher's name only once it is whole, so that the name holds a
    // complete launcher, the old one or the new one, whatever stops the install.
    if (!same_path(*exe, target)) {
        if (auto placed = services::put_launcher_copy(*exe, target); !placed) {
            if (placed.error().aside)
                return failed(fmt::format("the installed launcher is in use ({}); close it and try again",
                                          placed.error().message));
            return failed(
                fmt::format("couldn't copy the launcher to {} ({})", path_text(target), placed.error().message));
        }
        record.copied();
    }

    progress("Creating shortcuts");
    auto add_shortcut = [&](const fs::path& folder) -> std::expected<void, std::string> {
        const fs::path shortcut = folder / shortcut_name;
        if (auto marked = record.announce(shortcut); !marked) return marked;
        std::error_code ec;
        const bool existed = fs::exists(fs::symlink_status(shortcut, ec));
        record.folders_ahead(folder);
        auto made = create_shortcut(shortcut, target);
        // A failed script may still have left the shortcut.
        record.made_shortcut(shortcut, existed);
        if (!made) return made;
        shortcuts.push_back(shortcut);
        return {};
    };
    if (options.start_menu) {
        if (auto folder = start_menu_folder(options))
            if (auto added = add_shortcut(*folder); !added) return failed(added.error());
    }
    if (options.desktop_shortcut) {
        if (auto added = add_shortcut(desktop_folder(options)); !added) return failed(added.error());
    }

    progress("Adding Tolvan to Apps & features");
    bool registered = false;
    auto written = write_apps_entry(target, options.install_dir, registered);
    if (registered) record.wrote_registry();
    if (!written) return failed(written.error());

    progress("Finishing");
    if (auto finished = record.finish(shortcuts); !finished) return failed(finished.error());
    return target;
}

UninstallResult uninstall_launcher(bool remove_data) {
    fs::path folder = default_install_dir();
    if (auto exe = platform::executable_path()) {
        const fs::path beside = exe->parent_path();
        if (!beside.empty() && is_install_folder(beside)) folder = beside;
    }

    // The marker file is only a record, and anyone may have edited it: a line is acted on only
    // when it names a shortcut of ours, and unlinking never takes a folder with it.
    auto marker = platform::read_file(folder / marker_name);
    const std::string text = marker && platform::is_valid_utf8(*marker) ? *marker : std::string();
    for (const fs::path& shortcut : marker_paths(text))
        if (shortcut.filename() == shortcut_name) (void)platform::remove_file(shortcut);

    (void)run_reg({"delete", std::string(uninstall_key), "/f"});

    platform::SpawnOptions options;
    options.env = {{std::string(folder_variable), folder}};
    options.null_input = true;
    options.null_output = true;
    // It outlives the program: nothing of ours but its environment may go with it.
    options.close_other_fds = true;
    options.no_window = true;
    // cmd reads its line its own way: the quotes around the paths must reach it as they stand.
    options.verbatim_args = true;
    auto removal = platform::spawn("cmd", {"/C", std::string(delayed_removal)}, options);
    if (!removal) return std::unexpected(removal.error());

    Uninstalled done;
    if (remove_data) done.data_left = remove_data_folder();
    return done;
}

void install_progress_callback(const InstallProgress& progress, std::string_view step) { progress.report(step); }

void install_job(InstallOptions options, InstallProgress progress, services::JobSlot<InstallResult> slot) {
    InstallResult result = services::unless_thrown([&] {
        return install_launcher(options, [&](std::string_view step) { install_progress_callback(progress, step); });
    });
    options = {};
    slot.store(std::move(result));
}

void uninstall_job(bool remove_data, services::JobSlot<UninstallResult> slot) {
    slot.store(services::unless_thrown([&] { return uninstall_launcher(remove_data); }));
}

}  // namespace tolvan::setup
