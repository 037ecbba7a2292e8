/*
 * Tests for the launcher's body. Free functions format news dates and split news text into trimmed
 * lines and link segments, and the Home and Tolvan Log tabs are drawn in a window. The Tabs
 * fixture shows a Launcher state and reads back bounds, text runs and colours. Its log helpers
 * look only at the rows that exist under the first child of the "log" element, not at every log
 * line. Scrolling goes through the mouse wheel, with the wanted offset turned into a delta from
 * the view's current scroll offset.
 */
#include <gtest/gtest.h>

#include "launcher/log_writers.hpp"
#include "launcher/tabs.hpp"
#include "launcher_fixture.hpp"
#include "platform/text.hpp"
#include "render/display.hpp"
#include "ui/text_engine.hpp"

using namespace tolvan;
using launcher::Launcher;
using launcher::LauncherTab;
using launcher::NewsSegment;
using Segments = std::vector<NewsSegment>;

TEST(NewsDates, AreWrittenOutOnlyWhenTheyHaveTheExpectedShape) {
    struct Case {
        const char* date;
        const char* shown;
    };
    // Accepted dates are year-month-day with surrounding blanks trimmed, and the month and day may
    // carry a '+' sign or leading zeros. Month 13, a two-digit year, day 0 or 32, a missing part,
    // a trailing letter, a negative month, an overflowing day and an empty string all come back
    // unchanged.
    for (const Case& c : {Case{"2026-12-05", "5 Dec 2026"}, Case{" 2026-12-05\t", "5 Dec 2026"},
                          Case{"2026-+1-+31", "31 Jan 2026"}, Case{"2026-012-0005", "5 Dec 2026"},
                          Case{"2026-13-05", "2026-13-05"}, Case{"26-12-05", "26-12-05"},
                          Case{"2026-12-00", "2026-12-00"}, Case{"2026-12", "2026-12"},
                          Case{"2026-12-32", "2026-12-32"}, Case{"2026-12-5x", "2026-12-5x"},
                          Case{"2026--1-05", "2026--1-05"}, Case{"2026-1-99999999999", "2026-1-99999999999"},
                          Case{"", ""}}) {
        EXPECT_EQ(launcher::news_date_text(c.date), c.shown) << c.date;
    }
}

TEST(NewsText, LinesAreSplitAtLineFeedsAndTrimmed) {
    using Lines = std::vector<std::string>;
    // A CRLF loses its '\r' to the trimming, and a trailing line feed adds no empty line. An empty
    // line between two others is kept, and empty input gives no lines.
    EXPECT_EQ(launcher::trimmed_lines("  a \r\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(launcher::trimmed_lines("a\n\n c"), (Lines{"a", "", "c"}));
    EXPECT_EQ(launcher::trimmed_lines(""), Lines{});
}

TEST(NewsText, LinksAreFoundInBothForms) {
    struct Case {
        const char* text;
        Segments segments;
    };
    const Case cases[] = {
        {"See [the notes](https://t.example/n) now", {{"See ", ""}, {"the notes", "https://t.example/n"}, {" now", ""}}},
        {"[ftp](ftp://t.example/f) stays", {{"[ftp](ftp://t.example/f) stays", ""}}},
        {"[a [b](http://t.example/b)", {{"[a ", ""}, {"b", "http://t.example/b"}}},
        {"(at https://t.example/x).", {{"(at ", ""}, {"https://t.example/x", "https://t.example/x"}, {").", ""}}},
        {"https://t.example/a,b,!", {{"https://t.example/a,b", "https://t.example/a,b"}, {",!", ""}}},
        {"[unclosed](https://t.example", {{"[unclosed](", ""}, {"https://t.example", "https://t.example"}}},
        {"http:// alone", {{"http://", "http://"}, {" alone", ""}}},
        {"no links at all", {{"no links at all", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher::news_segments(c.text), c.segments) << c.text;
}

namespace {

// Fixture for the body tabs and the log list. Its helpers assume the log element's first child
// holds one child per row that exists.
class Tabs : public test::LauncherTest {
protected:
    // The words of the element, one per text run.
    static std::vector<std::string> words(const ui::Element& e) {
        std::vector<std::string> out;
        // Same pre-order walk as a flat list: an element's own run comes before its children's
        // runs.
        if (e.kind() == ui::Element::Kind::Text) out.push_back(e.text());
        for (const ui::Element& c : e.children())
            for (std::string& w : words(c)) out.push_back(std::move(w));
        return out;
    }
    // The log's text rows that are made, with their text runs, top first.
    std::vector<std::pair<std::string, const ui::Element*>> shown_rows() const {
        std::vector<std::pair<std::string, const ui::Element*>> rows;
        // A row with no children is skipped. Each pair holds the text of the row's first run and
        // that run.
        for (const ui::Element& row : window().find("log")->children().at(0).children())
            if (!row.children().empty()) rows.emplace_back(row.children()[0].text(), &row.children()[0]);
        return rows;
    }
    const ui::Element* shown_row(std::string_view text) const {
        // Returns the row itself rather than its first run. The result is null when no existing
        // row starts with that text.
        for (const ui::Element& row : window().find("log")->children().at(0).children())
            if (!row.children().empty() && row.children()[0].text() == text) return &row;
        return nullptr;
    }
    // Whether the row is drawn inside the box.
    bool window_shows_row_between(std::string_view text, const ui::Bounds& box) const {
        const ui::Element* row = shown_row(text);
        if (!row) return false;
        const ui::Bounds& b = row->result().bounds;
        // True only when both the row's top and its bottom lie within the box.
        return b.y >= box.y && b.y + b.height <= box.y + box.height;
    }
    void scroll_log_to(float offset) {
        // The wheel delta is the target minus the current offset, so the scroll lands on the
        // target unless its limits stop it, as with scroll_log_to(1e6f).
        window().wheel(window().bounds_of("log")->center(), offset - view_of(window()).read().log.scroll.offset());
        app->run_until_idle();
    }
    // The news column's posts.
    const std::vector<ui::Element>& posts() const { return window().find("notes")->children().at(0).children(); }
};

}  // namespace

TEST_F(Tabs, TheBodyIsLaidOutFromTheWindowSize) {
    struct Case {
        ui::Size size;
        ui::Bounds content;  // the panel's inner area
        float news_width, column_width, player_left, frame_height;
    };
    // At 882 by 536 the panel's inner area is 868 by 439 from (7, 35). News takes 578 with a 550
    // column and a 290-tall frame. At 420 by 300 the same rules give 116 and 88 and a 134-tall
    // frame, with the column 28 narrower than its area in both.
    for (const Case& c : {Case{{882, 536}, {7, 35, 868, 439}, 578, 550, 578, 290},
                          Case{{420, 300}, {7, 35, 406, 203}, 116, 88, 116, 134}}) {
        Launcher l = signed_in();
        l.body.posts = {{"2026-12-05", "Title", "Body"}};
        auto view = show(std::move(l), c.size);
        const ui::Bounds notes = *window().bounds_of("notes");
        EXPECT_EQ(notes, (ui::Bounds{c.content.x, c.content.y, c.news_width, c.content.height}));
        EXPECT_FLOAT_EQ(window().find("notes")->children().at(0).result().bounds.width, c.column_width);
        const ui::Bounds player = *window().bounds_of("player");
        EXPECT_FLOAT_EQ(player.x - c.content.x, c.player_left);
        // The player panel runs from the end of the news area to the right edge of the inner area.
        EXPECT_FLOAT_EQ(player.x + player.width, c.content.x + c.content.width);
        EXPECT_EQ(launcher::skin_frame_size(c.size), (ui::Size{240, c.frame_height}));
        // Tab bounds do not follow the size: the selected Home tab is 30 tall from y 4, and the
        // other tab 28 tall from y 6.
        EXPECT_EQ(window().bounds_of("Home"), (ui::Bounds{6, 4, 80, 30}));
        EXPECT_EQ(window().bounds_of("Tolvan Log"), (ui::Bounds{92, 6, 104, 28}));
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(Tabs, TheFigureAndItsNameLabelAreCentredInThePanel) {
    Launcher l = signed_in(test::account_named("Alex"));
    l.preview.skin_frame = render::to_render_image(platform::RgbaImage(240, 290));
    show(std::move(l));
    const ui::Element& player = *window().find("player");
    const ui::Bounds panel = player.result().bounds;
    ASSERT_EQ(player.children().size(), 2u);
    // Without a name tag image, the name is a 24-pixel label: its row at 58.5, the frame at 90.5.
    EXPECT_FLOAT_EQ(player.children()[0].result().bounds.y - panel.y, 58.5f);
    const ui::Bounds frame = player.children()[1].result().bounds;
    // The frame keeps the image's own 240 by 290 size.
    EXPECT_EQ(frame, (ui::Bounds{panel.x + 1 + 24.5f, panel.y + 90.5f, 240, 290}));
    EXPECT_EQ(words(player.children()[0]), std::vector<std::string>{"Alex"});
}

TEST_F(Tabs, ANewFrameOfTheFigurePaintsOnlyThePlayerPanel) {
    // Builds a 240 by 290 image whose block from (60, 40) to (179, 249) changes with phase, some
    // pixels partly transparent, so each phase differs from the last.
    auto frame = [](std::uint8_t phase) {
        platform::RgbaImage image(240, 290);
        for (std::uint32_t y = 40; y < 250; ++y)
            for (std::uint32_t x = 60; x < 180; ++x) {
                std::uint8_t* p = image.at(x, y);
                p[0] = std::uint8_t(x * 3 + phase);
                p[1] = std::uint8_t(y + phase);
                p[2] = 90;
                p[3] = (x + phase) % 5 ? 255 : 100;
            }
        return render::to_render_image(std::move(image));
    };
    Launcher l = signed_in(test::account_named("Alex"));
    l.preview.skin_frame = frame(0);
    auto view = show(std::move(l));
    ui::Window& w = window();
    const ui::Bounds player = *w.bounds_of("player");
    for (std::uint8_t phase = 1; phase <= 3; ++phase) {
        view.update([&](Launcher& v, ui::Context& cx) {
            v.preview.skin_frame = frame(phase);
            cx.notify();
        });
        app->run_until_idle();
        ASSERT_FALSE(w.last_painted().empty());
        for (const ui::PixelRect& r : w.last_painted()) {
            // Every painted rectangle lies inside the player panel, with one pixel of slack on the
            // right and bottom edges.
            EXPECT_GE(r.x, int(player.x));
            EXPECT_GE(r.y, int(player.y));
            EXPECT_LE(r.x + r.width, int(player.x + player.width) + 1);
            EXPECT_LE(r.y + r.height, int(player.y + player.height) + 1);
        }
    }
    // Just as the same state painted whole.
    Launcher same = signed_in(test::account_named("Alex"));
    same.preview.skin_frame = view.read().preview.skin_frame;
    show(std::move(same));
    // The window painted in parts must equal, pixel for pixel, a fresh window showing the last
    // frame.
    EXPECT_EQ(w.snapshot(), window().snapshot());
}

TEST_F(Tabs, APanelWithoutAFigureSaysWhy) {
    Launcher none = signed_in(std::nullopt);
    none.preview.skin_status = "Loading your skin...";
    show(std::move(none));
    // Without an account the panel asks for a log-in even though a skin status is set.
    EXPECT_EQ(words(*window().find("player")), std::vector<std::string>{"Log in to see your player"});
    window().remove();
    Launcher loading = signed_in();
    loading.preview.skin_status = "Loading your skin...";
    show(std::move(loading));
    EXPECT_EQ(words(*window().find("player")), std::vector<std::string>{"Loading your skin..."});
}

TEST_F(Tabs, ClickingTheOtherTabShowsItAndTheSelectedOneIsNotClickable) {
    auto view = show(signed_in());
    EXPECT_TRUE(window().find("notes"));
    // The selected tab has no listeners at all, so clicks on it go nowhere.
    EXPECT_FALSE(window().find("Home")->listeners_if_any());
    ASSERT_TRUE(window().click("Tolvan Log"));
    app->run_until_idle();
    EXPECT_EQ(view.read().body.tab, LauncherTab::log);
    EXPECT_TRUE(window().find("log"));
    EXPECT_FALSE(window().find("notes"));
    EXPECT_FALSE(window().find("Tolvan Log")->listeners_if_any());
    // Once selected, the Log tab grows to 30 tall from y 4, just as Home did.
    EXPECT_EQ(window().bounds_of("Tolvan Log"), (ui::Bounds{92, 4, 104, 30}));
    ASSERT_TRUE(window().click("Home"));
    app->run_until_idle();
    EXPECT_EQ(view.read().body.tab, LauncherTab::home);
}

TEST_F(Tabs, TheLogShowsItsLast3000LinesWithErrorsInTheirOwnColour) {
    Launcher l = signed_in();
    l.body.tab = LauncherTab::log;
    for (int i = 1; i <= 3001; ++i) l.log.lines.push_back(fmt::format("[00:00:00] [game] line {}", i));
    l.log.lines[2000] = "[00:00:00] [game] a message that says [error] inside";
    auto view = show(std::move(l));
    const ui::Bounds log = *window().bounds_of("log");
    // All 3000 rows take their place in the column, whichever of them are in sight.
    EXPECT_FLOAT_EQ(view.read().log.scroll.max_offset(), 3000 * 17 + 12 - log.height);
    EXPECT_EQ(shown_rows().front().first, "[00:00:00] [game] line 2");

    scroll_log_to(1999 * 17);
    const ui::Element* error = shown_row("[00:00:00] [game] a message that says [error] inside");
    ASSERT_NE(error, nullptr);
    // A line containing "[error]" anywhere gets the error colour, while an ordinary line has no
    // colour of its own.
    EXPECT_EQ(error->look().text_color_, test::pixel_color(0xFF7B66));
    EXPECT_FLOAT_EQ(error->result().bounds.y, log.y + 6);
    EXPECT_FLOAT_EQ(error->result().bounds.height, 17);
    const ui::Element* before = shown_row("[00:00:00] [game] line 2000");
    ASSERT_NE(before, nullptr);
    EXPECT_FALSE(before->look().text_color_);
    EXPECT_FLOAT_EQ(before->result().bounds.y, log.y + 6 - 17);

    // A huge target stops at the end, where the last line's bottom sits 6 above the log's bottom.
    scroll_log_to(1e6f);
    EXPECT_EQ(shown_rows().back().first, "[00:00:00] [game] line 3001");
    EXPECT_FLOAT_EQ(shown_row("[00:00:00] [game] line 3001")->result().bounds.y,
                    log.y + log.height - 6 - 17);
}

TEST_F(Tabs, TheLogMakesOnlyTheRowsInSightAndTheWheelBringsOthers) {
    Launcher l = signed_in();
    l.body.tab = LauncherTab::log;
    for (int i = 0; i < 3000; ++i) l.log.lines.push_back(fmt::format("[00:00:00] [game] line {}", i));
    l.log.scroll.follow_end();
    auto view = show(std::move(l));
    const ui::Bounds log = *window().bounds_of("log");
    // in_sight is the number of rows that fit plus one partly shown row. Up to three more rows may
    // exist around them.
    const std::size_t in_sight = std::size_t(log.height / 17) + 1;
    EXPECT_LE(shown_rows().size(), in_sight + 3);
    // It opens at its newest line.
    EXPECT_EQ(shown_rows().back().first, "[00:00:00] [game] line 2999");
    EXPECT_TRUE(window_shows_row_between("[00:00:00] [game] line 2999", log));

    const float before = view.read().log.scroll.offset();
    window().wheel(log.center(), -48 * 20);  // up, twenty notches
    app->run_until_idle();
    EXPECT_FLOAT_EQ(view.read().log.scroll.offset(), before - 48 * 20);
    EXPECT_LE(shown_rows().size(), in_sight + 3);
    // The rows that came into sight are there, each at its own place.
    const float offset = view.read().log.scroll.offset();
    // Checks the second row and the last-but-one row in sight after the scroll. With 0-based line
    // numbers, a row's y is log.y + 6 + row * 17 - offset.
    for (std::size_t row : {std::size_t(offset / 17) + 1, std::size_t((offset + log.height) / 17) - 1}) {
        const std::string text = fmt::format("[00:00:00] [game] line {}", row);
        const ui::Element* e = shown_row(text);
        ASSERT_NE(e, nullptr) << text;
        EXPECT_FLOAT_EQ(e->result().bounds.y, log.y + 6 + float(row) * 17 - offset) << text;
    }
}

TEST_F(Tabs, ALongLogLineIsShapedOnlyAsFarAsItCanBeSeen) {
    struct Case {
        const char* name;
        std::string unit;
        bool cut;
        // Each line is built to 2^16 bytes unless a case gives another length.
        std::size_t length = std::size_t(1) << 16;
    };
    const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ";
    const Case cases[] = {
        {"letters", "chunk loaded at 1024 64 -2048; ", true},
        {"accents that take no room of their own", "e\xCC\x81\xCC\x80\xCC\x82", true},
        {"wide characters", "\xE4\xB8\x96\xE7\x95\x8C ", true},
        {"tabs", "\tx", true},
        {"right-to-left text, whose order depends on all of it", hebrew, false, 6000},
    };
    for (const Case& c : cases) {
        Launcher l = signed_in();
        l.body.tab = LauncherTab::log;
        std::string line = "[00:00:00] [game] ";
        while (line.size() < c.length) line += c.unit;
        l.log.lines.push_back(line);
        show(std::move(l));
        const ui::Bounds log = *window().bounds_of("log");
        const auto rows = shown_rows();
        // One log line makes exactly one row, however long it is.
        ASSERT_EQ(rows.size(), 1u) << c.name;
        const auto& [text, run] = rows.front();
        EXPECT_TRUE(line.starts_with(text)) << c.name;
        if (c.cut) {
            // A cut line keeps fewer than 8192 bytes, yet its shaped run is still wider than the
            // log, so the cut falls beyond the visible edge.
            EXPECT_LT(text.size(), 8192u) << c.name;
            // Cut beyond the edge: what is seen is the whole line's.
            EXPECT_GT(run->result().shaped->width, log.width) << c.name;
        } else {
            // The right-to-left line of 6000 bytes is kept whole.
            EXPECT_EQ(text, line) << c.name;
        }
    }
}

TEST_F(Tabs, ALineTheTextEngineWouldTakeWholeIsTakenOnlyAsFarAsAnyRowReaches) {
    // Its direction turns, or it holds a line break: what shows may depend on all of it, but no
    // row of any screen shows 4096 characters, and a line of a megabyte would cost seconds a frame.
    for (const std::string unit : {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ", "abc\rdef\n"}) {
        Launcher l = signed_in();
        l.body.tab = LauncherTab::log;
        std::string line = "[00:00:00] [game] ";
        while (line.size() < 1'000'000) line += unit;
        l.log.lines.push_back(line);
        show(std::move(l));
        const auto rows = shown_rows();
        ASSERT_EQ(rows.size(), 1u);
        // The row holds utf8_prefix(line, 4096), not the whole line.
        EXPECT_EQ(rows.front().first, platform::utf8_prefix(line, 4096));
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(Tabs, ThePostsShowParagraphsBulletsAndNumberedLinks) {
    Launcher l = signed_in();
    // The first post has a two-line paragraph with a labelled link, a blank line, and two '-'
    // bullets, the second with two spaces after its dash. The second post has a bad date and a '-
    // ' line followed by a plain line.
    l.body.posts = {
        {"2026-12-05", "First", "One two\nthree [the site](https://t.example/a)\n\n- b1 [x y](https://t.example/b)\n-  b2"},
        {"bad date", "Second", "- keeps\nthe dash https://t.example/c"}};
    show(std::move(l));
    ASSERT_EQ(posts().size(), 2u);
    const auto& first = posts()[0].children();
    ASSERT_EQ(first.size(), 4u);  // heading, one paragraph, two bullet rows
    // A heading holds the title, then the date written out, or the raw text when the date has the
    // wrong shape.
    EXPECT_EQ(words(first[0]), (std::vector<std::string>{"First", "5 Dec 2026"}));
    EXPECT_EQ(words(first[1]), (std::vector<std::string>{"One", "two", "three", "the", "site"}));
    EXPECT_EQ(words(first[2]), (std::vector<std::string>{"\u2022", "b1", "x", "y"}));
    EXPECT_EQ(words(first[3]), (std::vector<std::string>{"\u2022", "b2"}));
    const auto& second = posts()[1].children();
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(words(second[0]), (std::vector<std::string>{"Second", "bad date"}));
    // A '- ' line followed by a plain line joins it in one paragraph and keeps its dash.
    EXPECT_EQ(words(second[1]), (std::vector<std::string>{"-", "keeps", "the", "dash", "https://t.example/c"}));

    // Link words are numbered across the posts of one body; words of one label open one address.
    const std::pair<const char*, const char*> links[] = {{"news-link-1", "https://t.example/a"},
                                                         {"news-link-2", "https://t.example/a"},
                                                         {"news-link-3", "https://t.example/b"},
                                                         {"news-link-4", "https://t.example/b"},
                                                         {"news-link-5", "https://t.example/c"}};
    std::vector<std::string> opened;
    for (const auto& [id, url] : links) {
        ASSERT_TRUE(window().click(id)) << id;
        opened.push_back(url);
        // Each link word has the link colour. The clicked addresses are compared, in order, after
        // the loop.
        EXPECT_EQ(window().find(id)->look().text_color_, test::pixel_color(0x8CC2FF));
    }
    EXPECT_FALSE(window().find("news-link-6"));
    EXPECT_EQ(app->opened_urls(), opened);
}

TEST_F(Tabs, LongParagraphsWrapAtTheColumnsWidth) {
    Launcher l = signed_in();
    std::string body;
    for (int i = 0; i < 60; ++i) body += "word ";
    l.body.posts = {{"2026-12-05", "Long", body + "\n\n- " + body}};
    show(std::move(l));
    // The paragraph and the bullet row must both end by x 543, with 0.5 of slack.
    const float column_right = 7 + 550 - 14;
    for (const std::size_t i : {1, 2}) {
        const ui::Bounds b = posts()[0].children()[i].result().bounds;
        EXPECT_LE(b.x + b.width, column_right + 0.5f);
        EXPECT_GT(b.height, 40);  // several lines
    }
}

TEST_F(Tabs, WithoutPostsTheNewsAreaSaysSo) {
    show(signed_in());
    // With no posts the news area shows only its title and the empty notice.
    EXPECT_EQ(words(*window().find("notes")), (std::vector<std::string>{"Tolvan", "Nothing posted yet."}));
}

TEST_F(Tabs, TheLogOpensAtItsNewestLineAndFollowsEachNewOne) {
    Launcher l = signed_in();
    l.body.tab = LauncherTab::log;
    // log_line writes the source in brackets before the text, so these lines end with "[game] line
    // N".
    for (int i = 1; i <= 100; ++i) launcher::log_line(l, "game", fmt::format("line {}", i));
    auto view = show(std::move(l));
    // The newest line is the last row made, and it lies wholly inside the list's box.
    auto newest_shown = [&](const std::string& ending) {
        const auto rows = shown_rows();
        if (rows.empty() || !rows.back().first.ends_with(ending)) return false;
        return window_shows_row_between(rows.back().first, *window().bounds_of("log"));
    };
    EXPECT_TRUE(newest_shown("[game] line 100"));
    // An offset above 1000 shows the list opened scrolled down, not at its top.
    EXPECT_GT(view.read().log.scroll.offset(), 1000);

    // Scrolled back to the top by the user, the list goes to the end again with the next line.
    window().wheel(window().bounds_of("log")->center(), -1e6f);
    app->run_until_idle();
    ASSERT_EQ(view.read().log.scroll.offset(), 0);
    EXPECT_FALSE(newest_shown("[game] line 100"));
    // A new line, even while the list is scrolled to the top, brings it back to the end.
    view.update([](Launcher& v, ui::Context& cx) {
        launcher::log_line(v, "game", "one more");
        cx.notify();
    });
    app->run_until_idle();
    EXPECT_TRUE(newest_shown("[game] one more"));

    // Lines written while Home is shown are at hand when the Log tab opens again.
    ASSERT_TRUE(window().click("Home"));
    app->run_until_idle();
    view.update([](Launcher& v, ui::Context& cx) {
        for (int i = 0; i < 50; ++i) launcher::log_line(v, "build", fmt::format("step {}", i));
        cx.notify();
    });
    app->run_until_idle();
    ASSERT_TRUE(window().click("Tolvan Log"));
    app->run_until_idle();
    EXPECT_TRUE(newest_shown("[build] step 49"));
}

TEST_F(Tabs, TheSelectedTabJoinsThePanelAndTheOtherIsRaisedInGrey) {
    show(signed_in());
    // Each channel must be within 4 of the wanted colour.
    auto near = [&](int x, int y, std::uint32_t rgb) {
        const ui::Color c = window().pixel(x, y), want = ui::rgb(rgb);
        return std::abs(c.r - want.r) <= 4 && std::abs(c.g - want.g) <= 4 && std::abs(c.b - want.b) <= 4;
    };
    // Home is selected: the panel's own fill, down to the panel's edge, and the light label.
    EXPECT_TRUE(near(10, 8, 0x151211));
    // Row 33 is the selected tab's bottom, where it meets the panel in the same fill.
    EXPECT_TRUE(near(10, 33, 0x151211));
    EXPECT_EQ(window().find("Home")->look().text_color_, test::pixel_color(launcher::TEXT_COLOR));
    // The Log tab: a gradient from 4B4440 at its top to 2C2724 at its bottom, a dimmer label.
    EXPECT_TRUE(near(96, 7, 0x4B4440));
    EXPECT_TRUE(near(96, 33, 0x2C2724));
    EXPECT_EQ(window().find("Tolvan Log")->look().text_color_, test::pixel_color(0xB8AEA2));
}
