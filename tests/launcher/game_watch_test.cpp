#include <gtest/gtest.h>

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
    l.tab = LauncherTab::log;
    launcher::refresh_play_state(l, false);
    ASSERT_EQ(l.play_kind, PlayButtonKind::play);
    auto view = show(std::move(l));
    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(wait_for([&] { return drawn_in_log("[game] first line"); }));
    // Drawn by a watch tick while the game is still running, not by its end.
    EXPECT_TRUE(view.read().game);
    EXPECT_FALSE(view.read().exit_code);
    EXPECT_FALSE(has_line(view.read(), "[game] last line"));
    EXPECT_EQ(view.read().status, "Tolvan is running");

    ASSERT_TRUE(wait_for([&] { return !view.read().game; }));
    EXPECT_TRUE(drawn_in_log("[game] Tolvan exited normally"));
}
