#include "setup/installer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/download.hpp"
#include "services/game_files.hpp"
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
    "del /f /q \"%TV_DIR%\\tolvan-launcher.old\" \"%TV_DIR%\\tolvan-launcher.new\" \"%TV_DIR%\\tolvan-install.txt\" & "
    "rmdir \"%TV_DIR%\"";

// What the launcher and its builds write into a data folder, below it: one pattern a line, one
// name pattern a folder level. "*" is any name, a name ending in "*" any name that begins so
// (temporary and lock files come with their target's name), "##" a name of two hex digits.
constexpr std::string_view own_data_files[] = {
    "logs/launcher.log",
    "logs/launcher-previous.log",
    "launcher/accounts.*",
    "launcher/account.json",
    "launcher/servers.json*",
    "launcher/news.json*",
    "launcher/ascii.*",
    "launcher/updates/tolvan-launcher-*",
    "launcher/skins/*/skin.*",
    "launcher/skins/*/cape.*",
    "launcher/skins/*/model.*",
    "versions/*/tolvan.*",
    "assets/indexes/*",
    "assets/objects/##/*",
    "assets/tolvan-built*",
};

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

bool name_matches(std::string_view pattern, std::string_view name) {
    if (pattern == "##")
        return name.size() == 2 &&
               std::ranges::all_of(name, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
    return name == pattern;
}

using NamePatterns = std::vector<std::vector<std::string>>;

// Deletes in `folder` the files that the patterns, at their level `depth`, name, and goes into
// the folders they name; a folder is deleted once that has left it empty. Links are deleted as
// files, never followed.
void remove_matching(const fs::path& folder, const NamePatterns& patterns, std::size_t depth) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const std::string name = path_text(entry.filename());
        bool file_matches = false;
        NamePatterns inside;
        for (const auto& pattern : patterns) {
            if (!name_matches(pattern[depth], name)) continue;
            if (depth + 1 == pattern.size()) file_matches = true;
            else inside.push_back(pattern);
        }
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec) continue;
        if (fs::is_directory(status)) {
            if (inside.empty()) continue;
            remove_matching(entry, inside, depth + 1);
            fs::remove(entry, ec);
        } else if (file_matches) {
            fs::remove(entry, ec);
        }
    }
}

// A data folder the user named may be shared with anything (`TOLVAN_HOME=.`): only what the
// launcher made there goes, and the folder itself only when that leaves it empty. The default
// one is the launcher's own and goes whole.
void remove_data_folder() {
    std::error_code ec;
    if (!platform::env_var("TOLVAN_HOME")) {
        fs::remove_all(services::data_dir(), ec);
        return;
    }
    NamePatterns patterns;
    for (std::string_view line : own_data_files) {
        std::vector<std::string>& pattern = patterns.emplace_back();
        for (std::size_t start = 0;;) {
            const std::size_t end = line.find('/', start);
            pattern.emplace_back(line.substr(start, end == std::string_view::npos ? end : end - start));
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    // The game vendor's client jar, and its download's temporary file.
    patterns.push_back({"versions", services::game_version, std::string(services::game_version) + ".*"});
    const fs::path folder = services::data_dir();
    remove_matching(folder.empty() ? fs::path(".") : folder, patterns, 0);
    if (!folder.empty()) fs::remove(folder, ec);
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
std::expected<void, std::string> write_apps_entry(const fs::path& target, const fs::path& install_dir) {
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
    }
    return {};
}

}  // namespace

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

    progress("Copying the launcher");
    if (auto made = platform::create_folders(options.install_dir); !made)
        return std::unexpected(fmt::format("couldn't make {} ({})", path_text(options.install_dir), made.error()));
    // The new copy takes the launcher's name only once it is whole, so that the name holds a
    // complete launcher, the old one or the new one, whatever stops the install.
    if (!same_path(*exe, target)) {
        if (auto placed = services::put_launcher_copy(*exe, target); !placed) {
            if (placed.error().aside)
                return std::unexpected(fmt::format("the installed launcher is in use ({}); close it and try again",
                                                   placed.error().message));
            return std::unexpected(
                fmt::format("couldn't copy the launcher to {} ({})", path_text(target), placed.error().message));
        }
    }

    progress("Creating shortcuts");
    auto add_shortcut = [&](const fs::path& folder) -> std::expected<void, std::string> {
        const fs::path shortcut = folder / shortcut_name;
        if (auto made = create_shortcut(shortcut, target); !made) return made;
        shortcuts.push_back(shortcut);
        return {};
    };
    if (options.start_menu) {
        if (auto folder = start_menu_folder(options))
            if (auto added = add_shortcut(*folder); !added) return std::unexpected(added.error());
    }
    if (options.desktop_shortcut) {
        if (auto added = add_shortcut(desktop_folder(options)); !added) return std::unexpected(added.error());
    }

    progress("Adding Tolvan to Apps & features");
    if (auto written = write_apps_entry(target, options.install_dir); !written)
        return std::unexpected(written.error());

    progress("Finishing");
    if (auto written = platform::write_file(options.install_dir / marker_name, install_marker_text(shortcuts));
        !written)
        return std::unexpected(written.error());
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

    if (remove_data) remove_data_folder();
    return {};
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
