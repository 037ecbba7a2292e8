#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "peers/vendor.hpp"
#include "setup/sandbox.hpp"
#include "support/limited_run.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using test::lines_of;
using test::read_all;
using test::write_all;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

Lines run_quietly(const test::Sandbox& box, const Lines& args) {
    const auto run = box.run(args);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    return lines_of(run.out);
}

class CliBuild : public ::testing::Test {
protected:
    CliBuild() {
        // The peer points this process's settings at itself; the program gets them by file.
        for (const char* name : {"metadata_host", "asset_base"}) box.setting(name, test_settings::get(name));
    }

    // `--build`, run with less memory than a document the peer serves would take once read, and
    // what every console run must be: nothing on standard error and exit status 0. Its lines.
    Lines build_with_little_memory() {
        const test::Limits limits{.cpu_seconds = 120, .memory_mib = 320, .file_bytes = std::nullopt};
        for (const auto& [name, value] : test::limited_env(limits)) box.set_env(name, value);
        const auto command = test::limited_command(limits, TOLVAN_TEST_LAUNCHER, {"--build"});
        const auto run = box.run({command.begin() + 1, command.end()}, "/usr/bin/prlimit");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        return lines_of(run.out);
    }

    peers::VendorPeer vendor;
    test::Sandbox box;
};

}  // namespace

TEST_F(CliBuild, ShowsEveryTenthAssetCountThenBuilt) {
    // 79 objects come at once; the 80th half a second after it is asked for, and the 81st a second
    // and a half after the 80th was answered, whatever the machine's pace (fixed delays from each
    // request let the two end together on a loaded machine), so that the count rests at 79 and
    // then at 80 for several polls each.
    std::vector<std::string> hashes;
    for (int i = 0; i < 81; ++i)
        hashes.push_back(vendor.add_object(fmt::format("sounds/{}.ogg", i), fmt::format("object {}", i)));
    using Clock = std::chrono::steady_clock;
    Clock::time_point eightieth_answered;
    std::atomic<bool> eightieth{false};
    vendor.on_request(peers::VendorPeer::object_path(hashes[79]), [&] {
        std::this_thread::sleep_for(500ms);
        eightieth_answered = Clock::now();
        eightieth.store(true, std::memory_order_release);
    });
    vendor.on_request(peers::VendorPeer::object_path(hashes[80]), [&] {
        for (int i = 0; i < 30'000 && !eightieth.load(std::memory_order_acquire); ++i) std::this_thread::sleep_for(1ms);
        if (eightieth.load(std::memory_order_acquire)) std::this_thread::sleep_until(eightieth_answered + 1500ms);
    });

    const Lines printed = run_quietly(box, {"--build"});
    ASSERT_GE(printed.size(), 3u);
    EXPECT_EQ(printed.back(), "built");
    EXPECT_NE(std::ranges::find(printed, "Building: assets 80 of 81"), printed.end());
    // The line before "built" repeats the last status seen, whatever it was; all before it are
    // changes, and of the asset counts only those ending in 0.
    for (std::size_t i = 0; i + 2 < printed.size(); ++i) {
        const std::string& line = printed[i];
        EXPECT_TRUE(line.starts_with("Building: ")) << line;
        if (line.starts_with("Building: assets ")) {
            const std::string count = line.substr(17, line.find(' ', 17) - 17);
            EXPECT_EQ(count.back(), '0') << line;
        }
        if (i > 0) {
            EXPECT_NE(line, printed[i - 1]);
        }
    }
    EXPECT_TRUE(printed[printed.size() - 2].starts_with("Building: assets ")) << printed[printed.size() - 2];
    EXPECT_EQ(read_all(box.home() / "assets" / "tolvan-built"), "1.8");
}

TEST_F(CliBuild, AFailedBuildNamesItsCause) {
    vendor.add_fault(peers::VendorPeer::manifest_path, {peers::VendorFault::Kind::status, 500, {}, -1});
    const Lines printed = run_quietly(box, {"--build"});
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed.back().starts_with("build failed: ")) << printed.back();
    EXPECT_FALSE(fs::exists(box.home() / "assets" / "tolvan-built"));
}

TEST_F(CliBuild, RunningOutOfMemoryIsAFailedBuildNotACrash) {
    if (!test::failed_allocations_throw()) GTEST_SKIP() << "this build ends the program on a failed allocation";
    // A version list of 15 million numbers, 30 MB, takes a quarter of a gigabyte once read: more
    // than the program may have here.
    std::string list = "[";
    for (int i = 0; i < 15'000'000; ++i) list += "0,";
    list += "0]";
    vendor.serve_raw(peers::VendorPeer::manifest_path, std::move(list));
    EXPECT_EQ(build_with_little_memory(), (Lines{"Building: looking up Minecraft 1.8.9", "build failed: out of memory"}));
}

TEST_F(CliBuild, AVendorDocumentNestedWithoutEndIsRefusedAtOnce) {
    // 32 MiB of "[": gigabytes once read as a tree.
    vendor.serve_raw(peers::VendorPeer::manifest_path, std::string(32u << 20, '['));
    const Lines printed = build_with_little_memory();
    ASSERT_FALSE(printed.empty());
    // The refusal can come before the console's first look at the build's status, so the one
    // status it passes through is printed only when a look falls inside it.
    for (std::size_t i = 0; i + 1 < printed.size(); ++i) EXPECT_EQ(printed[i], "Building: looking up Minecraft 1.8.9");
    EXPECT_EQ(printed.back(), "build failed: Mojang's answer for " + vendor.url(peers::VendorPeer::manifest_path) +
                                  " is not valid (nesting deeper than 512 levels at line 1 column 513)");
}

namespace {

class CliPlay : public ::testing::Test {
protected:
    void save_account() {
        write_all(home / "launcher" / "accounts.json",
                  R"({"selected":"0123456789abcdef0123456789abcdef","accounts":[{"name":"Steve",)"
                  R"("uuid":"0123456789abcdef0123456789abcdef","token":"game-token","expires":1,"refresh":"r"}]})");
    }
    fs::path install_fake_game(const std::string& version) {
        const fs::path exe = home / "versions" / version / "tolvan.exe";
        fs::create_directories(exe.parent_path());
        fs::copy_file(fs::path(TOLVAN_TEST_PROGRAM_DIR) / "fake_game", exe);
        return exe;
    }
    void game_script(const std::string& script) { write_all(home / "fake-game-script", script); }

    test::Sandbox box;
    fs::path home = box.home();  // the data folder the program is given
};

}  // namespace

TEST_F(CliPlay, RelaysTheGamesLinesAndItsExit) {
    save_account();
    install_fake_game("1.0");
    install_fake_game("1.2");
    game_script("out hello from the game\\n\nsleep 150\nerr a warning\\n\nsleep 150\nout bye\\n\nexit 1\n");
    EXPECT_EQ(run_quietly(box, {"--play"}), (Lines{"[game] hello from the game", "[game] a warning", "[game] bye",
                                                   "game exited: exit code: 1"}));
    // The newest version ran, with the saved token as it was: the console renews nothing.
    const std::string start = read_all(box.home() / "fake-game-start");
    EXPECT_NE(start.find(std::string("--accessToken\0game-token\0", 25)), std::string::npos);
    EXPECT_EQ(start.substr(0, start.find('\0')), fs::canonical(box.home()).string());
}

TEST_F(CliPlay, ADataFolderWhoseNameIsNotTextReachesTheGameByteForByte) {
    home = box.root() / "home-\xff";
    box.set_env("TOLVAN_HOME", home.string());
    save_account();
    install_fake_game("0.2.0");
    game_script("out started\\n\nexit 0\n");
    EXPECT_EQ(run_quietly(box, {"--play"}), (Lines{"[game] started", "game exited: exit code: 0"}));
    const std::string start = read_all(home / "fake-game-start");
    EXPECT_EQ(start.substr(0, start.find('\0')), fs::canonical(home).string());
    std::string folders;
    for (const std::string& field : {std::string("--gameDir"), home.string(), std::string("--assetsDir"),
                                     (home / "assets").string()})
        folders += field + '\0';
    EXPECT_NE(start.find(folders), std::string::npos) << start;
}

TEST_F(CliPlay, EachOfTheGamesLinesIsPrintedAsOneLineAndNoneIsLost) {
    save_account();
    install_fake_game("1.0");
    // A line in another code page, then a crash report on the same stream; a line that would
    // clear the terminal's line and write another over it.
    game_script("err C:\\\\Users\\\\Ren\\xe9e\\n\nerr java.lang.Error: boom\\n\nerr \\tat game.Main\\n\n"
                "out ok\\x1b[2K\\rgame exited: exit code: 0\\n\nexit 1\n");
    const Lines printed = run_quietly(box, {"--play"});
    Lines from_stderr, from_stdout;
    for (const std::string& line : printed)
        (line.starts_with("[game] ok") ? from_stdout : from_stderr).push_back(line);
    EXPECT_EQ(from_stderr, (Lines{"[game] C:\\Users\\Ren\uFFFDe", "[game] java.lang.Error: boom", "[game] \tat game.Main",
                                  "game exited: exit code: 1"}));
    EXPECT_EQ(from_stdout, Lines{"[game] ok\u241B[2K\u240Dgame exited: exit code: 0"});
}

TEST_F(CliPlay, ANameTheGameWouldGetCutIsRefusedBeforeAnythingStarts) {
    write_all(home / "launcher" / "accounts.json",
              R"({"selected":"0123456789abcdef0123456789abcdef","accounts":[{"name":"Ste\u0000ve",)"
              R"("uuid":"0123456789abcdef0123456789abcdef","token":"game-token","expires":1,"refresh":"r"}]})");
    const fs::path exe = install_fake_game("1.0");
    game_script("out started\\n\nexit 0\n");
    EXPECT_EQ(run_quietly(box, {"--play"}),
              Lines{"could not start: couldn't start " + exe.string() +
                    " (the player name holds a NUL character, which no program can be given)"});
    EXPECT_FALSE(fs::exists(home / "fake-game-start"));
}

TEST_F(CliPlay, AGameEndedByASignalReportsItsCode) {
    save_account();
    install_fake_game("1.0");
    game_script("kill 9\n");
    EXPECT_EQ(run_quietly(box, {"--play"}), Lines{"game exited: exit code: 137"});
}

TEST_F(CliPlay, NeedsBothASignInAndAGame) {
    EXPECT_EQ(run_quietly(box, {"--play"}), Lines{"needs a saved sign-in and an installed game"});
    save_account();
    EXPECT_EQ(run_quietly(box, {"--play"}), Lines{"needs a saved sign-in and an installed game"});
    fs::remove(box.home() / "launcher" / "accounts.json");
    install_fake_game("1.0");
    EXPECT_EQ(run_quietly(box, {"--play"}), Lines{"needs a saved sign-in and an installed game"});
}

TEST_F(CliPlay, ATokenThatCannotBeOpenedHereIsNoSignIn) {
    // Sealed with a key this user doesn't have: the console renews nothing, so it must not play.
    const std::string sealed = "\u00A7aes256gcm:" + std::string(96, '7');
    write_all(box.home() / "launcher" / "accounts.json",
              R"({"selected":"0123456789abcdef0123456789abcdef","accounts":[{"name":"Steve",)"
              R"("uuid":"0123456789abcdef0123456789abcdef","token":")" +
                  sealed + R"(","expires":4000000000,"refresh":"r"}]})");
    install_fake_game("1.0");
    EXPECT_EQ(run_quietly(box, {"--play"}), Lines{"needs a saved sign-in and an installed game"});
    EXPECT_FALSE(fs::exists(box.home() / "fake-game-start"));
    EXPECT_NE(read_all(box.home() / "launcher" / "accounts.json").find(sealed), std::string::npos);
}

TEST_F(CliPlay, AGameThatCannotStartIsReported) {
    save_account();
    write_all(box.home() / "versions" / "1.0" / "tolvan.exe", "not a program");
    const Lines printed = run_quietly(box, {"--play"});
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_TRUE(printed[0].starts_with("could not start: ")) << printed[0];
}

TEST_F(CliPlay, AGameStartedWhileTheOutputGoesNowhereKeepsTheUsualSignals) {
    // The console survives a closed output; the game it starts must not inherit an ignored
    // SIGPIPE, which no program expects and a shell cannot undo.
    save_account();
    const fs::path exe = box.home() / "versions" / "1.0" / "tolvan.exe";
    write_all(exe, "#!/bin/sh\ngrep '^SigIgn:' /proc/self/status >\"$PWD/ignored\"\n");
    fs::permissions(exe, fs::perms::owner_all);
    const auto run = box.run_with_output_closed({"--play"});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    const std::string ignored = read_all(box.home() / "ignored");
    ASSERT_TRUE(ignored.starts_with("SigIgn:")) << ignored;
    const unsigned long mask = std::stoul(ignored.substr(7), nullptr, 16);
    EXPECT_EQ(mask & (1ul << (SIGPIPE - 1)), 0u) << ignored;
}
