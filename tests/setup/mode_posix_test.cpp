/*
 * Tests how the launcher reads its arguments and the place it was started from to choose a screen
 * word and an install mode. Each mode test builds a StartPlace by hand, changes one thing such as
 * a flag, TOLVAN_HOME, the executable path, a marker file or a build folder, and checks the mode
 * that results. The last test checks current_start_place against the real environment and the
 * running test program.
 */
#include <gtest/gtest.h>

#include "setup/installer.hpp"
#include "setup/mode.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using namespace tolvan::setup;
using test::TempDir;

namespace {

// A run from an ordinary folder: neither installed nor in a build tree, TOLVAN_HOME unset.
StartPlace downloaded(const TempDir& dir) {
    // Fields in order are executable, default install folder and whether TOLVAN_HOME is set. The
    // executable lies outside the default folder, so only arguments or the home flag can make this
    // anything but an installer run.
    return {dir / "Downloads" / "tolvan-launcher.exe", dir / "Programs" / "Tolvan", false};
}

std::vector<std::string> args_of(std::vector<std::string> rest) {
    // Puts a program name first so that each case lists only real arguments; the check after the
    // loop shows the first element is never read as an argument.
    rest.insert(rest.begin(), "tolvan-launcher.exe");
    return rest;
}

}  // namespace

TEST(ScreenWord, IsTheArgumentAfterTheFirstScreen) {
    struct Case {
        std::vector<std::string> args;
        std::string word;
        bool given;
    };
    // A bare trailing --screen falls back to "login" and is not given. An empty word still counts
    // as given, only the first --screen is used, the next word is taken even when it looks like a
    // flag, and its letter case is kept.
    const Case cases[] = {
        {{}, "login", false},
        {{"--portable"}, "login", false},
        {{"--screen"}, "login", false},
        {{"--screen", ""}, "", true},
        {{"--screen", "log", "--screen", "main"}, "log", true},
        {{"--portable", "--screen", "--uninstall"}, "--uninstall", true},
        {{"--screen", "Log"}, "Log", true},
    };
    for (const Case& c : cases) {
        const ScreenWord chosen = choose_screen_word(args_of(c.args));
        EXPECT_EQ(chosen.word, c.word) << testing::PrintToString(c.args);
        EXPECT_EQ(chosen.given, c.given) << testing::PrintToString(c.args);
    }
    // The program's own path is not an argument, whatever it is called.
    EXPECT_FALSE(choose_screen_word({"--screen", "main"}).given);
}

TEST(InstallModeChoice, FollowsTheFirstRuleThatHolds) {
    TempDir dir;
    const StartPlace plain = downloaded(dir);
    StartPlace home = plain;
    home.home_set = true;
    StartPlace lost = plain;
    lost.executable.reset();
    struct Case {
        std::vector<std::string> args;
        const StartPlace& place;
        InstallMode mode;
    };
    // --uninstall wins over --portable and over a --screen pair. Flags match only in exact
    // spelling, so "--Portable" and "portable" still give the installer. A set TOLVAN_HOME, or an
    // unknown executable with --portable, gives the launcher.
    const Case cases[] = {
        {{}, plain, InstallMode::installer},
        {{"--uninstall"}, plain, InstallMode::uninstaller},
        {{"--uninstall", "--portable"}, plain, InstallMode::uninstaller},
        {{"--screen", "main", "--uninstall"}, plain, InstallMode::uninstaller},
        {{"--portable"}, plain, InstallMode::launcher},
        {{"--screen"}, plain, InstallMode::launcher},
        {{"--screen", ""}, plain, InstallMode::launcher},
        {{"--Portable"}, plain, InstallMode::installer},
        {{"portable"}, plain, InstallMode::installer},
        {{}, home, InstallMode::launcher},
        {{"--uninstall"}, home, InstallMode::uninstaller},
        {{}, lost, InstallMode::installer},
        {{"--portable"}, lost, InstallMode::launcher},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_install_mode(args_of(c.args), c.place), c.mode) << testing::PrintToString(c.args);
}

TEST(InstallModeChoice, TheInstalledCopyIsTheLauncherHoweverItsPathIsWritten) {
    TempDir dir;
    const fs::path installed = dir / "Programs" / "Tolvan";
    fs::create_directories(installed);
    test::write_all(installed / "tolvan-launcher.exe", "launcher");
    StartPlace place = downloaded(dir);
    for (const fs::path& exe : {installed / "tolvan-launcher.exe", installed / "." / "tolvan-launcher.exe",
                                installed / ".." / "Tolvan" / "tolvan-launcher.exe"}) {
        // Spellings with "." or ".." must resolve to the same installed file.
        place.executable = exe;
        EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::launcher) << exe;
    }
    // The default folder as the environment spells it, in other letters.
    place.executable = installed / "tolvan-launcher.exe";
    // The default folder given in other letter case must still match the real folder.
    place.default_install_dir = dir / "PROGRAMS" / "tolvan";
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::launcher);
    // Restores the exact spelling so the link check below depends only on the link.
    place.default_install_dir = dir / "Programs" / "Tolvan";
    // A link to the installed copy resolves to it.
    fs::create_symlink(installed / "tolvan-launcher.exe", dir / "link.exe");
    place.executable = dir / "link.exe";
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::launcher);
    // Another name in the same folder is not the installed launcher.
    place.executable = installed / "setup.exe";
    // The match is on the whole file path: the right folder with another file name stays an
    // installer run.
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::installer);
}

TEST(InstallModeChoice, ACopyInstalledElsewhereIsKnownByItsInstallMarker) {
    TempDir dir;
    const fs::path chosen = dir / "Games" / "Tolvan";
    fs::create_directories(chosen);
    StartPlace place = downloaded(dir);
    place.executable = chosen / "tolvan-launcher.exe";
    // A folder other than the default is not known as installed until tolvan-install.txt lies
    // beside the executable; the marker may be empty.
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::installer);
    test::write_all(chosen / "tolvan-install.txt", "");
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::launcher);
    EXPECT_EQ(choose_install_mode(args_of({"--uninstall"}), place), InstallMode::uninstaller);
    // Even with the marker present, another file name in the folder is not the installed launcher.
    place.executable = chosen / "other.exe";
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::installer);
}

TEST(InstallModeChoice, BuildFoldersMakeADevelopmentRun) {
    struct Case {
        const char* path;
        bool development;
    };
    // A path part counts when it is exactly "target" or "deps", or joins "target" to other text
    // with a hyphen at either end. Case matters, so "Target", "targets", "targetx" and
    // "my-targets" do not count. The last part of the path counts too, as "/src/deps" shows.
    const Case cases[] = {
        {"/src/tolvan/target/debug/tolvan-launcher.exe", true},
        {"/src/tolvan/target/debug/deps/tolvan-launcher.exe", true},
        {"/src/target-x86/tolvan-launcher.exe", true},
        {"/src/cross-target/tolvan-launcher.exe", true},
        {"/src/deps", true},
        {"/src/Target/tolvan-launcher.exe", false},
        {"/src/targets/tolvan-launcher.exe", false},
        {"/src/target-/x.exe", true},
        {"/src/-target/x.exe", true},
        {"/src/targetx/x.exe", false},
        {"/src/my-targets/x.exe", false},
        {"/home/user/Downloads/tolvan-launcher.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(in_development_folder(c.path), c.development) << c.path;

    TempDir dir;
    StartPlace place = downloaded(dir);
    // The build folder need not exist; being under "target" alone makes a launcher run.
    place.executable = dir / "target" / "release" / "tolvan-launcher.exe";
    EXPECT_EQ(choose_install_mode(args_of({}), place), InstallMode::launcher);
}

TEST(InstallModeChoice, ThePlaceIsReadFromTheEnvironmentAndTheRunningProgram) {
    TempDir dir;
    {
        test::ScopedEnv local("LOCALAPPDATA", dir.path().string());
        test::ScopedEnv home("TOLVAN_HOME", "");
        const StartPlace place = current_start_place();
        EXPECT_EQ(place.default_install_dir, dir / "Programs" / "Tolvan");
        EXPECT_TRUE(place.home_set) << "an empty value still counts as set";
        ASSERT_TRUE(place.executable);
        // The executable is compared by file identity with the running test program.
        EXPECT_TRUE(fs::equivalent(*place.executable, "/proc/self/exe"));
    }
    // Unsetting the variable, unlike setting it empty, leaves home_set false.
    test::ScopedEnv home("TOLVAN_HOME", nullptr);
    EXPECT_FALSE(current_start_place().home_set);
}
