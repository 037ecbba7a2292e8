/*
 * These tests run the launcher in a Sandbox and check the console side of its command line. They
 * cover which command wins when several are given, and which arguments fall through to the
 * windows. They also cover bytes that are not text, runs whose output is closed, and a build that
 * cannot get a thread. The last two tests call setup::run_cli directly and read its poll periods.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "setup/cli.hpp"
#include "setup/sandbox.hpp"
#include "support/refused_threads.hpp"

using namespace tolvan;
using test::lines_of;
using test::Sandbox;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Every console run, even one whose command fails, must report on standard output only and exit
// with status 0.
void expect_quiet_success(const test::LauncherRun& run) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

}  // namespace

TEST(Cli, VersionPrintsTheLaunchersOwnVersion) {
    Sandbox box;
    const auto run = box.run({"--version"});
    expect_quiet_success(run);
    EXPECT_EQ(run.out, "Tolvan Launcher 0.1.2\n");
}

TEST(Cli, TheFirstCommandOfTheTableWins) {
    // No peer answers here, so each command shows itself by its own failure line.
    Sandbox box;
    // Each row pairs arguments with the start of the expected last line. The command that wins is
    // the first in this order: --version, --news, --check-updates, --self-update, --build, --play,
    // --install, --uninstall with --silent, and --update-game. The order the arguments are given
    // in does not matter.
    const struct {
        Lines args;
        std::string last_line_start;
    } cases[] = {
        {{"--update-game", "--play", "--install", "--news", "--version"}, "Tolvan Launcher 0.1.2"},
        {{"--update-game", "--self-update", "--check-updates", "--news"}, "could not read the news: "},
        {{"--update-game", "--build", "--self-update", "--check-updates"}, "could not check: "},
        {{"--update-game", "--play", "--build", "--self-update"}, "update failed: "},
        {{"--update-game", "--install", "--play", "--build"}, "build failed: "},
        {{"--update-game", "--uninstall", "--silent", "--install", "--play"}, "needs a saved sign-in"},
        {{"--update-game", "--uninstall", "--silent", "--install", "--no-start-menu", "--no-desktop", "--dir", "x"},
         "installed "},
        {{"--update-game", "--silent", "--uninstall"}, "removed"},
        {{"--update-game"}, "install failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " ... " + c.args.back());
        const auto run = box.run(c.args);
        expect_quiet_success(run);
        ASSERT_FALSE(lines_of(run.out).empty());
        EXPECT_TRUE(lines_of(run.out).back().starts_with(c.last_line_start)) << run.out;
    }
    // Only the --silent --uninstall row succeeds in removing the install, and it does so through a
    // delayed removal. That is why exactly one call to cmd is expected.
    EXPECT_TRUE(box.wait_for_delayed_removal());
    EXPECT_EQ(box.calls("cmd").size(), 1u);
}

TEST(Cli, OptionsThatAreNoCommandLeaveItToTheWindows) {
    // With no display to show them on, the windows say so and the program ends.
    Sandbox box;
    // With all three variables unset, no window can be opened, so the windows report that on
    // standard error and exit.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) box.set_env(name, std::nullopt);
    // None of these is a command: --uninstall alone, --silent alone, --remove-data, and --Version,
    // because the match is case-sensitive.
    const Lines cases[] = {{}, {"--uninstall"}, {"--silent"}, {"--remove-data", "--dir", "x"}, {"--Version"}};
    for (const Lines& args : cases) {
        const auto run = box.run(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("Tolvan Launcher: no window can be opened (there is no display to show windows on)\n"),
                  std::string::npos)
            << run.err;
    }
    // Falling through to the windows must not start any outside program.
    EXPECT_TRUE(box.calls().empty());
}

TEST(Cli, ArgumentsThatAreNotTextAreReplacedNotFatal) {
    Sandbox box;
    // Invalid bytes are replaced rather than rejected, so --version is still recognised among
    // them.
    const auto run = box.run({"\xff\xfe", "--version", "--dir", "\xc3"});
    expect_quiet_success(run);
    EXPECT_EQ(run.out, "Tolvan Launcher 0.1.2\n");
    const auto install =
        box.run({"--install", "--no-start-menu", "--no-desktop", "--dir", (box.root() / "\xff").string()});
    expect_quiet_success(install);
    // The invalid byte in the folder name becomes U+FFFD, whose UTF-8 bytes are EF BF BD, and the
    // install lands in the folder with that name.
    const fs::path replaced = box.root() / "\xef\xbf\xbd" / "tolvan-launcher.exe";
    EXPECT_EQ(lines_of(install.out).back(), "installed " + replaced.string());
}

TEST(Cli, CommandsWhoseOutputGoesNowhereStillDoTheirWork) {
    Sandbox box;
    const fs::path dir = box.root() / "Tolvan";
    // With standard output closed, printing fails but the install still writes its marker file,
    // both shortcuts and one uninstall registry entry.
    const auto install = box.run_with_output_closed({"--install", "--dir", dir.string()});
    expect_quiet_success(install);
    EXPECT_TRUE(fs::exists(dir / "tolvan-install.txt"));
    EXPECT_TRUE(fs::exists(box.start_menu() / "Tolvan.lnk"));
    EXPECT_TRUE(fs::exists(box.shell_desktop() / "Tolvan.lnk"));
    EXPECT_EQ(box.registry().count("UninstallString"), 1u);

    expect_quiet_success(box.run_with_output_closed({"--version"}));

    // Run from the installed copy, the uninstall removes the shortcuts and the registry entries at
    // once, and the folder only after the delayed removal.
    const auto uninstall = box.run_with_output_closed({"--uninstall", "--silent"}, dir / "tolvan-launcher.exe");
    expect_quiet_success(uninstall);
    EXPECT_FALSE(fs::exists(box.start_menu() / "Tolvan.lnk"));
    EXPECT_TRUE(box.registry().empty());
    ASSERT_TRUE(box.wait_for_delayed_removal());
    EXPECT_FALSE(fs::exists(dir));
}

TEST(Cli, ABuildThatGetsNoThreadFailsWithTheSystemsMessage) {
    // While refused is alive, starting a thread fails. run_cli must still return true and print
    // the system's message as the build's failure.
    test::RefusedThreads refused;
    testing::internal::CaptureStdout();
    const bool done = setup::run_cli({"tolvan-launcher", "--build"});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done);
    EXPECT_EQ(out, "build failed: " + test::RefusedThreads::message() + "\n");
}

TEST(Cli, TheConsoleLooksAtARunningBuildAndARunningGameAtTheirOwnPace) {
    using namespace std::chrono_literals;
    // The build status and the game output are polled at different fixed periods.
    EXPECT_EQ(setup::build_poll_period, 300ms);
    EXPECT_EQ(setup::game_poll_period, 250ms);
}
