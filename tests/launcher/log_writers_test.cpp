/*
 * Tests how a log line is stamped and where it goes: format_log_line builds "[hh:mm:ss] [tag]
 * message" from whole UTC seconds, and log_line, log_static and log_batch each add to the view's
 * line list and to launcher.log under the data folder. The fixture's show draws the launcher once.
 * Each test then changes the view inside update and reads back the list, the Log tab's rows and
 * the file. Every test that reads the file calls init_log_file before it writes the first line.
 */
#include <gtest/gtest.h>

#include "launcher/log_writers.hpp"
#include "launcher_fixture.hpp"
#include "services/sign_in.hpp"

using namespace tolvan;
using launcher::format_log_line;
using launcher::Launcher;

TEST(LogLines, CarryTheUtcTimeOfDayTheTagAndTheMessage) {
    struct Case {
        std::uint64_t seconds;
        const char* expected;
    };
    // Only the time of day is shown. 86400 + 3661 wraps past one whole day and leaves 1 h 1 min 1
    // s. 1700000000 leaves 80000 seconds after its last midnight, which is 22:13:20.
    for (const Case& c : {Case{0, "[00:00:00] [game] hi"}, Case{86399, "[23:59:59] [game] hi"},
                          Case{86400 + 3661, "[01:01:01] [game] hi"}, Case{1700000000, "[22:13:20] [game] hi"}}) {
        EXPECT_EQ(format_log_line(c.seconds, "game", "hi"), c.expected) << c.seconds;
    }
    // A clock set before 1970 counts as 0 seconds.
    const auto before_1970 = std::chrono::system_clock::time_point(std::chrono::hours(-30));
    EXPECT_EQ(format_log_line(services::whole_seconds(before_1970), "error", "x"), "[00:00:00] [error] x");
}

class LogWriters : public test::LauncherTest {};

TEST_F(LogWriters, ALineGoesToTheFileAndTheListAndAsksTheLogToFollowWithoutARedraw) {
    services::init_log_file();
    auto view = show(signed_in());  // on Home: the Log tab is not even shown
    // This is taken after the first draw, so any redraw that the writes cause would raise the
    // count.
    const auto frames = window().frames_drawn();
    view.update([](launcher::Launcher& l, ui::Context&) {
        launcher::log_line(l, "updates", "Looking for updates...");
        launcher::log_static(l, "error", "second");
    });
    app->run_until_idle();
    // Neither writer notifies the view, so no frame is drawn. The list still changed, and the
    // scroll is only marked to jump to the end on the next draw.
    EXPECT_EQ(window().frames_drawn(), frames);
    const auto& lines = view.read().log.lines;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("] [updates] Looking for updates...")) << lines[0];
    // A template of the same length shows that the stamp has a fixed width, with two digits for
    // each field.
    EXPECT_EQ(lines[0].size(), std::string("[00:00:00] [updates] Looking for updates...").size());
    EXPECT_TRUE(view.read().log.scroll.follow_end_pending());
    EXPECT_EQ(test::read_all(home() / "logs" / "launcher.log"), lines[0] + "\n" + lines[1] + "\n");
}

TEST_F(LogWriters, AnUnwritableLogFileStillLetsTheLineReachTheList) {
    std::filesystem::create_directories(home());
    // A plain file named logs takes the place of the folder the log file needs, so writing to the
    // file fails.
    test::write_all(home() / "logs", "a file where the folder should be");
    services::init_log_file();
    auto view = show(signed_in());
    view.update([](launcher::Launcher& l, ui::Context&) { launcher::log_static(l, "game", "still here"); });
    ASSERT_EQ(view.read().log.lines.size(), 1u);
    EXPECT_TRUE(view.read().log.lines[0].ends_with("[game] still here"));
}

TEST_F(LogWriters, ABatchIsOneStampedLineEachInTheFileAndOnlyTheShownOnesInTheList) {
    services::init_log_file();
    auto view = show(signed_in());
    std::vector<std::string> messages;
    for (int i = 1; i <= 5000; ++i) messages.push_back(fmt::format("line {}", i));
    view.update([&](launcher::Launcher& l, ui::Context&) {
        launcher::log_static(l, "game", "before");
        launcher::log_batch(l, "game", messages);
        launcher::log_batch(l, "game", {});
    });
    const auto& lines = view.read().log.lines;
    ASSERT_EQ(lines.size(), 1 + launcher::log_lines_shown);
    // Every line of one batch carries the same stamp, so the last line's stamp serves for all of
    // them.
    const std::string stamp = lines.back().substr(0, 11);  // "[hh:mm:ss] "
    EXPECT_EQ(lines[1], stamp + "[game] line 2001");
    EXPECT_EQ(lines.back(), stamp + "[game] line 5000");
    EXPECT_TRUE(view.read().log.scroll.follow_end_pending());

    // The file has every line, in order, each stamped as the list's are.
    const std::string file = test::read_all(home() / "logs" / "launcher.log");
    std::string expected = lines[0] + "\n";
    for (const std::string& m : messages) expected += stamp + "[game] " + m + "\n";
    EXPECT_EQ(file, expected);
}

TEST_F(LogWriters, TheListKeepsWhatTheLogTabShowsAndTheFileKeepsEverything) {
    services::init_log_file();
    Launcher l = signed_in();
    l.body.tab = launcher::LauncherTab::log;
    auto view = show(std::move(l));
    constexpr int count = 10'000;
    view.update([&](launcher::Launcher& v, ui::Context& cx) {
        for (int i = 1; i <= count; ++i) launcher::log_line(v, "game", fmt::format("line {}", i));
        cx.notify();
    });
    app->run_until_idle();
    const auto& lines = view.read().log.lines;
    // The list may grow past log_lines_shown before it is trimmed. So only a size from that count
    // up to twice it is required, with the newest line last.
    EXPECT_GE(lines.size(), launcher::log_lines_shown);
    EXPECT_LE(lines.size(), 2 * launcher::log_lines_shown);
    EXPECT_TRUE(lines.back().ends_with(fmt::format("[game] line {}", count)));
    // The tab shows the newest 3000 of them, the last at the bottom.
    const ui::Element& column = window().find("log")->children().at(0);
    EXPECT_TRUE(column.children().back().children().at(0).text().ends_with(fmt::format("[game] line {}", count)));

    const std::string file = test::read_all(home() / "logs" / "launcher.log");
    // The file is never trimmed: it holds one line per call, the first one included.
    EXPECT_EQ(std::ranges::count(file, '\n'), count);
    EXPECT_NE(file.find("] [game] line 1\n"), std::string::npos);
}

TEST_F(LogWriters, TextHoldingLineEndsOrTerminalControlsCannotForgeALine) {
    services::init_log_file();
    Launcher l = signed_in();
    l.body.tab = launcher::LauncherTab::log;
    auto view = show(std::move(l));
    // A player name from the profile service, and a line of the game's own output.
    const std::string name = "Steve\r\n[00:00:00] [error] forged\n";
    // The game line mixes an escape sequence, a carriage return and two Unicode line-breaking
    // characters, any of which could start a new row if written raw.
    const std::vector<std::string> game_lines = {"\x1b[2K\rcleared\u2028[00:00:00] [error] forged\u0085too"};
    view.update([&](Launcher& v, ui::Context& cx) {
        launcher::log_line(v, "game", fmt::format("Starting Tolvan 1.0 for {}", name));
        launcher::log_batch(v, "game", game_lines);
        cx.notify();
    });
    app->run_until_idle();
    const auto& lines = view.read().log.lines;
    ASSERT_EQ(lines.size(), 2u);
    // CR, LF and the escape byte become printable symbols, and the other line breaks become
    // U+FFFD. So each call stays one line in the list, in the file and in the Log tab.
    EXPECT_EQ(lines[0].substr(11), "[game] Starting Tolvan 1.0 for Steve\u240D\u240A[00:00:00] [error] forged\u240A");
    EXPECT_EQ(lines[1].substr(11), "[game] \u241B[2K\u240Dcleared\uFFFD[00:00:00] [error] forged\uFFFDtoo");
    // The file holds the same two lines and no others.
    EXPECT_EQ(test::read_all(home() / "logs" / "launcher.log"), lines[0] + "\n" + lines[1] + "\n");
    // Each is one row of the Log tab, drawn as it stands.
    const auto& rows = window().find("log")->children().at(0).children();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].children().at(0).text(), lines[0]);
    EXPECT_EQ(rows[1].children().at(0).text(), lines[1]);
}
