#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "launcher/game_start.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/tabs.hpp"
#include "launcher_fixture.hpp"
#include "platform/path_text.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using launcher::Launcher;
using launcher::LauncherTab;
using launcher::PlayButtonKind;

namespace {

class GameWatch : public test::LauncherTest {
protected:
    // Whether the Log tab, as the window last drew it, has a row ending so.
    bool drawn_in_log(const std::string& ending) const {
        const ui::Element* log = window().find("log");
        if (!log) return false;
        for (const ui::Element& row : log->children().at(0).children())
            if (!row.children().empty() && row.children()[0].text().ends_with(ending)) return true;
        return false;
    }

    // Signed in as `account` on the Log tab, with a game installed that follows `script`: Play
    // clicked.
    ui::View<Launcher> play(const std::string& script, services::SavedAccount account = test::account_named("Alex")) {
        test::write_all(home() / "fake-game-script", script);
        install_game("1.0");
        mark_game_files_built();
        services::init_log_file();
        Launcher l = signed_in(std::move(account));
        l.body.tab = LauncherTab::log;
        launcher::refresh_play_state(l, false);
        EXPECT_EQ(l.play.kind, PlayButtonKind::play);
        auto view = show(std::move(l));
        EXPECT_TRUE(window().click("play"));
        return view;
    }

    // The log file's lines without their time stamps: "[tag] message".
    std::vector<std::string> file_messages() const {
        std::vector<std::string> lines;
        std::istringstream log(test::read_all(home() / "logs" / "launcher.log"));
        for (std::string line; std::getline(log, line);) lines.push_back(line.substr(11));
        return lines;
    }
};

}  // namespace

TEST_F(GameWatch, TheGamesLinesAreDrawnWhileItRuns) {
    // The game writes a line and then runs on for a while before it writes the next.
    auto view = play("out first line\\n\nsleep 3000\nout last line\\n\nexit 0\n");
    ASSERT_TRUE(wait_for([&] { return drawn_in_log("[game] first line"); }));
    // Drawn by a watch tick while the game is still running, not by its end.
    EXPECT_TRUE(view.read().game.process);
    EXPECT_FALSE(view.read().game.exit_code);
    EXPECT_FALSE(has_line(view.read(), "[game] last line"));
    EXPECT_EQ(view.read().play.status, "Tolvan is running");

    ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
    EXPECT_TRUE(drawn_in_log("[game] Tolvan exited normally"));
}

TEST_F(GameWatch, AFloodIsTakenABoundedShareATickAndTheGameIsAskedOnlyOnceItIsIn) {
    test::write_all(home() / "fake-game-script", "sleep 1000\nexit 0\n");
    install_game("1.0");
    mark_game_files_built();
    services::init_log_file();
    Launcher l = signed_in();
    launcher::refresh_play_state(l, false);
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return view.read().game.process && !view.read().play.busy; }));

    // Between two ticks of the watch, more lines arrive than one tick takes.
    constexpr std::size_t share = launcher::watch_tick_lines;
    const std::size_t flood = 2 * share + 5;
    for (std::size_t i = 1; i <= flood; ++i) view.read().game.output.append(fmt::format("line {}", i));
    const auto tick = [&] { return *view.update(launcher::on_game_watch_tick); };
    EXPECT_EQ(tick(), launcher::WatchNext::drain);
    EXPECT_EQ(view.read().game.output.waiting(), flood - share);
    EXPECT_EQ(tick(), launcher::WatchNext::drain);
    EXPECT_EQ(view.read().game.output.waiting(), 5u);
    // The last share is small: the game is asked again, and it still runs.
    EXPECT_EQ(tick(), launcher::WatchNext::wait);
    EXPECT_EQ(view.read().game.output.waiting(), 0u);
    EXPECT_TRUE(view.read().game.process);

    // Every line reached the file, in order, after the start lines.
    std::vector<std::string> game_lines;
    std::istringstream file(test::read_all(home() / "logs" / "launcher.log"));
    for (std::string line; std::getline(file, line);)
        if (line.find("] [game] line ") != std::string::npos) game_lines.push_back(line.substr(line.find("line ")));
    ASSERT_EQ(game_lines.size(), flood);
    for (std::size_t i = 0; i < flood; ++i) ASSERT_EQ(game_lines[i], fmt::format("line {}", i + 1));
    ASSERT_TRUE(wait_for([&] { return !view.read().game.process; }));
}

TEST_F(GameWatch, AGameThatFloodsItsOutputHasEveryLineLoggedBeforeItsExit) {
    constexpr int flood = 100'000;
    auto view = play(fmt::format("outlines {} line\nexit 0\n", flood));
    ASSERT_TRUE(wait_for([&] { return !view.read().play.busy && !view.read().game.process; }, 60s));

    const std::vector<std::string> file = file_messages();
    const auto first = std::ranges::find(file, "[game] line1");
    ASSERT_NE(first, file.end());
    ASSERT_EQ(file.end() - first, flood + 1);
    for (int i = 0; i < flood; ++i) ASSERT_EQ(first[i], fmt::format("[game] line{}", i + 1));
    EXPECT_EQ(file.back(), "[game] Tolvan exited normally");
    // The window keeps only what its Log tab shows, and shows the end.
    EXPECT_LE(view.read().log.lines.size(), 2 * launcher::log_lines_shown);
    EXPECT_TRUE(drawn_in_log("[game] Tolvan exited normally"));
    EXPECT_TRUE(drawn_in_log(fmt::format("[game] line{}", flood)));
}

TEST_F(GameWatch, ALineThatIsNotUtf8IsShownAndTheLinesAfterItStillCome) {
    // A folder under an accented user name printed in the system's code page, then a crash report
    // on the same stream.
    auto view = play("err C:\\\\Users\\\\Ren\\xe9e\\r\\n\nerr java.lang.Error: boom\\n\nerr \\tat game.Main\\n\nexit 1\n");
    // The readers run in real time while the test's clock jumps from tick to tick: the lines are
    // waited for before the watch may run again, so its last tick is sure to have them.
    for (int i = 0; i < 10'000 && view.read().game.output.waiting() < 3; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(view.read().game.output.waiting(), 3u);
    ASSERT_TRUE(wait_for([&] { return !view.read().play.busy && !view.read().game.process; }));

    const std::vector<std::string> game_lines = {"[game] C:\\Users\\Ren\uFFFDe", "[game] java.lang.Error: boom",
                                                 "[game] \tat game.Main"};
    const std::vector<std::string> file = file_messages();
    const auto first = std::ranges::find(file, game_lines[0]);
    ASSERT_NE(first, file.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 3), game_lines);
    EXPECT_TRUE(file.back().starts_with("[error] Tolvan exited with exit code: 1;")) << file.back();
    for (const std::string& line : game_lines) EXPECT_TRUE(drawn_in_log(line)) << line;
}

TEST_F(GameWatch, ANameTheGameWouldGetCutIsAStartFailureAndNothingStarts) {
    using namespace std::string_literals;
    auto view = play("out started\\n\nexit 0\n", test::account_named("Ste\0ve"s));
    ASSERT_TRUE(wait_for([&] { return !view.read().play.busy; }));
    const std::vector<std::string> logged = messages(view.read());
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[logged.size() - 2], "[game] Starting Tolvan 1.0 for Ste\u2400ve");
    EXPECT_EQ(logged.back(), "[error] Couldn't start Tolvan: couldn't start " +
                                 platform::path_to_utf8(services::game_exe_path("1.0")) +
                                 " (the player name holds a NUL character, which no program can be given)");
    EXPECT_EQ(view.read().play.status, "Couldn't start Tolvan (see the Tolvan Log)");
    EXPECT_FALSE(view.read().game.process);
    EXPECT_FALSE(std::filesystem::exists(home() / "fake-game-start"));
}
