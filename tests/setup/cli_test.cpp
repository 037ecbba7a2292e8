#include <gtest/gtest.h>

#include "setup/sandbox.hpp"

using namespace tolvan;
using test::lines_of;
using test::Sandbox;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

void expect_quiet_success(const test::LauncherRun& run) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

const Lines not_a_command = {"Tolvan Launcher 0.1.2: the windows are not built yet"};

}  // namespace

TEST(Cli, VersionPrintsTheLaunchersOwnVersion) {
    Sandbox box;
    const auto run = box.run({"--version"});
    expect_quiet_success(run);
    EXPECT_EQ(run.out, "Tolvan Launcher 0.1.2\n");
}

TEST(Cli, TheFirstCommandOfTheTableWins) {
    Sandbox box;
    const struct {
        Lines args;
        std::string first_line;
    } cases[] = {
        {{"--install", "--version"}, "Tolvan Launcher 0.1.2"},
        {{"--uninstall", "--silent", "--install", "--no-start-menu", "--no-desktop", "--dir", "x"},
         "Copying the launcher..."},
    };
    for (const auto& c : cases) {
        const auto run = box.run(c.args);
        expect_quiet_success(run);
        ASSERT_FALSE(lines_of(run.out).empty());
        EXPECT_EQ(lines_of(run.out).front(), c.first_line);
    }
    EXPECT_TRUE(box.calls("cmd").empty());
}

TEST(Cli, OptionsThatAreNoCommandLeaveItToTheWindows) {
    Sandbox box;
    const Lines cases[] = {{}, {"--uninstall"}, {"--silent"}, {"--remove-data", "--dir", "x"}, {"--Version"}};
    for (const Lines& args : cases) {
        const auto run = box.run(args);
        expect_quiet_success(run);
        EXPECT_EQ(lines_of(run.out), not_a_command);
    }
    EXPECT_TRUE(box.calls().empty());
}

TEST(Cli, ArgumentsThatAreNotTextAreReplacedNotFatal) {
    Sandbox box;
    const auto run = box.run({"\xff\xfe", "--version", "--dir", "\xc3"});
    expect_quiet_success(run);
    EXPECT_EQ(run.out, "Tolvan Launcher 0.1.2\n");
    const auto install = box.run({"--install", "--no-start-menu", "--no-desktop", "--dir", (box.root() / "\xff").string()});
    expect_quiet_success(install);
    EXPECT_EQ(lines_of(install.out).back(), "installed " + (box.root() / "\xef\xbf\xbd").string() + "/tolvan-launcher.exe");
}
