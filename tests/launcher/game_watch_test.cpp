#include <gtest/gtest.h>

#include <sstream>

#include "launcher/game_start.hpp"
#include "launcher/log_writers.hpp"
#include "launcher/play_state.hpp"
#include "launcher/tabs.hpp"
#include "launcher_fixture.hpp"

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
};

}  // namespace

TEST_F(GameWatch, TheGamesLinesAreDrawnWhileItRuns) {
    // The game writes a line and then runs on for a while before it writes the next.
    test::write_all(home() / "fake-game-script", "out first line\\n\nsleep 3000\nout last line\\n\nexit 0\n");
    install_game("1.0");
    mark_game_files_built();
    Launcher l = signed_in();
    l.body.tab = LauncherTab::log;
    launcher::refresh_play_state(l, false);
    ASSERT_EQ(l.play.kind, PlayButtonKind::play);
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("play"));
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
    test::write_all(home() / "fake-game-script", fmt::format("outlines {} line\nexit 0\n", flood));
    install_game("1.0");
    mark_game_files_built();
    services::init_log_file();
    Launcher l = signed_in();
    l.body.tab = LauncherTab::log;
    launcher::refresh_play_state(l, false);
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return !view.read().play.busy && !view.read().game.process; }, 60s));

    std::vector<std::string> file;
    std::istringstream log(test::read_all(home() / "logs" / "launcher.log"));
    for (std::string line; std::getline(log, line);) file.push_back(line.substr(11));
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
