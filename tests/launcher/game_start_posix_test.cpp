/*
 * Tests, on POSIX systems, starting the game from the play button. The fixture installs release
 * 1.0, marks its files as built and signs in, so the button plays. The started program runs a
 * script that a test writes under home() and records its command line in a file there. Tests poll
 * the Launcher view until the start has settled, then check the log lines from the start line on,
 * the button state, the saved accounts, the token renewals counted by the Microsoft peer and the
 * recorded command line. Some tests step the app's clock, and game_lines_read waits in real time
 * so output readers can keep up with ticks.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "launcher/game_build.hpp"
#include "launcher/game_start.hpp"
#include "launcher/play_state.hpp"
#include "launcher_fixture.hpp"
#include "peers/microsoft.hpp"
#include "platform/os.hpp"
#include "platform/protect.hpp"
#include "services/paths_log.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using launcher::Launcher;
using launcher::PlayButtonKind;
using Lines = std::vector<std::string>;
using Endpoint = peers::MicrosoftPeer::Endpoint;

namespace {

class GameStart : public test::LauncherTest {
protected:
    // Signed in with a game installed and built: the main button plays.
    ui::View<Launcher> ready(services::SavedAccount account = test::account_named("Alex")) {
        install_game("1.0");
        mark_game_files_built();
        Launcher l = signed_in(std::move(account));
        launcher::refresh_play_state(l, false);
        // A failing check here does not stop the test; the test goes on with whatever kind the
        // rule produced.
        EXPECT_EQ(l.play.kind, PlayButtonKind::play);
        return show(std::move(l));
    }

    // The doubled backslash writes the two characters backslash and n into the script. The real
    // newline ends each script command.
    void game_script(const std::string& script) { test::write_all(home() / "fake-game-script", script); }

    // The game's command line as it recorded it.
    std::string started_with() const { return test::read_all(home() / "fake-game-start"); }

    bool logged(const ui::View<Launcher>& view, const std::string& message) const {
        return std::ranges::count(messages(view.read()), message) > 0;
    }

    bool started_or_failed(const ui::View<Launcher>& view) const {
        // True once the launcher is no longer busy and has left "Starting...", whether the game is
        // running or the start failed.
        return !view.read().play.busy && view.read().play.label != "Starting...";
    }

    // The log from the start line on.
    static Lines from_start(const Launcher& l) {
        Lines all = messages(l);
        // If no start line was logged, find_if returns the end and the result is empty.
        auto first = std::ranges::find_if(all, [](const std::string& m) { return m.starts_with("[game] Starting"); });
        return Lines(first, all.end());
    }

    // The output readers run in real time while the test's clock jumps from tick to tick: waits,
    // without running a tick, until `count` game lines have been read (logged, or waiting to be
    // taken), so the tick that reports the exit is sure to have them as the rule promises.
    static bool game_lines_read(const ui::View<Launcher>& view, std::size_t count) {
        // 10,000 tries with 1 ms sleeps give the readers about ten seconds of real time.
        for (int i = 0; i < 10'000; ++i) {
            const Lines logged = from_start(view.read());
            // Lines after the two start lines are game output; for example, a tail of 4 lines
            // holds 2 game lines.
            const std::size_t game_lines = logged.size() > 2 ? logged.size() - 2 : 0;  // after the two start lines
            // Lines already read by the readers but not yet taken by a tick count too.
            if (game_lines + view.read().game.output.waiting() >= count) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static std::string crash_reports() { return (services::data_dir() / "crash-reports").string(); }
};

}  // namespace

TEST_F(GameStart, PlayStartsTheGameLogsItsLinesAndItsNormalExitATickLater) {
    game_script("out hello from the game\\n\nsleep 50\nerr a warning\\n\nexit 0\n");
    auto view = ready();
    ASSERT_TRUE(window().click("play"));
    EXPECT_TRUE(view.read().play.busy);
    EXPECT_EQ(view.read().play.label, "Starting...");
    EXPECT_EQ(view.read().play.status, "Starting Tolvan 1.0...");
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    EXPECT_EQ(view.read().play.label, "Playing...");
    EXPECT_EQ(view.read().play.status, "Tolvan is running");
    ASSERT_TRUE(view.read().game.process);
    const int pid = view.read().game.process->pid();
    // The account was saved and selected.
    EXPECT_EQ(services::current_account(), view.read().account);

    ASSERT_TRUE(wait_for([&] { return view.read().game.exit_code.has_value(); }));
    // ui::now() is the test clock, which the waits advance in ticks.
    const auto seen = ui::now();
    ASSERT_TRUE(game_lines_read(view, 2));
    ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
    // The exit is reported exactly 250 ms of test clock after the exit code was first seen.
    EXPECT_EQ(ui::now() - seen, 250ms);
    // The two pipes' lines interleave in the order their readers get the lock: either order.
    Lines log = from_start(view.read());
    // Puts the two output lines in a fixed order so either read order compares equal.
    if (log.size() > 3 && log[2] == "[game] a warning") std::swap(log[2], log[3]);
    EXPECT_EQ(log, (Lines{"[game] Starting Tolvan 1.0 for Alex", fmt::format("[game] Tolvan started (process {})", pid),
                          "[game] hello from the game", "[game] a warning", "[game] Tolvan exited normally"}));
    EXPECT_EQ(view.read().play.label, "Play");
    EXPECT_EQ(view.read().play.status, "Tolvan 1.0 is ready");
    EXPECT_FALSE(view.read().game.exit_code);
    // The token was good, so it went to the game as it was.
    EXPECT_NE(started_with().find(std::string("--accessToken\0token-Alex\0", 25)), std::string::npos);
}

TEST_F(GameStart, AnUnusualExitNamesItsCodeAndTheCrashReportsFolder) {
    game_script("exit 1\n");
    auto view = ready();
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view) && !view.read().game.process; }));
    EXPECT_EQ(from_start(view.read()).back(),
              "[error] Tolvan exited with exit code: 1; its crash report, if any, is in " + crash_reports());

    // A code with bit 31 set, as Windows reports a crash, is written in hexadecimal.
    game_script("exit 0\n");
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return view.read().game.exit_code.has_value(); }));
    // Replacing the seen exit code with this value makes the report below show it as 0xc0000005.
    view.update([](Launcher& l, ui::Context&) { l.game.exit_code = 3221225477u; });
    ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
    EXPECT_EQ(from_start(view.read()).back(),
              "[error] Tolvan exited with exit code: 0xc0000005; its crash report, if any, is in " + crash_reports());
}

TEST_F(GameStart, ADataFolderWhoseNameIsNotTextIsPlayedInAndShownAsText) {
    const std::filesystem::path odd = dir / "data-\xff";
    test::ScopedEnv home_env("TOLVAN_HOME", odd.string());
    test::write_all(odd / "fake-game-script", "exit 1\n");
    auto view = ready();
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view) && !view.read().game.process; }));
    // The log shows the folder in its text form, while the game gets the real bytes.
    const std::filesystem::path shown = dir / "data-\xef\xbf\xbd" / "crash-reports";
    EXPECT_EQ(from_start(view.read()).back(),
              "[error] Tolvan exited with exit code: 1; its crash report, if any, is in " + shown.string());
    const std::string start = test::read_all(odd / "fake-game-start");
    // 11 bytes: a NUL, the 9 characters of "--gameDir" and a NUL, followed by the raw folder path
    // and its closing NUL.
    EXPECT_NE(start.find(std::string("\0--gameDir\0", 11) + odd.string() + '\0'), std::string::npos) << start;
}

TEST_F(GameStart, ASecondClickWhileStartingOrPlayingChangesNothing) {
    game_script("sleep 300\n");
    auto view = ready();
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    // While the game runs the button is drawn disabled: no pointing hand over it.
    app->run_until_idle();
    // cursor() is empty for the disabled button.
    EXPECT_FALSE(window().find("play")->cursor());
    ASSERT_TRUE(window().click("play"));
    app->run_until_idle();
    EXPECT_EQ(view.read().play.label, "Playing...");
    ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
    EXPECT_EQ(std::ranges::count_if(messages(view.read()),
                                    [](const std::string& m) { return m.starts_with("[game] Starting"); }),
              1);
}

TEST_F(GameStart, EndingTokensAreRenewedFirstTheCurrentOnesAndTheOthers) {
    peers::MicrosoftPeer microsoft;
    const std::uint64_t now = platform::unix_now();
    // The current account ends in 59 s and the second in 10 s; both get refresh tokens the peer
    // accepts, while the third lasts an hour.
    services::SavedAccount current = test::account_named("Alex", 'a', now + 59);
    current.refresh = "RT-" + current.uuid;
    services::SavedAccount ending = test::account_named("Steve", 'b', now + 10);
    ending.refresh = "RT-" + ending.uuid;
    const services::SavedAccount fresh = test::account_named("Sam", 'c', now + 3600);
    // The fresh account is saved as selected; starting as Alex must switch the selection to Alex.
    services::save_accounts(fresh.uuid, {current, ending, fresh});
    game_script("exit 0\n");
    auto view = ready(current);
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    ASSERT_TRUE(logged(view, "[game] Starting Tolvan 1.0 for Alex"));
    // A renewal from the peer gives the token "GT-" followed by the account's uuid.
    EXPECT_EQ(view.read().account->token, "GT-" + current.uuid);

    const services::AccountStore store = services::load_accounts();
    EXPECT_EQ(store.selected, current.uuid);
    ASSERT_EQ(store.accounts.size(), 3u);
    EXPECT_EQ(store.accounts[0].token, "GT-" + current.uuid);
    EXPECT_EQ(store.accounts[1].token, "GT-" + ending.uuid);
    // The fresh account is saved exactly as it was, with no renewal.
    EXPECT_EQ(store.accounts[2], fresh);
    // One renewal each for the two ending accounts, none for the fresh one, none twice.
    EXPECT_EQ(microsoft.count(Endpoint::token), 2u);
    ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
    EXPECT_NE(started_with().find("GT-" + current.uuid), std::string::npos);
}

TEST_F(GameStart, ATokenThatEndsInAMinuteOrMoreIsNotRenewed) {
    peers::MicrosoftPeer microsoft;
    game_script("exit 0\n");
    auto view = ready(test::account_named("Alex", 'a', platform::unix_now() + 120));
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view) && !view.read().game.process; }));
    EXPECT_EQ(microsoft.count(Endpoint::token), 0u);
    // The saved account equals the one shown, with its expiry unchanged.
    EXPECT_EQ(services::current_account(), test::account_named("Alex", 'a', view.read().account->expires));
}

TEST_F(GameStart, AFailedRenewalStartsNoGameAndSaysWhyOnOneLine) {
    peers::MicrosoftPeer microsoft;
    // An expiry of 5 is long past, so a renewal is needed, and it fails.
    auto view = ready(test::account_named("Alex", 'a', 5));  // its refresh token is not one the peer knows
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    EXPECT_EQ(from_start(view.read()).back(),
              "[error] Couldn't start Tolvan: Your sign-in has expired. Please log in again.");
    EXPECT_EQ(view.read().play.status, "Couldn't start Tolvan (see the Tolvan Log)");
    EXPECT_EQ(view.read().play.label, "Play");
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::play);
    EXPECT_FALSE(std::filesystem::exists(home() / "fake-game-start"));
    // After the failed renewal no current account is saved.
    EXPECT_FALSE(services::current_account());  // nothing was saved
}

TEST_F(GameStart, ATokenThatCannotBeOpenedIsRenewedOrTheGameStaysUnstarted) {
    peers::MicrosoftPeer microsoft;
    const std::uint64_t later = platform::unix_now() + 3600;
    services::SavedAccount alex = test::account_named("Alex", 'a', later);
    alex.refresh = "RT-" + alex.uuid;
    services::save_accounts(alex.uuid, {alex});
    game_script("exit 0\n");

    // Only the game token damaged: the refresh token still opens, so the renewal plays.
    std::string text = test::read_all(services::accounts_file_path());
    // Nine is the length of "token":" in the saved text, so at points at the first character of
    // the token's value.
    const auto at = text.find(R"("token":")") + 9;
    // Swapping one character 20 places into the stored game token stops it from opening, while the
    // refresh token still opens.
    text[at + 20] = text[at + 20] == '0' ? '1' : '0';
    test::write_all(services::accounts_file_path(), text);
    auto view = ready(*services::current_account());
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view) && !view.read().game.process; }));
    EXPECT_EQ(microsoft.count(Endpoint::token), 1u);
    EXPECT_NE(started_with().find("GT-" + alex.uuid), std::string::npos);
}

TEST_F(GameStart, AnAccountWhoseKeyIsGoneMustSignInAgainBeforeTheGameStarts) {
    peers::MicrosoftPeer microsoft;
    // Saved with an empty selected uuid; removing the secret key then leaves stored tokens that
    // can no longer be opened.
    services::save_accounts("", {test::account_named("Alex", 'a', platform::unix_now() + 3600)});
    std::filesystem::remove(platform::secret_key_path());
    auto view = ready(*services::current_account());
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    EXPECT_EQ(from_start(view.read()).back(),
              "[error] Couldn't start Tolvan: Your sign-in has expired. Please log in again.");
    EXPECT_FALSE(std::filesystem::exists(home() / "fake-game-start"));
}

TEST_F(GameStart, AGameThatCannotStartIsReportedAndTheNextClickTriesAgain) {
    auto view = ready();
    // The executable is overwritten after ready(), so the play state still says play, but the
    // start fails.
    test::write_all(services::game_exe_path("1.0"), "not a program");
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    const std::string last = from_start(view.read()).back();
    EXPECT_TRUE(last.starts_with("[error] Couldn't start Tolvan: ")) << last;
    EXPECT_EQ(view.read().play.status, "Couldn't start Tolvan (see the Tolvan Log)");
    EXPECT_FALSE(view.read().game.process);
    ASSERT_TRUE(window().click("play"));
    // The label returns to "Starting...", which shows the second click starts a new attempt.
    EXPECT_EQ(view.read().play.label, "Starting...");
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
}

TEST_F(GameStart, LinesLeftOverFromAnEarlierGameAreLoggedByTheNextWatch) {
    auto view = ready();
    // Puts a line in the output buffer before any game runs; the next watch logs it right after
    // the two start lines.
    view.read().game.output.append("an old line");
    game_script("exit 0\n");
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view) && !view.read().game.process; }));
    const Lines lines = from_start(view.read());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "[game] an old line");
}

TEST_F(GameStart, ClosingTheWindowLeavesTheGameRunning) {
    game_script("sleep 400\n");
    auto view = ready();
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
    const int pid = view.read().game.process->pid();
    // Drops the view and removes the window, then advances the app clock one second; kill with
    // signal 0 succeeding shows the process still exists.
    view = {};
    window().remove();
    app->advance(1s);
    EXPECT_EQ(::kill(pid, 0), 0);
    // It ends on its own.
    platform::Child child(pid, -1, -1);
    // The test reaps the game itself and expects the script's exit code 0.
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(GameStart, AGameThatCanNoLongerBeAskedIsLetGoWithTheSystemsWords) {
    for (const bool exit_seen : {false, true}) {
        SCOPED_TRACE(exit_seen);
        game_script("sleep 300\n");
        auto view = ready();
        ASSERT_TRUE(window().click("play"));
        ASSERT_TRUE(wait_for([&] { return started_or_failed(view); }));
        // Someone else collects the game's exit, so the window's question about it fails.
        int status = 0;
        // The test reaps the child with waitpid, so the launcher's own wait on it fails with "No
        // child processes".
        ASSERT_EQ(::waitpid(view.read().game.process->pid(), &status, 0), view.read().game.process->pid());
        // On the second pass an exit code is set as if it had been seen, so an exit report follows
        // the lost-track line.
        if (exit_seen) view.update([](Launcher& l, ui::Context&) { l.game.exit_code = 7; });
        ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
        Lines tail = from_start(view.read());
        // Drops the two start lines, keeping only what followed.
        tail.erase(tail.begin(), tail.begin() + 2);
        Lines expected = {"[error] Lost track of the game: No child processes (os error 10)"};
        if (exit_seen)
            expected.push_back("[error] Tolvan exited with exit code: 7; its crash report, if any, is in " +
                               crash_reports());
        EXPECT_EQ(tail, expected);
        EXPECT_EQ(view.read().play.status, "Tolvan 1.0 is ready");
        // Removing the window and running until idle clears the app before the next pass opens a
        // new window.
        window().remove();
        app->run_until_idle();
    }
}
