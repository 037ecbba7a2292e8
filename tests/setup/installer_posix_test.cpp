/*
 * Drives the launcher's install and uninstall paths end to end on a POSIX host. Each Sandbox gives
 * a private root and environment, plus its own powershell, reg and cmd programs that log their
 * calls, keep registry values, write shortcut files and can be told to fail or hold a call. Tests
 * run the launcher with --install or --uninstall and then check four things: its printed steps,
 * the files and shortcuts left behind, the registry values, and the exact arguments and
 * environment each outside program got. The helpers in the unnamed namespace build expected
 * output, wrap a command so one folder is read-only, and check whether a process still runs. The
 * failure cases check that a failed install takes back only what that run made and names anything
 * it couldn't.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "services/job_slot.hpp"
#include "setup/installer.hpp"
#include "setup/sandbox.hpp"
#include "support/end_child.hpp"
#include "support/limited_run.hpp"
#include "support/small_disk.hpp"

using namespace tolvan;
using test::lines_of;
using test::read_all;
using test::Sandbox;
using test::write_all;
namespace fs = std::filesystem;

namespace {

// Uninstall entry the launcher writes under; every expected reg add and reg delete in these tests
// names this key.
const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tolvan";
// Arguments every expected powershell call starts with; the script follows as the last argument,
// appended with with().
const std::vector<std::string> powershell_flags = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                   "-Command"};
// Script used for both shortcuts: it reads the link path and the target from TV_LNK and TV_TARGET,
// so the script text is identical for every shortcut and only the environment differs.
const std::string shortcut_script =
    "$s = (New-Object -ComObject WScript.Shell).CreateShortcut($env:TV_LNK); $s.TargetPath = $env:TV_TARGET; "
    "$s.WorkingDirectory = Split-Path $env:TV_TARGET; $s.IconLocation = $env:TV_TARGET + ',0'; "
    "$s.Description = 'Tolvan'; $s.Save()";
// Asks the shell for the desktop folder; it is sent with no added variables, and its answer
// decides where the desktop shortcut goes unless --desktop-dir is given.
const std::string desktop_script = "[Environment]::GetFolderPath('Desktop')";
// The one cmd /C line the uninstaller leaves behind. It tries up to 300 times to delete the
// launcher, pausing between tries while the file still exists. It then deletes the other four
// files the launcher owns and removes the folder, which rmdir only does when the folder is empty.
// TV_DIR carries the folder.
const std::string removal_line =
    "(for /L %i in (1,1,300) do (if exist \"%TV_DIR%\\tolvan-launcher.exe\" ping -n 2 127.0.0.1 >nul & "
    "if exist \"%TV_DIR%\\tolvan-launcher.exe\" del /f /q \"%TV_DIR%\\tolvan-launcher.exe\")) & "
    "del /f /q \"%TV_DIR%\\tolvan-launcher.old\" \"%TV_DIR%\\tolvan-launcher.new\" \"%TV_DIR%\\tolvan-install.txt\" \"%TV_DIR%\\tolvan-install.txt.part\" & "
    "rmdir \"%TV_DIR%\"";

// Progress lines printed in this order before the final result line; failing runs print only the
// steps they reached, cut with first().
const std::vector<std::string> install_steps = {"Copying the launcher...", "Creating shortcuts...",
                                                "Adding Tolvan to Apps & features...", "Finishing..."};

// Copy of `lines` with one more at the end, used to put the result line after the expected steps.
std::vector<std::string> with(std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
}

// Keeps the first n lines; with n above the size, resize pads with empty strings.
std::vector<std::string> first(std::vector<std::string> lines, std::size_t n) {
    lines.resize(n);
    return lines;
}

// Running, not ended: an ended process not yet reaped (a zombie) counts as gone.
bool process_running(int pid) {
    // If the text holds no ')', the function returns false, so the process counts as gone.
    const std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold ')', so the last one marks its end. The state letter
    // sits two characters after it, past the space: "12 (sh) S ..." gives 'S'.
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && state + 2 < stat.size() && stat[state + 2] != 'Z';
}

// The command line that runs `command` with `folder` read-only, bound over itself in a namespace
// of mounts of the command's own: nothing in it can be deleted, whoever asks, and nothing
// outlives the command. The first element names the program to start.
std::vector<std::string> with_read_only(const fs::path& folder, const std::vector<std::string>& command) {
    // Without root, -r maps the caller to root in a new user namespace so the mounts are allowed.
    // In the script $0 is "sh" and $1 the folder. The script binds the folder over itself,
    // remounts that bind read-only, drops the folder with shift and execs the remaining words.
    std::vector<std::string> line = {"unshare", ::geteuid() == 0 ? "-m" : "-rm", "sh", "-c",
                                     "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && "
                                     "exec \"$@\"",
                                     "sh", folder.string()};
    // The command's words follow the folder and become "$@" after the shift.
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// Why a folder can't be made read-only so here; none when it can.
std::optional<std::string> read_only_unavailable() {
    const Sandbox box;
    // The probe succeeds only when touch fails to make a file, so status 0 proves the folder
    // really became read-only. The folder is passed as $0 of the inner sh.
    const auto line = with_read_only(box.home(), {"sh", "-c", "! touch \"$0/x\" 2>/dev/null", box.home().string()});
    // The first word is the program to start and the rest are its arguments, the split
    // Sandbox::run takes here.
    const auto tried = box.run({line.begin() + 1, line.end()}, line.front());
    // Any failure, whether unshare or mount was refused or the file got written, gives a reason
    // carrying the captured error text.
    if (tried.status != 0) return "a read-only folder can't be made here: " + tried.err;
    return std::nullopt;
}

// Expected arguments of one reg add that sets value `name` of type `type` under the uninstall key;
// /f overwrites without asking.
std::vector<std::string> reg_add(const std::string& name, const std::string& type, const std::string& data) {
    return {"add", key, "/v", name, "/t", type, "/d", data, "/f"};
}

// What a console run must always be: no complaint on standard error and exit status 0.
void expect_quiet_success(const test::LauncherRun& run) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Installs with the sandbox's defaults and the given extra arguments into `dir`.
test::LauncherRun install(const Sandbox& box, const fs::path& dir, std::vector<std::string> extra = {}) {
    // Extra arguments go after the --dir pair, in the order given.
    std::vector<std::string> args = {"--install", "--dir", dir.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return box.run(args);
}

}  // namespace

// LOCALAPPDATA wins; without it, USERPROFILE gets AppData/Local added; with neither, the path
// stays relative.
TEST(InstallFolders, DefaultInstallDirFollowsTheEnvironment) {
    struct Case {
        const char* local;
        const char* profile;
        fs::path expected;
    } cases[] = {
        {"/l", "/p", "/l/Programs/Tolvan"},
        {nullptr, "/p", "/p/AppData/Local/Programs/Tolvan"},
        {nullptr, nullptr, "AppData/Local/Programs/Tolvan"},
    };
    for (const Case& c : cases) {
        // A null value leaves that variable unset for the case.
        test::ScopedEnv local("LOCALAPPDATA", c.local), profile("USERPROFILE", c.profile);
        EXPECT_EQ(setup::default_install_dir(), c.expected) << c.expected;
    }
}

// Paths count as equal through a directory symlink and through '..', and case is ignored even
// where nothing exists on disk to resolve. Only a different file name makes them unequal.
TEST(InstallFolders, SamePathIgnoresCaseLinksAndRelativeParts) {
    test::TempDir dir;
    fs::create_directories(dir / "Real");
    write_all(dir / "Real" / "tolvan-launcher.exe", "x");
    fs::create_directory_symlink(dir / "Real", dir / "link");
    EXPECT_TRUE(setup::same_path(dir / "link" / "tolvan-launcher.exe", dir / "Real" / "tolvan-launcher.exe"));
    EXPECT_TRUE(setup::same_path(dir / "Real" / ".." / "Real" / "tolvan-launcher.exe",
                                 dir / "Real" / "tolvan-launcher.exe"));
    EXPECT_TRUE(setup::same_path(dir / "Missing" / "TOLVAN.exe", dir / "missing" / "tolvan.exe"));
    EXPECT_FALSE(setup::same_path(dir / "Real" / "tolvan-launcher.exe", dir / "Real" / "tolvan-launcher.old"));
}

TEST(InstallRecords, MarkerTextAndEstimatedSize) {
    // An empty list gives empty text; otherwise every shortcut path ends with its own newline, the
    // last included.
    EXPECT_EQ(setup::install_marker_text({}), "");
    EXPECT_EQ(setup::install_marker_text({"/m/Tolvan.lnk", "/d/Tolvan.lnk"}), "/m/Tolvan.lnk\n/d/Tolvan.lnk\n");
    // The size is whole KiB rounded down: 5,000,000 / 1024 = 4882.8 gives "4882", 1023 bytes give
    // "0" and 1024 give "1".
    const std::pair<std::uintmax_t, const char*> sizes[] = {{5'000'000, "4882"}, {1'023, "0"}, {1'024, "1"}, {0, "0"}};
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(setup::estimated_size_text(bytes), text) << bytes;
}

TEST(InstallRecords, LeftoversAreNamedThreeAtMost) {
    const std::vector<setup::Leftover> left = {{"/a", "why a"}, {"/b", "why b"}, {"/c", "why c"}, {"/d", "why d"},
                                               {"/e", "why e"}};
    // Up to three leftovers are named, joined with commas and a final "and"; beyond three the rest
    // are only counted, so five give "and 2 more".
    const std::pair<std::size_t, const char*> cases[] = {
        {0, ""},
        {1, "/a (why a)"},
        {2, "/a (why a) and /b (why b)"},
        {3, "/a (why a), /b (why b) and /c (why c)"},
        {4, "/a (why a), /b (why b), /c (why c) and 1 more"},
        {5, "/a (why a), /b (why b), /c (why c) and 2 more"},
    };
    // Each case passes the first n leftovers as a new vector.
    for (const auto& [n, text] : cases)
        EXPECT_EQ(setup::leftovers_text({left.begin(), left.begin() + std::ptrdiff_t(n)}), text) << n;
}

TEST(Install, CopiesCreatesBothShortcutsRegistersAndWritesTheMarker) {
    Sandbox box;
    const fs::path dir = box.root() / "Apps" / "Tolvan";
    const fs::path target = dir / "tolvan-launcher.exe";
    const auto run = install(box, dir);
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), with(install_steps, "installed " + target.string()));

    EXPECT_EQ(read_all(target), read_all(TOLVAN_TEST_LAUNCHER));
    // The copy must stay executable for its owner.
    EXPECT_TRUE((fs::status(target).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // No earlier copy existed, so nothing is kept aside as .old.
    EXPECT_FALSE(fs::exists(dir / "tolvan-launcher.old"));

    // Start menu first, then the desktop the shell names (its line end trimmed); the paths
    // travel only in the environment.
    const fs::path menu_lnk = box.start_menu() / "Tolvan.lnk";
    const fs::path desktop_lnk = box.shell_desktop() / "Tolvan.lnk";
    const auto shell = box.calls("powershell");
    // Three calls in order: the menu shortcut, the desktop query, then the desktop shortcut.
    ASSERT_EQ(shell.size(), 3u);
    EXPECT_EQ(shell[0].args, with(powershell_flags, shortcut_script));
    EXPECT_EQ(shell[0].env, (std::map<std::string, std::string>{{"TV_LNK", menu_lnk.string()},
                                                                {"TV_TARGET", target.string()}}));
    EXPECT_EQ(shell[1].args, with(powershell_flags, desktop_script));
    EXPECT_TRUE(shell[1].env.empty());
    EXPECT_EQ(shell[2].args, with(powershell_flags, shortcut_script));
    EXPECT_EQ(shell[2].env, (std::map<std::string, std::string>{{"TV_LNK", desktop_lnk.string()},
                                                                {"TV_TARGET", target.string()}}));
    // The sandbox's powershell records each shortcut as a file that holds its target.
    EXPECT_EQ(read_all(menu_lnk), "shortcut\ntarget=" + target.string() + "\n");
    EXPECT_EQ(read_all(desktop_lnk), "shortcut\ntarget=" + target.string() + "\n");

    // EstimatedSize is the launcher's size in KiB; the shift by 10 rounds down, the same way as
    // estimated_size_text.
    const std::string size = std::to_string(fs::file_size(target) >> 10);
    // Nine values in this exact order; the whole sequence of reg arguments is compared.
    std::vector<std::vector<std::string>> expected_reg = {
        reg_add("DisplayName", "REG_SZ", "Tolvan Launcher"),
        reg_add("DisplayVersion", "REG_SZ", "0.1.2"),
        reg_add("Publisher", "REG_SZ", "Tolvan"),
        reg_add("InstallLocation", "REG_SZ", dir.string()),
        reg_add("DisplayIcon", "REG_SZ", target.string()),
        reg_add("UninstallString", "REG_SZ", "\"" + target.string() + "\" --uninstall"),
        reg_add("NoModify", "REG_DWORD", "1"),
        reg_add("NoRepair", "REG_DWORD", "1"),
        reg_add("EstimatedSize", "REG_DWORD", size),
    };
    std::vector<std::vector<std::string>> reg_args;
    for (const auto& call : box.calls("reg")) reg_args.push_back(call.args);
    EXPECT_EQ(reg_args, expected_reg);
    EXPECT_EQ(box.registry().size(), 9u);
    // 12 = 3 powershell calls + 9 reg calls, so nothing else runs during an install.
    EXPECT_EQ(box.calls().size(), 12u);

    // The marker lists the menu shortcut, then the desktop one, in the order they were made.
    EXPECT_EQ(read_all(dir / "tolvan-install.txt"), menu_lnk.string() + "\n" + desktop_lnk.string() + "\n");
}

// Each case sets whether APPDATA and the shell's desktop answer exist, then checks which shortcuts
// result and how many powershell calls ran. "given folders" skips the desktop query, so 2 calls;
// "no APPDATA" drops the menu shortcut but still queries and makes the desktop one.
TEST(Install, ShortcutOptionsDecideWhereShortcutsGo) {
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool appdata;
        bool shell_desktop;
        std::vector<std::string> shortcuts;  // relative to the sandbox
        std::size_t powershell_calls;
    } cases[] = {
        {"no shortcuts", {"--no-start-menu", "--no-desktop"}, true, true, {}, 0},
        {"given folders", {"--menu-dir", "M", "--desktop-dir", "D"}, true, true, {"M", "D"}, 2},
        {"no APPDATA", {}, false, true, {"shell-desktop"}, 2},
        {"shell names no desktop", {"--no-start-menu"}, true, false, {"profile/Desktop"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        if (!c.appdata) box.set_env("APPDATA", std::nullopt);
        // With TV_STANDIN_DESKTOP unset the shell names no desktop, and the install falls back to
        // the profile's Desktop folder, as the last case expects.
        if (!c.shell_desktop) box.set_env("TV_STANDIN_DESKTOP", std::nullopt);
        std::vector<std::string> extra;
        for (const std::string& arg : c.extra)
            extra.push_back(arg.starts_with("--") ? arg : (box.root() / arg).string());
        const fs::path dir = box.root() / "Tolvan";
        const auto run = install(box, dir, extra);
        expect_quiet_success(run);
        EXPECT_EQ(lines_of(run.out), with(install_steps, "installed " + (dir / "tolvan-launcher.exe").string()));
        std::string marker;
        for (const std::string& folder : c.shortcuts) {
            const fs::path lnk = box.root() / folder / "Tolvan.lnk";
            EXPECT_TRUE(fs::is_regular_file(lnk)) << lnk;
            marker += lnk.string() + "\n";
        }
        // With no shortcuts the marker still exists but is empty.
        EXPECT_EQ(read_all(dir / "tolvan-install.txt"), marker);
        EXPECT_TRUE(fs::exists(dir / "tolvan-install.txt"));
        EXPECT_EQ(box.calls("powershell").size(), c.powershell_calls);
        // Registration doesn't depend on the shortcut options: nine adds every time.
        EXPECT_EQ(box.calls("reg").size(), 9u);
    }
}

TEST(Install, RelativeFoldersAreTakenFromTheWorkingFolderAndStoredWhole) {
    // Apps & features and the shortcuts start the launcher from other folders.
    Sandbox box;
    const fs::path base = fs::canonical(box.root());  // the program's working folder, as it sees it
    const fs::path target = base / "Apps" / "Tolvan" / "tolvan-launcher.exe";
    const fs::path menu_lnk = base / "M" / "Tolvan.lnk";
    const fs::path desktop_lnk = base / "D" / "Tolvan.lnk";
    // The folders are given relative; the launcher runs in the sandbox root, so they resolve
    // against base.
    const auto run = box.run({"--install", "--dir", "Apps/Tolvan", "--menu-dir", "M", "--desktop-dir", "./D"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out).back(), "installed " + target.string());
    const auto registry = box.registry();
    EXPECT_EQ(registry.at("InstallLocation"), (base / "Apps" / "Tolvan").string());
    EXPECT_EQ(registry.at("DisplayIcon"), target.string());
    EXPECT_EQ(registry.at("UninstallString"), "\"" + target.string() + "\" --uninstall");
    EXPECT_EQ(read_all(menu_lnk), "shortcut\ntarget=" + target.string() + "\n");
    const auto shell = box.calls("powershell");
    ASSERT_EQ(shell.size(), 2u);
    // TV_LNK keeps the "./": relative names are joined onto the working folder, not tidied.
    EXPECT_EQ(shell[1].env.at("TV_LNK"), (base / "./D" / "Tolvan.lnk").string());
    EXPECT_EQ(shell[1].env.at("TV_TARGET"), target.string());
    EXPECT_TRUE(fs::exists(desktop_lnk));
    // Every marker line must be absolute, because the uninstaller is started from other folders.
    const std::vector<std::string> marker = lines_of(read_all(target.parent_path() / "tolvan-install.txt"));
    ASSERT_EQ(marker.size(), 2u);
    EXPECT_EQ(marker[0], menu_lnk.string());
    for (const std::string& line : marker) EXPECT_TRUE(fs::path(line).is_absolute()) << line;
}

TEST(Install, DirWithoutValueMeansTheDefaultFolder) {
    Sandbox box;
    // --dir as the last word, with no value, falls back to default_install().
    const auto run = box.run({"--install", "--no-start-menu", "--no-desktop", "--dir"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out),
              with(install_steps, "installed " + (box.default_install() / "tolvan-launcher.exe").string()));
    EXPECT_TRUE(fs::exists(box.default_install() / "tolvan-install.txt"));
}

// Six failures at different points; each must leave nothing from the run behind and report on
// standard output with exit status 0.
TEST(Install, AFailingStepUndoesWhatTheRunMadeAndSaysSo) {
    struct Case {
        const char* name;
        const char* missing_program;
        const char* fail;
        std::size_t steps_before;
        std::string message;
        std::size_t reg_calls;  // the adds, then the delete that takes back those that went in
    } cases[] = {
        {"powershell missing", "powershell", nullptr, 2, "couldn't run PowerShell (No such file or directory)", 0},
        {"shortcut script fails", nullptr, "powershell:1", 2, "powershell stand-in was told to fail call 1", 0},
        {"desktop shortcut fails", nullptr, "powershell:3", 2, "powershell stand-in was told to fail call 3", 0},
        {"reg missing", "reg", nullptr, 3, "No such file or directory", 0},
        {"first value fails", nullptr, "reg:1", 3, "reg add failed", 1},
        {"fifth value fails", nullptr, "reg:5", 3, "reg add failed", 6},
    };
    // reg_calls example: a failure at the first value leaves nothing to take back, so 1 call and
    // no delete. At the fifth, five add calls ran (four succeeded), so 5 adds + 1 delete = 6.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        if (c.missing_program) box.remove_standin(c.missing_program);
        if (c.fail) box.set_env("TV_STANDIN_FAIL", c.fail);
        const fs::path dir = box.root() / "Apps" / "Tolvan";
        const auto run = install(box, dir);
        expect_quiet_success(run);
        // Only the steps reached are printed before the failure line: 2 when a shortcut fails, 3
        // when registering fails.
        EXPECT_EQ(lines_of(run.out), with(first(install_steps, c.steps_before),
                                          "install failed: " + c.message + "; nothing was left installed"));
        EXPECT_FALSE(fs::exists(box.root() / "Apps")) << "the folders it made go too";
        EXPECT_FALSE(fs::exists(box.start_menu() / "Tolvan.lnk"));
        // The Microsoft folder under roaming starts the Start Menu path; its absence shows the
        // folders made for the shortcut were removed as well.
        EXPECT_FALSE(fs::exists(box.roaming() / "Microsoft"));
        EXPECT_FALSE(fs::exists(box.shell_desktop()));
        EXPECT_TRUE(box.registry().empty());
        EXPECT_EQ(box.calls("reg").size(), c.reg_calls);
        // Only runs that got some value in end with a delete of the whole key.
        if (c.reg_calls > 1) {
            EXPECT_EQ(box.calls("reg").back().args, (std::vector<std::string>{"delete", key, "/f"}));
        }
    }
}

// A failed reinstall must restore the earlier state: marker, menu shortcut, launcher bytes and the
// nine registry values.
TEST(Install, AFailedReinstallKeepsTheEarlierInstallAndTakesBackOnlyItsOwnAdditions) {
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    ASSERT_EQ(install(box, dir, {"--no-desktop"}).status, 0);
    const std::string marker = read_all(dir / "tolvan-install.txt");
    const auto registered = box.registry();
    ASSERT_EQ(registered.size(), 9u);

    box.set_env("TV_STANDIN_FAIL", "reg:14");  // the fifth value of the second run
    const auto run = install(box, dir);
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out).back(), "install failed: reg add failed; what was installed before was kept");
    EXPECT_EQ(read_all(dir / "tolvan-install.txt"), marker);
    EXPECT_TRUE(fs::exists(box.start_menu() / "Tolvan.lnk")) << "the earlier install's shortcut was written over";
    EXPECT_FALSE(fs::exists(box.shell_desktop() / "Tolvan.lnk")) << "the new one goes";
    EXPECT_EQ(read_all(dir / "tolvan-launcher.exe"), read_all(TOLVAN_TEST_LAUNCHER));
    EXPECT_EQ(box.registry(), registered);
    // 14 = 9 calls from the first install + 5 adds of the second; no delete follows, since the key
    // held values before this run.
    EXPECT_EQ(box.calls("reg").size(), 14u) << "the earlier entry is not deleted";
}

TEST(Install, WhatTheUndoCannotTakeBackIsNamed) {
    Sandbox box;
    box.set_env("TV_STANDIN_FAIL", "reg:3 reg:4");  // the third value, then the delete that follows
    const fs::path dir = box.root() / "Tolvan";
    const auto run = install(box, dir, {"--no-start-menu", "--no-desktop"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out).back(), "install failed: reg add failed; left installed: " + key + " (reg delete failed)");
    // The two values set before the failing third stay, because the delete failed too; the folder
    // still goes.
    EXPECT_EQ(box.registry().size(), 2u);
    EXPECT_FALSE(fs::exists(dir));
}

// Each case holds one outside call open, kills the launcher while that call waits, then checks
// that the uninstaller can clear everything the marker names.
TEST(Install, KilledHalfWayLeavesNothingTheUninstallerCannotFindAndNoChildAtWork) {
    struct Case {
        const char* name;
        const char* held;       // the call the install is killed in
        std::size_t reg_values;  // written before it
    } cases[] = {
        {"making the desktop shortcut", "powershell:3", 0},
        {"writing the fifth registry value", "reg:5", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        box.set_env("TV_STANDIN_HOLD", c.held);
        const fs::path dir = box.root() / "Tolvan";
        auto launcher = box.start({"--install", "--dir", dir.string()});
        ASSERT_TRUE(launcher) << launcher.error();
        // held_call gives the pid of the held process once the install reaches that call; none
        // means it never got there.
        const std::optional<int> standin = box.held_call(c.held);
        ASSERT_TRUE(standin) << "the install never reached " << c.held;
        EXPECT_TRUE(process_running(*standin));
        // end_abruptly gives the status wait() must then report for the killed launcher.
        const int killed = test::end_abruptly(*launcher);
        EXPECT_EQ(launcher->wait(), killed);

        // Ended with the installer, so it makes nothing once let go.
        bool gone = false;
        // Polls up to 2000 × 10 ms = 20 s for the held process to end with the installer; the
        // assignment in the condition stops the loop as soon as it is gone.
        for (int i = 0; i < 2000 && !(gone = !process_running(*standin)); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The call is released before the assert, so a process that survived isn't left blocked
        // when the test fails.
        box.release_call(c.held);
        ASSERT_TRUE(gone) << "the stand-in outlived the installer";
        const fs::path menu_lnk = box.start_menu() / "Tolvan.lnk";
        const fs::path desktop_lnk = box.shell_desktop() / "Tolvan.lnk";
        EXPECT_TRUE(fs::exists(menu_lnk));
        EXPECT_EQ(box.registry().size(), c.reg_values);
        // The marker already names both shortcuts although the desktop one was never made: it is
        // written before the shortcuts, so a killed run leaves nothing unlisted.
        EXPECT_EQ(read_all(dir / "tolvan-install.txt"), menu_lnk.string() + "\n" + desktop_lnk.string() + "\n");

        // Run from the installed copy, which was in place before the kill.
        const auto removed = box.run({"--uninstall", "--silent"}, dir / "tolvan-launcher.exe");
        expect_quiet_success(removed);
        EXPECT_EQ(lines_of(removed.out), std::vector<std::string>{"removed"});
        EXPECT_FALSE(fs::exists(menu_lnk));
        EXPECT_FALSE(fs::exists(desktop_lnk));
        EXPECT_TRUE(box.registry().empty());
        ASSERT_TRUE(box.wait_for_delayed_removal());
        EXPECT_FALSE(fs::exists(dir));
    }
}

// Making the folder fails because part of the path is a file; the reason shown is the system's
// error text.
TEST(Install, FolderAndMarkerFailuresNameTheSystemError) {
    Sandbox box;
    write_all(box.root() / "file", "not a folder");
    const fs::path under_file = box.root() / "file" / "Tolvan";
    auto run = install(box, under_file);
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out),
              with(first(install_steps, 1), "install failed: couldn't make " + under_file.string() +
                                                " (Not a directory); nothing was left installed"));
    // Failing at the folder stops the run before any outside program is called.
    EXPECT_TRUE(box.calls().empty());

    // The marker is written before anything else goes into the folder.
    const fs::path dir = box.root() / "Tolvan";
    // A directory where the marker goes makes its write fail. The launcher copy is then never
    // made, which shows the marker comes first.
    fs::create_directories(dir / "tolvan-install.txt");
    run = install(box, dir);
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out),
              with(first(install_steps, 1), "install failed: Is a directory; nothing was left installed"));
    EXPECT_FALSE(fs::exists(dir / "tolvan-launcher.exe"));
    EXPECT_TRUE(box.calls().empty());
}

// The earlier .exe replaces the earlier .old, so only one previous copy is kept.
TEST(Install, OverAnEarlierInstallKeepsThePreviousCopyAsOld) {
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    write_all(dir / "tolvan-launcher.exe", "previous launcher");
    write_all(dir / "tolvan-launcher.old", "older launcher");
    const auto run = install(box, dir, {"--no-start-menu", "--no-desktop"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), with(install_steps, "installed " + (dir / "tolvan-launcher.exe").string()));
    EXPECT_EQ(read_all(dir / "tolvan-launcher.old"), "previous launcher");
    EXPECT_EQ(read_all(dir / "tolvan-launcher.exe"), read_all(TOLVAN_TEST_LAUNCHER));
}

TEST(Install, OnAFullDiskKeepsTheInstalledLauncherAndNamesTheLackOfRoom) {
    if (auto why = test::small_disk_unavailable()) GTEST_SKIP() << *why;
    Sandbox box;
    const fs::path disk = box.root() / "disk";
    const fs::path dir = disk / "Tolvan";
    const fs::path target = dir / "tolvan-launcher.exe";
    write_all(target, "previous launcher");
    write_all(dir / "tolvan-launcher.old", "older launcher");
    // Room for a part of the new launcher only.
    ASSERT_GT(fs::file_size(TOLVAN_TEST_LAUNCHER), 256u << 10);
    // on_small_disk builds a command line whose first word is the program to start; it is run the
    // same way as the read-only line.
    const auto line = test::on_small_disk(
        disk, 1 << 20, 256 << 10,
        {TOLVAN_TEST_LAUNCHER, "--install", "--dir", dir.string(), "--no-start-menu", "--no-desktop"});
    const auto run = box.run({line.begin() + 1, line.end()}, line.front());
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out),
              with(first(install_steps, 1),
                   "install failed: couldn't copy the launcher to " + target.string() +
                       " (No space left on device); what was installed before was kept"));
    // Compared whole, as a launcher cut short is too long to show.
    EXPECT_TRUE(read_all(target) == "previous launcher") << "the launcher's name holds something else";
    EXPECT_EQ(read_all(dir / "tolvan-launcher.old"), "older launcher");
    // The partial .new is removed on failure, while .exe and .old keep their earlier contents, so
    // a failed copy never touches the installed name.
    EXPECT_FALSE(fs::exists(dir / "tolvan-launcher.new")) << "the part that was copied stays behind";
    EXPECT_TRUE(box.calls().empty());
}

TEST(Install, EndedWhileCopyingLeavesTheInstalledLauncherWhole) {
    // The program may write files of 64 KiB only, so its copy of the launcher ends it half-way,
    // as a kill or a power cut would.
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    const fs::path target = dir / "tolvan-launcher.exe";
    write_all(target, "previous launcher");
    const auto command = test::limited_command({.cpu_seconds = std::nullopt, .memory_mib = std::nullopt,
                                                .file_bytes = 65536},
                                               TOLVAN_TEST_LAUNCHER, {"--install", "--dir", dir.string()});
    const auto run = box.run({command.begin() + 1, command.end()}, command.front());
    // 128 plus the signal number is the status for a process ended by a signal; here that signal
    // is the one for passing the file size limit, raised once a write goes past 65536 bytes.
    EXPECT_EQ(run.status, 128 + SIGXFSZ);
    // The installed name still holds the previous launcher, since only the side copy was being
    // written.
    EXPECT_TRUE(read_all(target) == "previous launcher") << "the launcher's name holds something else";

    // The next install takes the place of what that one left.
    const auto again = install(box, dir, {"--no-start-menu", "--no-desktop"});
    expect_quiet_success(again);
    EXPECT_EQ(lines_of(again.out).back(), "installed " + target.string());
    EXPECT_TRUE(read_all(target) == read_all(TOLVAN_TEST_LAUNCHER));
    // The leftover partial copy is replaced, and the previous launcher moves to .old as usual.
    EXPECT_EQ(read_all(dir / "tolvan-launcher.old"), "previous launcher");
    EXPECT_FALSE(fs::exists(dir / "tolvan-launcher.new"));
}

TEST(Install, InstalledCopyThatCannotBeMovedAsideIsInUse) {
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    // A non-empty folder named .old makes moving the .exe aside fail.
    write_all(dir / "tolvan-launcher.exe", "running launcher");
    // A folder in the way makes the move fail here the way a running executable does on Windows.
    write_all(dir / "tolvan-launcher.old" / "inside", "");
    const auto run = install(box, dir);
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out),
              with(first(install_steps, 1),
                   "install failed: the installed launcher is in use (Is a directory); close it and try again; "
                   "what was installed before was kept"));
    EXPECT_EQ(read_all(dir / "tolvan-launcher.exe"), "running launcher");
    // The run stopped after the first step, before any outside call.
    EXPECT_TRUE(box.calls().empty());
}

// The installed copy runs --install on its own folder, named through ".". The launcher must see
// that this is the same file and skip the copy, while shortcuts, registration and the marker are
// still redone.
TEST(Install, FromTheInstalledCopyItselfCopiesNothingAndRewritesTheRest) {
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    const fs::path target = dir / "tolvan-launcher.exe";
    ASSERT_EQ(lines_of(install(box, dir, {"--no-desktop"}).out).back(), "installed " + target.string());
    // The write time shows the file was left alone, not rewritten with the same bytes.
    const auto before = fs::last_write_time(target);
    // Removing the marker shows the second run writes it again.
    fs::remove(dir / "tolvan-install.txt");

    // The folder named with a detour, as a user might type it.
    const fs::path detour = box.root() / "Tolvan" / ".";
    const auto run = box.run({"--install", "--dir", detour.string(), "--no-desktop"}, target);
    expect_quiet_success(run);
    // The printed path keeps the folder as typed, "." included.
    EXPECT_EQ(lines_of(run.out), with(install_steps, "installed " + (detour / "tolvan-launcher.exe").string()));
    EXPECT_EQ(read_all(target), read_all(TOLVAN_TEST_LAUNCHER));
    EXPECT_EQ(fs::last_write_time(target), before);
    EXPECT_FALSE(fs::exists(dir / "tolvan-launcher.old"));
    // 18 = 9 adds from each of the two runs. The 2 powershell calls are one menu shortcut per run,
    // since --no-desktop skips the desktop query.
    EXPECT_EQ(box.calls("reg").size(), 18u);
    EXPECT_EQ(box.calls("powershell").size(), 2u);
    EXPECT_EQ(read_all(dir / "tolvan-install.txt"), (box.start_menu() / "Tolvan.lnk").string() + "\n");
}

TEST(InstallJob, ReportsFourStepsAndLeavesThePathInTheSlot) {
    Sandbox box;
    // The job runs in this process after box.apply(); `applied` is kept until the test ends.
    const auto applied = box.apply();
    setup::InstallProgress progress;
    // Before any work the progress reads "Starting" at 0 steps; afterwards it reads "Finishing" at
    // 4, one per install step.
    EXPECT_EQ(progress.read().status, "Starting");
    EXPECT_EQ(progress.read().steps, 0.0f);
    services::JobSlot<setup::InstallResult> slot;
    const fs::path dir = box.root() / "Tolvan";
    // With these options the job makes only the desktop shortcut, as the marker check at the end
    // shows.
    setup::install_job({dir, std::nullopt, std::nullopt, false, true}, progress, slot);
    // take_job_result gives nothing for an empty slot; the inner value holds either the installed
    // path or an error.
    auto result = services::take_job_result(slot);
    ASSERT_TRUE(result);
    ASSERT_TRUE(*result) << result->error();
    EXPECT_EQ(**result, dir / "tolvan-launcher.exe");
    EXPECT_EQ(progress.read().status, "Finishing");
    EXPECT_EQ(progress.read().steps, 4.0f);
    EXPECT_EQ(read_all(dir / "tolvan-install.txt"), (box.shell_desktop() / "Tolvan.lnk").string() + "\n");
}

// TV_STANDIN_PICK is the folder the sandbox's powershell answers with; when it is unset, or
// powershell is removed, the picker gives none.
TEST(FolderPicker, GivesTheChosenFolderOrNone) {
    Sandbox box;
    box.set_env("TV_STANDIN_PICK", "/chosen/Games");
    {
        const auto applied = box.apply();
        EXPECT_EQ(setup::pick_install_dir(), fs::path("/chosen/Games"));
    }
    box.set_env("TV_STANDIN_PICK", std::nullopt);
    {
        const auto applied = box.apply();
        EXPECT_EQ(setup::pick_install_dir(), std::nullopt);
    }
    box.remove_standin("powershell");
    const auto applied = box.apply();
    EXPECT_EQ(setup::pick_install_dir(), std::nullopt);
}

// Uninstalling from the installed copy deletes the shortcuts and the registry key at once. The
// folder is left to the cmd line, which keeps retrying until the launcher can be deleted. Data
// under home stays, since --remove-data isn't given.
TEST(Uninstall, InstalledCopyRemovesShortcutsEntryAndLaterItsFolder) {
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    ASSERT_EQ(install(box, dir).status, 0);
    ASSERT_TRUE(fs::exists(dir / "tolvan-install.txt"));
    write_all(box.home() / "launcher" / "accounts.json", "{}");

    const auto run = box.run({"--uninstall", "--silent"}, dir / "tolvan-launcher.exe");
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"removed"});
    EXPECT_FALSE(fs::exists(box.start_menu() / "Tolvan.lnk"));
    EXPECT_FALSE(fs::exists(box.shell_desktop() / "Tolvan.lnk"));
    EXPECT_TRUE(box.registry().empty());
    EXPECT_EQ(box.calls("reg").back().args, (std::vector<std::string>{"delete", key, "/f"}));

    // Waits for the delayed cmd run to finish before the folder is checked.
    ASSERT_TRUE(box.wait_for_delayed_removal());
    const auto cmd = box.calls("cmd");
    ASSERT_EQ(cmd.size(), 1u);
    EXPECT_EQ(cmd[0].args, (std::vector<std::string>{"/C", removal_line}));
    // The folder reaches cmd only through TV_DIR, never inside the command text.
    EXPECT_EQ(cmd[0].env, (std::map<std::string, std::string>{{"TV_DIR", dir.string()}}));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(box.home() / "launcher" / "accounts.json"));
}

// A folder name holding a byte that isn't valid text must reach the environment, the registry and
// the cmd removal unchanged.
TEST(Uninstall, FoldersWhoseNamesAreNotTextReachTheShellTheRegistryAndTheRemovalByteForByte) {
    Sandbox box;
    const fs::path odd = box.root() / "odd-\xff";
    box.set_env("LOCALAPPDATA", (odd / "local").string());
    box.set_env("APPDATA", (odd / "roaming").string());
    box.set_env("USERPROFILE", (odd / "profile").string());
    box.set_env("TV_STANDIN_DESKTOP", std::nullopt);  // the shell names no desktop: the profile's is used
    const fs::path dir = odd / "local" / "Programs" / "Tolvan";
    const fs::path target = dir / "tolvan-launcher.exe";

    // Plain --install takes its folder from LOCALAPPDATA.
    const auto run = box.run({"--install"});
    expect_quiet_success(run);
    // What is shown is text; what reaches the system is the path itself.
    const fs::path shown = box.root() / "odd-\xef\xbf\xbd" / "local" / "Programs" / "Tolvan" / "tolvan-launcher.exe";
    EXPECT_EQ(lines_of(run.out), with(install_steps, "installed " + shown.string()));
    EXPECT_EQ(read_all(target), read_all(TOLVAN_TEST_LAUNCHER));
    const std::string shortcut = "shortcut\ntarget=" + target.string() + "\n";
    EXPECT_EQ(read_all(odd / "roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Tolvan.lnk"), shortcut);
    EXPECT_EQ(read_all(odd / "profile" / "Desktop" / "Tolvan.lnk"), shortcut);
    const auto values = box.registry();
    EXPECT_EQ(values.at("InstallLocation"), dir.string());
    EXPECT_EQ(values.at("DisplayIcon"), target.string());
    EXPECT_EQ(values.at("UninstallString"), "\"" + target.string() + "\" --uninstall");

    // Run from elsewhere, so the folder is the default one of the environment.
    expect_quiet_success(box.run({"--uninstall", "--silent"}));
    ASSERT_TRUE(box.wait_for_delayed_removal());
    // The removal gets the same unchanged bytes of the folder.
    EXPECT_EQ(box.calls("cmd").at(0).env.at("TV_DIR"), dir.string());
    EXPECT_FALSE(fs::exists(dir));
}

TEST(Uninstall, TheFolderGoesOnceTheProgramInItHasEnded) {
    // The wizard stays open after an uninstall, and a running program's file can't be deleted:
    // here the installed copy is a program that runs until the test ends it.
    Sandbox box;
    ASSERT_EQ(install(box, box.default_install(), {"--no-start-menu", "--no-desktop"}).status, 0);
    const fs::path exe = box.default_install() / "tolvan-launcher.exe";
    fs::remove(exe);
    // A copy of sleep takes the launcher's name, so a running process holds that file.
    fs::copy_file(fs::canonical("/bin/sleep"), exe);
    auto running = platform::spawn(exe.string(), {"60"});
    ASSERT_TRUE(running) << running.error();

    expect_quiet_success(box.run({"--uninstall", "--silent"}));
    // The sandbox's cmd logs "held " when it is refused; up to 200 × 50 ms = 10 s is allowed for
    // the first refusal.
    const auto refused = [&] { return read_all(box.root() / "calls.log").find("held ") != std::string::npos; };
    for (int i = 0; i < 200 && !refused(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(refused());
    // Tried again rather than given up: the first refusal leaves everything in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_TRUE(fs::exists(box.default_install() / "tolvan-install.txt"));
    // No "done cmd" yet: the removal line is still retrying, not finished.
    EXPECT_EQ(read_all(box.root() / "calls.log").find("done cmd"), std::string::npos);

    // Once the program ends, the retry loop can delete the file and then the folder.
    test::end_abruptly(*running);
    ASSERT_TRUE(box.wait_for_delayed_removal());
    EXPECT_FALSE(fs::exists(box.default_install()));
}

// The marker is read loosely: CRLF and blank lines are skipped. Of its lines, only the regular
// file named Tolvan.lnk is deleted; a non-shortcut file, a folder with that name and the sandbox
// root all stay.
TEST(Uninstall, TrustsTheMarkerOnlyForShortcutsAndKeepsForeignFiles) {
    Sandbox box;
    const fs::path dir = box.root() / "Games";
    ASSERT_EQ(install(box, dir, {"--no-start-menu", "--no-desktop"}).status, 0);
    write_all(dir / "tolvan-launcher.old", "old");
    write_all(dir / "tolvan-launcher.new", "the part of a copy that was cut short");
    write_all(dir / "keep.txt", "the user's own file");
    const fs::path lnk = box.root() / "menu" / "Tolvan.lnk";
    const fs::path other = box.root() / "notes.txt";
    const fs::path lnk_folder = box.root() / "tree" / "Tolvan.lnk";
    write_all(lnk, "shortcut");
    write_all(other, "notes");
    write_all(lnk_folder / "inside.txt", "inside");
    write_all(dir / "tolvan-install.txt",
              lnk.string() + "\r\n\r\n" + other.string() + "\n\n" + lnk_folder.string() + "\n" + box.root().string());

    const auto run = box.run({"--uninstall", "--silent"}, dir / "tolvan-launcher.exe");
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"removed"});
    EXPECT_FALSE(fs::exists(lnk));
    EXPECT_EQ(read_all(other), "notes");
    EXPECT_EQ(read_all(lnk_folder / "inside.txt"), "inside");

    ASSERT_TRUE(box.wait_for_delayed_removal());
    EXPECT_EQ(read_all(dir / "keep.txt"), "the user's own file");
    // The four files the removal line names all go, while the user's keep.txt stays.
    for (const char* ours : {"tolvan-launcher.exe", "tolvan-launcher.old", "tolvan-launcher.new", "tolvan-install.txt"})
        EXPECT_FALSE(fs::exists(dir / ours)) << ours;
}

TEST(Uninstall, CopyOutsideAnInstallFolderUsesTheDefaultOneAndCanRemoveData) {
    // The default data folder is the launcher's own: it goes whole.
    Sandbox box;
    // With TOLVAN_HOME unset, the data folder is roaming/.tolvan.
    box.set_env("TOLVAN_HOME", std::nullopt);
    const fs::path data = box.roaming() / ".tolvan";
    ASSERT_EQ(install(box, box.default_install(), {"--no-desktop"}).status, 0);
    write_all(data / "launcher" / "accounts.json", "{}");
    write_all(data / "options.txt", "the game's");

    // The options here come in a different order from the other tests.
    const auto run = box.run({"--silent", "--remove-data", "--uninstall"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"removed"});
    EXPECT_FALSE(fs::exists(box.start_menu() / "Tolvan.lnk"));
    EXPECT_FALSE(fs::exists(data));
    // Only .tolvan goes, not the roaming folder above it.
    EXPECT_TRUE(fs::exists(box.roaming()));
    ASSERT_TRUE(box.wait_for_delayed_removal());
    EXPECT_FALSE(fs::exists(box.default_install()));
    // Run from outside an install folder, the launcher that ran is not removed.
    EXPECT_TRUE(fs::exists(TOLVAN_TEST_LAUNCHER));
}

TEST(Uninstall, RemovingDataFromAFolderTheUserNamedTakesOnlyTheLaunchersFiles) {
    // TOLVAN_HOME=. names the folder the user works in, here the sandbox's own.
    Sandbox box;
    box.set_env("TOLVAN_HOME", ".");
    const fs::path dir = box.root();
    // A 40-character object name inside a folder named after its first two characters.
    const std::string object = "ab" + std::string(38, '0');
    // Files the launcher owns: logs, launcher state, downloaded versions and assets, including
    // .part leftovers.
    const std::vector<std::string> ours = {
        "logs/launcher.log", "logs/launcher-previous.log", "launcher/accounts.json", "launcher/accounts.lock",
        "launcher/accounts.tmp", "launcher/account.json", "launcher/servers.json", "launcher/servers.json.sig",
        "launcher/news.json", "launcher/news.json.sig", "launcher/ascii.png",
        "launcher/updates/tolvan-launcher-2.0.exe",
        "launcher/skins/" + std::string(32, 'c') + "/skin.png", "launcher/skins/" + std::string(32, 'c') + "/model.txt",
        "versions/1.0/tolvan.exe", "versions/2.0/tolvan.part", "versions/1.8.9/1.8.9.jar", "assets/indexes/1.8.json",
        "assets/objects/ab/" + object, "assets/objects/ab/" + object + ".part", "assets/tolvan-built"};
    // Look-alikes in the same folders that must survive: other names, a save inside a version
    // folder, a jar not named after its version folder, and an object outside the two-character
    // layout.
    const std::vector<std::string> theirs = {
        "notes.txt", "logs/build.log", "launcher/readme.txt", "versions/1.0/saves/world.dat", "versions/1.0/1.8.9.jar",
        "assets/objects/icons/tolvan.png", "assets/style.css", "crash-reports/crash.txt"};
    for (const auto& name : ours) write_all(dir / name, "ours");
    for (const auto& name : theirs) write_all(dir / name, "theirs");

    const auto run = box.run({"--uninstall", "--silent", "--remove-data"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"removed"});
    for (const auto& name : ours) EXPECT_FALSE(fs::exists(dir / name)) << name;
    for (const auto& name : theirs) EXPECT_EQ(read_all(dir / name), "theirs") << name;
    // Folders the launcher's files leave empty go; the sandbox's own world stays.
    for (const char* emptied :
         {"launcher/updates", "launcher/skins", "versions/2.0", "versions/1.8.9", "assets/indexes"})
        EXPECT_FALSE(fs::exists(dir / emptied)) << emptied;
    // The sandbox's own files, inside the same root, are kept.
    EXPECT_TRUE(fs::exists(box.settings_file()));
    EXPECT_TRUE(fs::exists(box.bin() / "cmd"));
    ASSERT_TRUE(box.wait_for_delayed_removal());

    // A named folder that holds nothing else goes too.
    box.set_env("TOLVAN_HOME", box.home().string());
    write_all(box.home() / "launcher" / "accounts.json", "{}");
    expect_quiet_success(box.run({"--uninstall", "--silent", "--remove-data"}));
    EXPECT_FALSE(fs::exists(box.home()));
    EXPECT_TRUE(box.wait_for_delayed_removal());
}

TEST(Uninstall, DataThatCannotBeDeletedIsNamedWithItsReasonAndTheRestStillGoes) {
    // Skipped where a read-only bind mount can't be made.
    if (auto why = read_only_unavailable()) GTEST_SKIP() << *why;
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a data folder the user named" : "the default data folder");
        Sandbox box;
        if (!named) box.set_env("TOLVAN_HOME", std::nullopt);
        const fs::path data = named ? box.home() : box.roaming() / ".tolvan";
        const fs::path dir = box.root() / "Tolvan";
        ASSERT_EQ(install(box, dir, {"--no-desktop"}).status, 0);
        // This skin folder is made read-only by the wrapper, so deleting its file fails.
        const fs::path held = data / "launcher" / "skins" / std::string(32, 'c');
        write_all(held / "skin.png", "skin");
        write_all(data / "launcher" / "accounts.json", "{}");
        write_all(data / "versions" / "1.0" / "tolvan.exe", "game");

        // The uninstaller runs inside the read-only wrapper; the message names the one file it
        // couldn't delete and the system's reason.
        const auto line = with_read_only(held, {(dir / "tolvan-launcher.exe").string(), "--uninstall", "--silent",
                                                "--remove-data"});
        const auto run = box.run({line.begin() + 1, line.end()}, line.front());
        expect_quiet_success(run);
        EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"removed, but couldn't delete " +
                                                              (held / "skin.png").string() +
                                                              " (Read-only file system)"});
        EXPECT_TRUE(fs::exists(held / "skin.png"));
        EXPECT_FALSE(fs::exists(data / "launcher" / "accounts.json"));
        // The rest of the data still goes, as do the shortcut and the registry key.
        EXPECT_FALSE(fs::exists(data / "versions"));
        EXPECT_FALSE(fs::exists(box.start_menu() / "Tolvan.lnk"));
        EXPECT_TRUE(box.registry().empty());
        ASSERT_TRUE(box.wait_for_delayed_removal());
        EXPECT_FALSE(fs::exists(dir));
    }
}

TEST(Uninstall, NothingInstalledStillSucceeds) {
    Sandbox box;
    const auto run = box.run({"--uninstall", "--silent"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"removed"});
    // The key was never there, so the registry's "delete" failed; that changes nothing.
    EXPECT_EQ(box.calls("reg").size(), 1u);
    ASSERT_TRUE(box.wait_for_delayed_removal());
    // With nothing installed, the removal still targets the default install folder.
    EXPECT_EQ(box.calls("cmd")[0].env.at("TV_DIR"), box.default_install().string());
}

// Without cmd the delayed removal can't be started: the run reports the error, and the data stays
// even with --remove-data.
TEST(Uninstall, WithoutTheCommandProcessorFailsAndKeepsTheData) {
    Sandbox box;
    box.remove_standin("cmd");
    write_all(box.home() / "launcher" / "accounts.json", "{}");
    const auto run = box.run({"--uninstall", "--silent", "--remove-data"});
    expect_quiet_success(run);
    EXPECT_EQ(lines_of(run.out), std::vector<std::string>{"uninstall failed: No such file or directory"});
    EXPECT_TRUE(fs::exists(box.home() / "launcher" / "accounts.json"));
}
