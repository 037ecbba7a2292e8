/*
 * These tests drive the commands that talk to the release server: --news, --check-updates,
 * --self-update and --update-game. They run against a local ReleaseServer whose address the
 * fixture writes into the sandbox's settings. Each test publishes, fails or alters documents on
 * that server, runs the launcher, and compares the printed lines. They also check what is left on
 * disk, including after failed downloads and on a nearly full disk.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "peers/release_server.hpp"
#include "setup/sandbox.hpp"
#include "support/small_disk.hpp"

using namespace tolvan;
using test::lines_of;
using test::read_all;
using test::write_all;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

class CliRelease : public ::testing::Test {
protected:
    // The setting is written before any run, so every command in these tests reaches this server.
    CliRelease() { box.setting("release_server", server.base_url()); }

    // Runs the program and checks what every console run must be: nothing on standard error and
    // exit status 0. Gives the printed lines.
    Lines run(const Lines& args, const fs::path& program = TOLVAN_TEST_LAUNCHER) {
        // The program is a parameter so a test can run a copied launcher, or the wrapper command
        // that on_small_disk builds.
        const auto run = box.run(args, program);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        return lines_of(run.out);
    }

    void install_game(const std::string& version) {
        // The file only has to exist for the version to count as installed.
        write_all(box.home() / "versions" / version / "tolvan.exe", "#!/bin/sh\n");
    }

    peers::ReleaseServer server;
    test::Sandbox box;
};

}  // namespace

TEST_F(CliRelease, NewsListsEachPostsDateAndTitle) {
    server.publish_signed("news.json", peers::news_json({{"2024-05-01", "Season two", "It is here."},
                                                          {"2024-04-01", "Hello", "First post."}}));
    // The post count comes first, then one line per post, with the date, two spaces and the title,
    // in the order published. Bodies are not printed.
    EXPECT_EQ(run({"--news"}), (Lines{"2 post(s)", "2024-05-01  Season two", "2024-04-01  Hello"}));
    // --version outranks --news, so no news is read.
    EXPECT_EQ(run({"--news", "--version"}), Lines{"Tolvan Launcher 0.1.2"});

    server.publish_signed("news.json", peers::news_json({}));
    EXPECT_EQ(run({"--news"}), Lines{"0 post(s)"});

    server.fail("news.json", peers::Fault::server_error);
    // A server error is reported with its HTTP status, and the run still exits cleanly.
    EXPECT_EQ(run({"--news"}), Lines{"could not read the news: couldn't reach the release server (http status: 500)"});
}

TEST_F(CliRelease, CheckUpdatesReportsTheLauncherAndTheGame) {
    // Only the versions matter here; nothing is downloaded.
    const auto component = [](const char* version) {
        return peers::ManifestComponent{version, fmt::format("files/{}.exe", version), std::string(64, 'a'), 10, ""};
    };
    const auto launcher_newer = component("0.2.0"), launcher_same = component("0.1.2");
    const auto game_10 = component("1.0"), game_11 = component("1.1");
    // The launcher line compares against the launcher's own 0.1.2, and a missing launcher entry
    // reads as up to date. The game line compares against the newest installed game. When nothing
    // is published but a game is installed, the game line shows that game as up to date.
    const struct {
        const char* name;
        std::optional<peers::ManifestComponent> launcher, game;
        const char* installed;
        Lines expected;
    } cases[] = {
        {"both new", launcher_newer, game_10, nullptr,
         {"launcher: 0.2.0 is available (this is 0.1.2)", "game: 1.0 is available (none installed)"}},
        {"game newer than installed", launcher_same, game_11, "1.0",
         {"launcher: up to date (0.1.2)", "game: 1.1 is available (installed: 1.0)"}},
        {"game as installed", std::nullopt, game_10, "1.0",
         {"launcher: up to date (0.1.2)", "game: up to date (1.0)"}},
        {"nothing published", std::nullopt, std::nullopt, nullptr,
         {"launcher: up to date (0.1.2)", "game: none published"}},
        {"installed, none published", std::nullopt, std::nullopt, "1.1",
         {"launcher: up to date (0.1.2)", "game: up to date (1.1)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The versions folder is cleared before each case so only that case's install is seen.
        fs::remove_all(box.home() / "versions");
        if (c.installed) install_game(c.installed);
        server.publish_manifest(c.launcher, c.game);
        EXPECT_EQ(run({"--check-updates"}), c.expected);
    }

    server.remove("manifest.json");
    // A missing manifest gets its own message naming the 404, unlike a server error.
    EXPECT_EQ(run({"--check-updates"}), Lines{"could not check: the release server has nothing published yet (404)"});
}

// The first two runs fill the cache with each document and its signature. Larger documents are
// then published, and both commands are run on a 1 MiB disk with only 16 KiB free.
TEST_F(CliRelease, SignedCachesThatCannotBeWrittenWholeKeepThePreviousPairs) {
    if (auto why = test::small_disk_unavailable()) GTEST_SKIP() << *why;
    server.publish_signed("servers.json", peers::servers_json({server.base_url()}));
    server.publish_signed("news.json", peers::news_json({{"2024-04-01", "Hello", "First post."}}));
    server.publish_manifest(std::nullopt, std::nullopt);
    const Lines checked = {"launcher: up to date (0.1.2)", "game: none published"};
    ASSERT_EQ(run({"--check-updates"}), checked);
    ASSERT_EQ(run({"--news"}), (Lines{"1 post(s)", "2024-04-01  Hello"}));
    const fs::path cache = box.home() / "launcher";
    const Lines names = {"servers.json", "servers.json.sig", "news.json", "news.json.sig"};
    std::map<std::string, std::string> before;
    for (const auto& name : names) before[name] = read_all(cache / name);

    // Documents of about 80 KB each, on a disk with 16 KiB left.
    server.publish_signed("servers.json", peers::servers_json(Lines(3000, server.base_url())));
    server.publish_signed("news.json", peers::news_json({{"2024-05-01", "Long read", std::string(80'000, 'x')}}));
    const auto on_full_disk = [&](const std::string& command) {
        // on_small_disk gives a command line whose first element is the program to start and whose
        // rest are its arguments.
        const auto line = test::on_small_disk(box.home(), 1 << 20, 16 << 10, {TOLVAN_TEST_LAUNCHER, command});
        return run({line.begin() + 1, line.end()}, line.front());
    };
    EXPECT_EQ(on_full_disk("--check-updates"), checked);
    // The new news is still printed even though it could not be cached.
    EXPECT_EQ(on_full_disk("--news"), (Lines{"1 post(s)", "2024-05-01  Long read"}));
    // Each document and its signature must both be unchanged, so a cached pair never mixes old and
    // new.
    for (const auto& name : names) EXPECT_TRUE(read_all(cache / name) == before[name]) << name << " was changed";
    for (const auto& entry : fs::directory_iterator(cache))
        EXPECT_NE(entry.path().extension(), ".part") << "a partial file stays behind: " << entry.path();
}

TEST_F(CliRelease, SelfUpdateStartsTheNewLauncherWhichPrintsItsVersion) {
    const fs::path exe = box.root() / "app" / "tolvan-launcher.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(TOLVAN_TEST_LAUNCHER, exe);
    // The new launcher is a script that prints a version only when given exactly --version.
    const std::string new_launcher = "#!/bin/sh\n[ \"$*\" = --version ] && echo 'Tolvan Launcher 0.2.0'\n";
    server.publish_manifest(server.publish_release("0.2.0", "launcher/0.2.0/tolvan-launcher.exe", new_launcher),
                            std::nullopt);

    // The new launcher writes to the same console while the old one prints its last line.
    Lines printed = run({"--self-update"}, exe);
    // The old and new launchers write concurrently, so the lines are sorted before comparing.
    std::ranges::sort(printed);
    EXPECT_EQ(printed, (Lines{"Tolvan Launcher 0.2.0", "updated 0.1.2 -> 0.2.0; started the new launcher"}));
    EXPECT_EQ(read_all(exe), new_launcher);
    // The replaced launcher is kept next to the new one as tolvan-launcher.old.
    EXPECT_EQ(read_all(exe.parent_path() / "tolvan-launcher.old"), read_all(TOLVAN_TEST_LAUNCHER));
}

TEST_F(CliRelease, SelfUpdateWithoutANewerLauncherOrAServerSaysSo) {
    // A published launcher with the same version 0.1.2, or none published at all, both give "up to
    // date". Only a server failure gives "update failed".
    server.publish_manifest(peers::ManifestComponent{"0.1.2", "l.exe", std::string(64, 'a'), 1, ""}, std::nullopt);
    EXPECT_EQ(run({"--self-update"}), Lines{"launcher is up to date (0.1.2)"});
    server.publish_manifest(std::nullopt, std::nullopt);
    EXPECT_EQ(run({"--self-update"}), Lines{"launcher is up to date (0.1.2)"});
    server.fail("manifest.json", peers::Fault::server_error);
    EXPECT_EQ(run({"--self-update"}), Lines{"update failed: couldn't reach the release server (http status: 500)"});
}

TEST_F(CliRelease, SelfUpdateWhoseDownloadFailsLeavesTheLauncherAlone) {
    const fs::path exe = box.root() / "app" / "tolvan-launcher.exe";
    fs::create_directories(exe.parent_path());
    fs::copy_file(TOLVAN_TEST_LAUNCHER, exe);
    server.publish_manifest(server.publish_release("0.2.0", "launcher.exe", "#!/bin/sh\n"), std::nullopt);
    // The manifest is served, but the launcher file itself fails to download.
    server.fail("launcher.exe", peers::Fault::server_error);
    const Lines printed = run({"--self-update"}, exe);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].starts_with("update failed: ")) << printed[0];
    EXPECT_EQ(read_all(exe), read_all(TOLVAN_TEST_LAUNCHER));
    EXPECT_FALSE(fs::exists(exe.parent_path() / "tolvan-launcher.old"));
}

TEST_F(CliRelease, UpdateGameDownloadsAnOfferedReleaseOnly) {
    const std::string game = "#!/bin/sh\necho the game\n";
    server.publish_manifest(std::nullopt, server.publish_release("1.0", "game/1.0/tolvan.exe", game));
    const fs::path target = box.home() / "versions" / "1.0" / "tolvan.exe";
    EXPECT_EQ(run({"--update-game"}), Lines{"installed " + target.string()});
    EXPECT_EQ(read_all(target), game);
    // --update-game installs only the game file and builds no assets.
    EXPECT_FALSE(fs::exists(box.home() / "assets"));

    // Run again, the installed 1.0 equals the offered release, so nothing is downloaded.
    EXPECT_EQ(run({"--update-game"}), Lines{"game is up to date"});
    server.fail("manifest.json", peers::Fault::server_error);
    EXPECT_EQ(run({"--update-game"}), Lines{"install failed: couldn't reach the release server (http status: 500)"});
}

TEST_F(CliRelease, UpdateGameWhoseFileDoesNotMatchInstallsNothing) {
    server.publish_manifest(std::nullopt, server.publish_release("1.0", "game/1.0/tolvan.exe", "#!/bin/sh\n"));
    // The file served differs from what the manifest announces, so the install must fail and leave
    // nothing behind.
    server.fail("game/1.0/tolvan.exe", peers::Fault::altered);
    const Lines printed = run({"--update-game"});
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].starts_with("install failed: ")) << printed[0];
    EXPECT_FALSE(fs::exists(box.home() / "versions" / "1.0" / "tolvan.exe"));
}

TEST_F(CliRelease, UpdateGameOnAFullDiskNamesTheLackOfRoom) {
    if (auto why = test::small_disk_unavailable()) GTEST_SKIP() << *why;
    server.publish_manifest(std::nullopt,
                            server.publish_release("1.0", "game/1.0/tolvan.exe", std::string(1 << 20, 'g')));
    // A 1 MiB game on a disk with 64 KiB free must fail with the system's message, leaving neither
    // the game nor its .part file behind.
    const auto line = test::on_small_disk(box.home(), 1 << 20, 64 << 10, {TOLVAN_TEST_LAUNCHER, "--update-game"});
    EXPECT_EQ(run({line.begin() + 1, line.end()}, line.front()), Lines{"install failed: No space left on device"});
    EXPECT_FALSE(fs::exists(box.home() / "versions" / "1.0" / "tolvan.exe"));
    EXPECT_FALSE(fs::exists(box.home() / "versions" / "1.0" / "tolvan.part"));
}
