/*
 * Tests the Home tab's player panel. On each tick, on_skin_view_tick either waits or hands the
 * renderer a copy of the figure at its size and pace, after turning the figure by elapsed time and
 * by the horizontal drag gathered since the last tick. Some tests call the tick directly inside a
 * window update and step the test clock with app->advance. Others spawn the real loop and count
 * frames by the changing id of preview.skin_frame, so the gaps come out in exact milliseconds. The
 * panel's other duties are covered too: the name tag drawn with the game font, names cut to
 * sixteen characters, loading skins from the texture service, and the frame-rate report in the
 * log.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "launcher/player_panel.hpp"
#include "launcher/tabs.hpp"
#include "launcher_fixture.hpp"
#include "peers/textures.hpp"
#include "peers/vendor.hpp"
#include "render/display.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using launcher::Instant;
using launcher::Launcher;
using launcher::LauncherTab;
using launcher::SignInState;
using launcher::SkinRenderInput;
using launcher::SkinTick;
using launcher::SkinWait;

namespace {

// Walks the element tree depth first and collects every Text element's string. The set folds
// repeated texts into one.
void collect_texts(const ui::Element& e, std::set<std::string>& out) {
    if (e.kind() == ui::Element::Kind::Text) out.insert(e.text());
    for (const ui::Element& c : e.children()) collect_texts(c, out);
}

// Every text the window's last frame drew.
std::set<std::string> drawn_texts(const ui::Window& w) {
    std::set<std::string> out;
    // Before the first frame there is no tree, and the set stays empty.
    if (w.tree()) collect_texts(*w.tree(), out);
    return out;
}

// The length is counted in bytes, not characters.
std::size_t longest_text(const ui::Window& w) {
    std::size_t longest = 0;
    for (const std::string& t : drawn_texts(w)) longest = std::max(longest, t.size());
    return longest;
}

render::PlayerView figure(bool slim = false) {
    return render::build_player_model({peers::face_coloured_skin(64, 64), std::nullopt, slim});
}

class PlayerPanel : public test::LauncherTest {
protected:
    Launcher with_figure() {
        Launcher l = signed_in();
        l.preview.player_view = figure();
        return l;
    }

    // Runs on_skin_view_tick inside a window update so it gets both the launcher and the window.
    // The result is dereferenced, so the window must still exist.
    SkinTick tick(const ui::View<Launcher>& view) {
        return *window().handle().update(view.downgrade(), [](Launcher& l, ui::Window& w, ui::Context&) {
            return launcher::on_skin_view_tick(l, w);
        });
    }

    // Idle means a SkinWait of exactly 200 ms; any other wait or any render input is not idle.
    static bool is_idle(const SkinTick& t) {
        const auto* wait = std::get_if<SkinWait>(&t);
        return wait && wait->duration == 200ms;
    }

    static render::ViewRotation rotation(const ui::View<Launcher>& view) {
        return view.read().preview.player_view->rotation;
    }

    // Runs the frame loop until `frames` more frames are installed; the time of each one's tick.
    std::vector<Instant> frames(const ui::View<Launcher>& view, int count) {
        std::vector<Instant> ticks;
        // Starts from the id of the frame already installed, or 0 when there is none, so that
        // frame is not counted again.
        std::uint64_t last = view.read().preview.skin_frame ? view.read().preview.skin_frame->id() : 0;
        for (int i = 0; i < count; ++i) {
            // Each frame gets up to 10 seconds. On a timeout the failure is recorded and the ticks
            // gathered so far are returned.
            const bool drawn = wait_for(
                [&] { return view.read().preview.skin_frame && view.read().preview.skin_frame->id() != last; }, 10s);
            EXPECT_TRUE(drawn);
            if (!drawn) break;
            last = view.read().preview.skin_frame->id();
            ticks.push_back(view.read().spin.last_tick);
        }
        return ticks;
    }

    // Differences between consecutive ticks, truncated to whole milliseconds: n ticks give n - 1
    // gaps, and fewer than two give none.
    static std::vector<std::chrono::milliseconds> gaps(const std::vector<Instant>& ticks) {
        std::vector<std::chrono::milliseconds> out;
        for (std::size_t i = 1; i < ticks.size(); ++i)
            out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(ticks[i] - ticks[i - 1]));
        return out;
    }

    void start_loop(const ui::View<Launcher>& view) {
        app->spawn(launcher::skin_view_tick_task(window().handle(), view.downgrade()));
    }

    std::vector<std::string> skin_lines(const Launcher& l) {
        std::vector<std::string> out;
        for (const std::string& m : messages(l))
            if (m.starts_with("[skin] ")) out.push_back(m.substr(7));
        return out;
    }
};

}  // namespace

// Each case hides the figure in another way: signed out, on the Log tab, with no figure, or with
// the panel squeezed by a 110-pixel-high window. In each case the tick must idle, drop the pending
// drag, still move last_tick to now, and leave the rotation unchanged.
TEST_F(PlayerPanel, NothingIsRenderedAndNothingTurnsWhileTheFigureIsNotShown) {
    struct Case {
        const char* what;
        SignInState sign_in;
        LauncherTab tab;
        bool figure;
        ui::Size window;
    };
    for (const Case& c : {Case{"signed out", SignInState::offered, LauncherTab::home, true, {882, 536}},
                          Case{"log tab", SignInState::signed_in, LauncherTab::log, true, {882, 536}},
                          Case{"no figure", SignInState::signed_in, LauncherTab::home, false, {882, 536}},
                          Case{"tiny panel", SignInState::signed_in, LauncherTab::home, true, {882, 110}}}) {
        SCOPED_TRACE(c.what);
        Launcher l = with_figure();
        l.sign_in.state = c.sign_in;
        l.body.tab = c.tab;
        if (!c.figure) l.preview.player_view.reset();
        l.spin.drag_dx = 30;
        const render::ViewRotation before =
            l.preview.player_view ? l.preview.player_view->rotation : render::ViewRotation{};
        auto view = show(std::move(l), c.window);
        // Lets 100 ms pass, so any step taken by the tick would show in the rotation.
        app->advance(100ms);
        EXPECT_TRUE(is_idle(tick(view)));
        EXPECT_EQ(view.read().spin.drag_dx, 0);  // taken, and dropped
        EXPECT_EQ(view.read().spin.last_tick, ui::now());
        if (c.figure) {
            EXPECT_EQ(rotation(view).time, before.time);
            EXPECT_EQ(rotation(view).yaw, before.yaw);
        }
        window().remove();
        app->run_until_idle();
    }
}

// After three seconds away on the Log tab, the first step back on Home covers only 0.25 s. The
// drag of 40 gathered on the Log tab was dropped there, so the expected step uses a drag of 0.
TEST_F(PlayerPanel, BackOnHomeTheFirstStepIsAtMostAQuarterSecondWithoutTheDiscardedDrag) {
    Launcher l = with_figure();
    l.body.tab = LauncherTab::log;
    auto view = show(std::move(l));
    view.update([](Launcher& v, ui::Context&) { v.spin.drag_dx = 40; });
    EXPECT_TRUE(is_idle(tick(view)));
    view.update([](Launcher& v, ui::Context& cx) { launcher::on_tab_clicked(v, cx, LauncherTab::home); });
    app->run_until_idle();
    app->advance(3s);
    render::PlayerView expected = *view.read().preview.player_view;
    render::step_view_rotation(expected, 0.25f, 0, false);
    const SkinTick t = tick(view);
    ASSERT_TRUE(std::holds_alternative<SkinRenderInput>(t));
    EXPECT_EQ(rotation(view).time, expected.rotation.time);
    EXPECT_EQ(rotation(view).yaw, expected.rotation.yaw);
    // The renderer gets a copy of the figure as it now stands.
    EXPECT_EQ(std::get<SkinRenderInput>(t).view.rotation.yaw, expected.rotation.yaw);
}

// The fast pace lasts while the pointer is held, and for four seconds after the last tick that saw
// it held. The tick just before release, ten seconds in, saw the hold. So 3.9 s after it the pace
// is still fast, and 4.1 s after it the pace is no longer fast.
TEST_F(PlayerPanel, ADragKeepsTheFastPaceForFourSecondsAfterTheLastTickThatSawIt) {
    auto view = show(with_figure());
    auto fast = [&] { return std::get<SkinRenderInput>(tick(view)).fast; };
    EXPECT_FALSE(fast());
    // Held without moving.
    window().pointer_pressed(window().bounds_of("player")->center());
    EXPECT_TRUE(view.read().spin.dragging);
    EXPECT_TRUE(fast());
    app->advance(10s);
    EXPECT_TRUE(fast());  // still held: this tick saw it
    window().pointer_released(window().bounds_of("player")->center());
    EXPECT_FALSE(view.read().spin.dragging);
    app->advance(3900ms);
    EXPECT_TRUE(fast());
    app->advance(200ms);
    EXPECT_FALSE(fast());
}

// Movement before the press is ignored, and vertical movement never counts. After the press at x +
// 100 the pointer goes to x + 130 (+30), then x + 110 (-20), so the net drag is 10.
TEST_F(PlayerPanel, DraggingGathersThePointersHorizontalMovementForTheNextTick) {
    auto view = show(with_figure());
    const ui::Bounds panel = *window().bounds_of("player");
    window().pointer_moved({panel.x + 100, panel.y + 100});
    window().pointer_moved({panel.x + 120, panel.y + 100});
    EXPECT_EQ(view.read().spin.drag_dx, 0);  // no drag yet
    window().pointer_pressed({panel.x + 100, panel.y + 100});
    window().pointer_moved({panel.x + 130, panel.y + 140});
    window().pointer_moved({panel.x + 110, panel.y + 10});
    EXPECT_FLOAT_EQ(view.read().spin.drag_dx, 10);
    // Released outside the panel: the drag still ends.
    window().pointer_released({2, 2});
    EXPECT_FALSE(view.read().spin.dragging);
    render::PlayerView expected = *view.read().preview.player_view;
    app->advance(16ms);
    // The next tick applies the 10 in a 16 ms step without the fast pace, then zeroes drag_dx.
    render::step_view_rotation(expected, 0.016f, 10, false);
    ASSERT_TRUE(std::holds_alternative<SkinRenderInput>(tick(view)));
    EXPECT_FLOAT_EQ(rotation(view).yaw, expected.rotation.yaw);
    EXPECT_EQ(view.read().spin.drag_dx, 0);
}

// Frames scale from 240 x 290: 1.5 gives 360 x 435, 1.6 gives 384 x 464 and 1.1 gives 264 x 319.
// The tag scale is 3 at factors 1 and 1.1 and 5 at 1.5 and 1.6, and the tag is 9 pixels high per
// step of tag scale. Moving from 1.5 to 1.6 keeps scale 5, so the tag is not redrawn. Its logical
// height stays its pixel height over the factor it was drawn at: 45 / 1.5 = 30.
TEST_F(PlayerPanel, FramesAndTheNameTagFollowTheScaleFactor) {
    // The font sheet comes from the client jar, and without it no name tag is drawn.
    std::filesystem::create_directories(services::client_jar_path().parent_path());
    test::write_all(services::client_jar_path(), peers::default_jar());
    auto view = show(with_figure());
    struct Case {
        float scale;
        std::uint32_t width, height, tag_scale;
        bool new_tag;
    };
    std::uint64_t tag_id = 0;
    float drawn_at = 0;
    for (const Case& c : {Case{1, 240, 290, 3, true}, Case{1.5f, 360, 435, 5, true}, Case{1.6f, 384, 464, 5, false},
                          Case{1.1f, 264, 319, 3, true}}) {
        SCOPED_TRACE(c.scale);
        window().set_scale_factor_override(c.scale);
        const SkinTick t = tick(view);
        ASSERT_TRUE(std::holds_alternative<SkinRenderInput>(t));
        EXPECT_EQ(std::get<SkinRenderInput>(t).width, c.width);
        EXPECT_EQ(std::get<SkinRenderInput>(t).height, c.height);
        const Launcher& l = view.read();
        ASSERT_TRUE(l.preview.font_sheet);
        ASSERT_TRUE(l.preview.name_tag);
        EXPECT_EQ(l.preview.name_tag_key, (launcher::NameTagKey{"Alex", c.tag_scale, true}));
        EXPECT_EQ(l.preview.name_tag->id() != tag_id, c.new_tag);
        EXPECT_EQ(l.preview.name_tag->height(), 9 * c.tag_scale);
        if (c.new_tag) drawn_at = c.scale;
        EXPECT_FLOAT_EQ(l.preview.name_tag_size.height, float(l.preview.name_tag->height()) / drawn_at);
        tag_id = l.preview.name_tag->id();
    }
}

// Names are cut by characters, not bytes. Each repeat from accents() is one two-byte character, so
// 16 of them (32 bytes) stay whole while 17 plain letters are cut. A cut name keeps its first 13
// characters plus "...", sixteen in all. The empty name stays empty, and a million-byte name costs
// no more than a short one.
TEST(ShownName, ANameIsWholeUpToSixteenCharactersAndCutToSixteenBetweenCharactersAfter) {
    const auto accents = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "\xC3\xA9";
        return out;
    };
    struct Case {
        std::string name, shown;
    };
    for (const Case& c : {Case{"", ""}, Case{"Notch", "Notch"}, Case{std::string(16, 'a'), std::string(16, 'a')},
                          Case{accents(16), accents(16)}, Case{std::string(17, 'a'), std::string(13, 'a') + "..."},
                          Case{accents(20), accents(13) + "..."},
                          Case{std::string(1'000'000, 'W'), std::string(13, 'W') + "..."}}) {
        EXPECT_EQ(launcher::shown_name(c.name), c.shown) << c.name.substr(0, 40);
    }
}

// A name of about a million bytes must reach every place that writes it already cut: the tag, the
// welcome bar, the text fallback, the card and the account list. No drawn text may pass 80 bytes.
TEST_F(PlayerPanel, AHugeNameIsDrawnCutInTheTagTheBarTheCardAndTheList) {
    std::filesystem::create_directories(services::client_jar_path().parent_path());
    test::write_all(services::client_jar_path(), peers::default_jar());
    // What a profile answer of 10 MiB may name a player: the game's font has a glyph for each byte.
    std::string huge;
    while (huge.size() < 1'000'000) huge += "Wide\xC3\xA9name_";
    const std::string shown = launcher::shown_name(huge);
    ASSERT_LT(shown.size(), 40u);
    Launcher l = with_figure();
    l.account = test::account_named(huge);
    l.sign_in.accounts = {*l.account, test::account_named("Alex", 'b')};
    l.preview.skin_frame = render::to_render_image(platform::RgbaImage(4, 4));  // the panel shows the tag with a frame
    auto view = show(std::move(l));
    tick(view);
    app->run_until_idle();
    {
        const Launcher& v = view.read();
        ASSERT_TRUE(v.preview.font_sheet && v.preview.name_tag);
        EXPECT_EQ(v.preview.name_tag_key.name, shown);
        // At scale factor 1 the tag scale is 3, so the tag must match the cut name rendered at 3.
        const platform::RgbaImage expected = render::render_name_tag(*v.preview.font_sheet, shown, 3);
        EXPECT_EQ(v.preview.name_tag->width(), expected.width);
        EXPECT_EQ(v.preview.name_tag->height(), expected.height);
    }
    EXPECT_TRUE(drawn_texts(window()).contains("Welcome, " + shown + "!"));
    EXPECT_LT(longest_text(window()), 80u);

    // Without the font the panel writes the name as text, just as cut.
    view.update([](Launcher& v, ui::Context& cx) {
        v.preview.font_sheet.reset();
        v.preview.name_tag = nullptr;
        cx.notify();
    });
    app->run_until_idle();
    EXPECT_TRUE(drawn_texts(window()).contains(shown));
    EXPECT_LT(longest_text(window()), 80u);

    // The card offers the account by the same name, in its field and in its list.
    view.update([](Launcher& v, ui::Context& cx) {
        v.sign_in.state = SignInState::offered;
        v.sign_in.account_list_open = true;
        cx.notify();
    });
    app->run_until_idle();
    const std::set<std::string> card = drawn_texts(window());
    EXPECT_TRUE(card.contains("You're already logged in as " + shown + "."));
    ASSERT_TRUE(window().find("existing-user"));
    EXPECT_TRUE(card.contains(shown));
    EXPECT_TRUE(card.contains("Alex"));
    EXPECT_LT(longest_text(window()), 80u);
}

// Without a jar the font is not tried, yet the tag key is still brought up to date. A broken jar
// marks the font as tried and gives no sheet. Even a good jar is then ignored until font_tried is
// cleared. Resetting the key's name as well makes the next tick build the tag again.
TEST_F(PlayerPanel, TheFontIsLookedForUntilTheJarIsThereAndTriedOnce) {
    Launcher l = signed_in();  // no figure: the name tag is kept up to date all the same
    auto view = show(std::move(l));
    EXPECT_TRUE(is_idle(tick(view)));
    EXPECT_FALSE(view.read().preview.font_tried);
    EXPECT_FALSE(view.read().preview.name_tag);
    EXPECT_EQ(view.read().preview.name_tag_key, (launcher::NameTagKey{"Alex", 3, false}));
    std::filesystem::create_directories(services::client_jar_path().parent_path());
    test::write_all(services::client_jar_path(), "not a jar");
    tick(view);
    EXPECT_TRUE(view.read().preview.font_tried);
    EXPECT_FALSE(view.read().preview.font_sheet);
    // Not tried again until a build clears the flag.
    test::write_all(services::client_jar_path(), peers::default_jar());
    tick(view);
    EXPECT_FALSE(view.read().preview.font_sheet);
    view.update([](Launcher& v, ui::Context&) {
        v.preview.font_tried = false;
        v.preview.name_tag_key.name.reset();
    });
    tick(view);
    EXPECT_TRUE(view.read().preview.font_sheet);
    EXPECT_TRUE(view.read().preview.name_tag);
}

// At rest the loop renders every 16 ms at 240 x 290. One frame is let pass after the drag starts,
// so the gap that spans the change of pace is not measured.
TEST_F(PlayerPanel, TheLoopRendersAFrameEvery16MsAnd10MsWhileDragged) {
    auto view = show(with_figure());
    start_loop(view);
    EXPECT_EQ(gaps(frames(view, 5)), std::vector<std::chrono::milliseconds>(4, 16ms));
    EXPECT_FALSE(view.read().preview.skin_frame == nullptr);
    EXPECT_EQ(view.read().preview.skin_frame->width(), 240u);
    EXPECT_EQ(view.read().preview.skin_frame->height(), 290u);
    view.update([](Launcher& v, ui::Context&) { v.spin.dragging = true; });
    frames(view, 1);
    EXPECT_EQ(gaps(frames(view, 5)), std::vector<std::chrono::milliseconds>(4, 10ms));
    // The window keeps only the frame it shows.
    EXPECT_LE(window().stored_images(), 3u);
}

// A flick that is pressed, moved and released between two ticks must still bring four seconds of
// the fast pace. Frames are collected until 4.5 s after it, or at most 2000 frames.
TEST_F(PlayerPanel, AQuickFlickKeepsTheLoopAt10MsUntilFourSecondsAfterIt) {
    auto view = show(with_figure());
    // At a factor of 0.1 the frames are 24 x 29 pixels.
    window().set_scale_factor_override(0.1f);  // frames of 24 x 29 pixels: hundreds render in no time
    start_loop(view);
    frames(view, 3);
    // Pressed, moved and let go between two ticks of the loop.
    const ui::Bounds panel = *window().bounds_of("player");
    window().pointer_pressed({panel.x + 100, panel.y + 100});
    window().pointer_moved({panel.x + 160, panel.y + 100});
    window().pointer_released({panel.x + 160, panel.y + 100});
    const Instant flick = ui::now();
    std::vector<Instant> ticks;
    for (int i = 0; i < 2000 && (ticks.empty() || ticks.back() - flick < 4500ms); ++i) {
        const std::vector<Instant> one = frames(view, 1);
        if (one.empty()) break;
        ticks.push_back(one.front());
    }
    ASSERT_FALSE(ticks.empty());
    ASSERT_GE(ticks.back() - flick, 4500ms);
    // About 390 frames at 10 ms, 240 at 16 ms, and 39 for a loop ten times slower.
    const auto fast_frames = std::ranges::count_if(ticks, [&](Instant t) { return t - flick < 3900ms; });
    // 330 lies between the roughly 390 frames the 10 ms pace gives in 3.9 s and the roughly 244
    // the 16 ms pace would give.
    EXPECT_GE(fast_frames, 330);
    std::vector<Instant> late;
    std::ranges::copy_if(ticks, std::back_inserter(late), [&](Instant t) { return t - flick > 4100ms; });
    ASSERT_GE(late.size(), 5u);
    EXPECT_EQ(gaps(late), std::vector<std::chrono::milliseconds>(late.size() - 1, 16ms));
}

// On the Log tab a second passes with no frame, and one arrives once Home is clicked. After the
// window is removed and another second passes, the executor has no live tasks left, so the loop
// ended with the window.
TEST_F(PlayerPanel, TheLoopIdlesOnTheLogTabAndEndsWithItsWindow) {
    Launcher l = with_figure();
    l.body.tab = LauncherTab::log;
    auto view = show(std::move(l));
    start_loop(view);
    app->advance(1s);
    EXPECT_FALSE(view.read().preview.skin_frame);
    view.update([](Launcher& v, ui::Context& cx) { launcher::on_tab_clicked(v, cx, LauncherTab::home); });
    EXPECT_EQ(frames(view, 1).size(), 1u);
    window().remove();
    app->run_until_idle();
    app->advance(1s);
    EXPECT_EQ(app->executor().live_tasks(), 0u);
}

// Each report counts the frame just delivered: (5 + 1) / 3 s gives 2, and (124 + 1) / 2 s gives
// 62.5 figures a second. Rebuilds are shown per second (4 / 2 s = 2) and time per rebuild is
// micros over rebuilds (10000 / 4 = 2.50 ms). Zero rebuilds print 0.00. Under two seconds (1999
// ms) nothing is logged and the count just grows to 1. After a report the frame count, the start
// time and the rebuild count are reset.
TEST_F(PlayerPanel, TheFrameRateReportFormatsItsThreeFigures) {
    test::ScopedEnv fps{"TOLVAN_FPS", ""};
    auto view = show(with_figure());
    struct Case {
        std::uint64_t rebuilds, micros;
        std::uint32_t frames_before;
        std::chrono::milliseconds since;
        const char* line;
    };
    for (const Case& c :
         {Case{0, 0, 5, 3000ms, "2 figures a second, the window rebuilt 0 times a second, 0.00 ms each"},
          Case{4, 10000, 124, 2000ms, "62.5 figures a second, the window rebuilt 2 times a second, 2.50 ms each"},
          Case{1, 5, 0, 1999ms, nullptr}}) {
        const auto lines = skin_lines(view.read()).size();
        window().handle().update(view.downgrade(), [&](Launcher& l, ui::Window& w, ui::Context& cx) {
            launcher::rebuild_count = c.rebuilds;
            launcher::rebuild_micros = c.micros;
            l.frame_rate.frames = c.frames_before;
            l.frame_rate.since = ui::now() - c.since;
            launcher::on_skin_frame(l, w, cx, platform::RgbaImage(4, 4), std::make_shared<std::atomic<std::uint8_t>>(0));
        });
        const auto logged = skin_lines(view.read());
        if (!c.line) {
            EXPECT_EQ(logged.size(), lines);
            EXPECT_EQ(view.read().frame_rate.frames, 1u);
            continue;
        }
        ASSERT_EQ(logged.size(), lines + 1);
        EXPECT_EQ(logged.back(), c.line);
        EXPECT_EQ(view.read().frame_rate.frames, 0u);
        EXPECT_EQ(view.read().frame_rate.since, ui::now());
        EXPECT_EQ(launcher::rebuild_count.load(), 0u);
    }
}

TEST_F(PlayerPanel, WithTolvanFpsTheLoopReportsAboutEveryTwoSecondsWhileItRenders) {
    test::ScopedEnv fps{"TOLVAN_FPS", "1"};
    auto view = show(with_figure());
    start_loop(view);
    ASSERT_TRUE(wait_for([&] { return skin_lines(view.read()).size() == 2; }, 30s));
    const std::regex form(R"(([0-9.]+) figures a second, the window rebuilt ([0-9.]+) times a second, [0-9]+\.[0-9]{2} ms each)");
    for (const std::string& line : skin_lines(view.read())) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_NEAR(std::stof(m[1]), 62.5, 2) << line;
        EXPECT_GT(std::stof(m[2]), 0) << line;
    }
    // Idle on the Log tab: no report.
    view.update([](Launcher& v, ui::Context&) { v.body.tab = LauncherTab::log; });
    app->advance(5s);
    EXPECT_EQ(skin_lines(view.read()).size(), 2u);
}

// The texture peer serves Alex a classic skin, and Steve a slim skin with a cape. Loading clears
// the frame at once and shows the loading status. Loading the same player again keeps the figure,
// and the profile is requested only once. A new player clears the figure until its skin arrives,
// and each load logs one line describing the model.
TEST_F(PlayerPanel, ASkinIsLoadedForEachNewPlayerAndItsModelLogged) {
    peers::TexturePeer textures;
    textures.use_as_vendor();
    textures.set_texture("skin", peers::png_bytes(peers::face_coloured_skin(64, 64)));
    textures.set_texture("cape", peers::png_bytes(peers::cape_image()));
    const services::SavedAccount alex = test::account_named("Alex", 'a'), steve = test::account_named("Steve", 'b');
    textures.set_profile(alex.uuid, peers::textures_record(textures.texture_url("skin")));
    textures.set_profile(steve.uuid,
                         peers::textures_record(textures.texture_url("skin"), "slim", textures.texture_url("cape")));
    Launcher l = signed_in(alex);
    l.preview.skin_frame = render::to_render_image(platform::RgbaImage(4, 4));
    auto view = show(std::move(l));
    auto load = [&](const services::SavedAccount& account) {
        view.update([&](Launcher& v, ui::Context& cx) {
            v.account = account;
            launcher::load_skin(v, cx);
        });
    };
    load(alex);
    EXPECT_EQ(view.read().preview.skin_status, "Loading your skin...");
    EXPECT_FALSE(view.read().preview.skin_frame);  // cleared at once
    ASSERT_TRUE(wait_for([&] { return view.read().preview.player_view.has_value(); }));
    EXPECT_EQ(skin_lines(view.read()), std::vector<std::string>{"Loaded your classic skin"});

    load(alex);  // the same player again: the figure stays
    EXPECT_TRUE(view.read().preview.player_view);
    load(steve);
    EXPECT_FALSE(view.read().preview.player_view);
    ASSERT_TRUE(wait_for([&] { return view.read().preview.player_view.has_value(); }));
    EXPECT_EQ(skin_lines(view.read()),
              (std::vector<std::string>{"Loaded your classic skin", "Loaded your slim skin and cape"}));
    EXPECT_TRUE(view.read().preview.player_view->cape);
    EXPECT_EQ(textures.request_count("/session/minecraft/profile/" + alex.uuid), 1u);
}

// A player the service does not know leaves no figure. The status reads "No skin to show" and one
// log line carries that text plus a reason, while the panel itself is still drawn.
TEST_F(PlayerPanel, ASkinThatCannotBeLoadedLeavesNoFigure) {
    peers::TexturePeer textures;
    textures.use_as_vendor();  // it knows no player
    auto view = show(signed_in(test::account_named("Alex")));
    view.update([](Launcher& v, ui::Context& cx) { launcher::load_skin(v, cx); });
    ASSERT_TRUE(wait_for([&] { return view.read().preview.skin_status == "No skin to show"; }));
    const auto lines = skin_lines(view.read());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("No skin to show: ")) << lines[0];
    EXPECT_FALSE(view.read().preview.player_view);
    app->run_until_idle();
    EXPECT_TRUE(window().find("player"));
}

// A skin arriving for the profile of 32 'a' characters, while the current profile is 32 'b'
// characters, is ignored: no figure, nothing logged, and the status unchanged.
TEST_F(PlayerPanel, ASkinArrivingForAPlayerNoLongerCurrentIsDropped) {
    auto view = show(signed_in(test::account_named("Steve", 'b')));
    view.update([](Launcher& v, ui::Context& cx) {
        v.preview.skin_profile = std::string(32, 'b');
        v.preview.skin_status = "Loading your skin...";
        launcher::on_skin_loaded(v, cx, std::string(32, 'a'), services::PlayerSkin{peers::face_coloured_skin(64, 64), {}, false});
    });
    EXPECT_FALSE(view.read().preview.player_view);
    EXPECT_TRUE(view.read().log.lines.empty());
    EXPECT_EQ(view.read().preview.skin_status, "Loading your skin...");
}

// Only executor tasks run here, so the window never draws a frame, and the loop must install
// frames no more than 102 ms apart, each after a wait of at least 100 ms. Each round drains ready
// tasks, records any new frame id, and waits up to 50 ms for background work. With no background
// work it moves the clock to the next deadline, and it stops past one second or when nothing is
// scheduled. The guard caps the rounds at 100,000.
TEST_F(PlayerPanel, TheLoopWaitsAtMost100MsForTheWindowToShowEachFrame) {
    auto view = show(with_figure());
    start_loop(view);
    // Only the tasks run, as when the window cannot keep up: no frame reaches the screen.
    ui::Executor& tasks = app->executor();
    const Instant until = ui::now() + 1s;
    std::vector<Instant> installed;
    std::uint64_t last = 0;
    for (int guard = 0; guard < 100'000; ++guard) {
        while (tasks.run_turn() || tasks.has_ready()) {
        }
        if (view.read().preview.skin_frame && view.read().preview.skin_frame->id() != last) {
            last = view.read().preview.skin_frame->id();
            installed.push_back(ui::now());
        }
        if (tasks.pending_background() > 0) {
            tasks.wait_for_background(50ms);
            continue;
        }
        const auto deadline = tasks.next_deadline();
        if (!deadline || *deadline > until) break;
        // Taking the max keeps the clock from going back when a deadline has already passed.
        tasks.set_now(std::max(*deadline, ui::now()));
    }
    ASSERT_GE(installed.size(), 5u);
    const std::uint64_t drawn = window().frames_drawn();
    for (const auto gap : gaps(installed)) {
        EXPECT_GE(gap, 100ms);
        EXPECT_LE(gap, 102ms);
    }
    // Once the window draws again, so does the loop at its own pace.
    EXPECT_EQ(gaps(frames(view, 5)), std::vector<std::chrono::milliseconds>(4, 16ms));
    EXPECT_GT(window().frames_drawn(), drawn);
}
