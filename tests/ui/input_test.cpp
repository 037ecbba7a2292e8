#include <gtest/gtest.h>

#include "scene.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using test::show;

namespace {

struct Log {
    std::vector<std::string> events;
};

// Records every listener call as "<what>:<element>".
ui::Element recorded(ui::Element e, std::shared_ptr<Log> log, const std::string& name) {
    return std::move(e)
        .on_click([log, name] { log->events.push_back("click:" + name); })
        .on_mouse_down([log, name] { log->events.push_back("down:" + name); })
        .on_mouse_up([log, name] { log->events.push_back("up:" + name); });
}

}  // namespace

TEST(Input, AClickGoesToTheTopmostElementAndThenItsAncestors) {
    auto app = ui::App::create_headless();
    auto log = std::make_shared<Log>();
    auto& w = show(*app, {200, 200}, [&] {
        return ui::div().child(
            recorded(ui::div().id("card").place(0, 0, 200, 200), log, "card")
                .child(recorded(ui::div().id("button").place(20, 20, 100, 30), log, "button")
                           .child(recorded(ui::div().id("label").place(0, 0, 50, 30), log, "label")))
                // Drawn later, so on top of the button where they overlap.
                .child(recorded(ui::div().id("list").place(20, 40, 100, 50), log, "list")));
    });
    w.click({30, 25});
    EXPECT_EQ(log->events, (std::vector<std::string>{"down:label", "down:button", "down:card", "up:label", "up:button",
                                                     "up:card", "click:label", "click:button", "click:card"}));
    log->events.clear();
    w.click({30, 45});
    EXPECT_EQ(log->events, (std::vector<std::string>{"down:list", "down:card", "up:list", "up:card", "click:list",
                                                     "click:card"}));
}

TEST(Input, AClickNeedsThePressAndTheReleaseOnTheSameElement) {
    auto app = ui::App::create_headless();
    auto log = std::make_shared<Log>();
    auto& w = show(*app, {200, 100}, [&] {
        return ui::div().child(recorded(ui::div().id("a").place(0, 0, 50, 50), log, "a"))
            .child(recorded(ui::div().id("b").place(100, 0, 50, 50), log, "b")
                       .child(recorded(ui::div().id("b1").place(0, 0, 20, 20), log, "b1"))
                       .child(recorded(ui::div().id("b2").place(25, 0, 20, 20), log, "b2")));
    });
    w.pointer_pressed({10, 10});
    w.pointer_released({110, 10});
    EXPECT_EQ(log->events, (std::vector<std::string>{"down:a", "up:b1", "up:b", "up:a"}));
    log->events.clear();
    // Press on one child, release on its sibling: the parent they share was clicked.
    w.pointer_pressed({110, 10});
    w.pointer_released({130, 10});
    EXPECT_EQ(log->events, (std::vector<std::string>{"down:b1", "down:b", "up:b2", "up:b", "up:b1", "click:b"}));
}

TEST(Input, TheReleaseReachesThePressedElementAnywhereAndMovesOnlyWhatIsUnderThePointer) {
    auto app = ui::App::create_headless();
    std::vector<float> moves;
    int ups = 0;
    auto& w = show(*app, {300, 100}, [&] {
        return ui::div().child(ui::div()
                                   .id("panel")
                                   .place(0, 0, 100, 100)
                                   .on_mouse_move([&](const ui::MouseEvent& e, ui::Window&, ui::Context&) {
                                       moves.push_back(e.position.x);
                                   })
                                   .on_mouse_up([&] { ++ups; }));
    });
    w.pointer_pressed({50, 50});
    w.pointer_moved({60, 50});
    w.pointer_moved({250, 50});
    w.pointer_released({250, 50});
    EXPECT_EQ(moves, std::vector<float>{60});
    EXPECT_EQ(ups, 1);
}

TEST(Input, HoverGroupHoverAndPressedRefinementsChangeOnlyTheirLook) {
    auto app = ui::App::create_headless();
    auto button = [](const char* id, float left, const char* group) {
        return ui::div()
            .id(id)
            .place(left, 0, 40, 40)
            .group(group)
            .background(ui::rgb(0x000000))
            .active(ui::Look().opacity(0.5f))
            .child(ui::div()
                       .place(10, 10, 20, 20)
                       .background(ui::rgb(0x202020))
                       .group_hover(group, ui::Look().background(ui::rgb(0xFF0000))))
            .child(ui::div().place(0, 30, 40, 10).background(ui::rgb(0x101010)).hover(
                ui::Look().background(ui::rgb(0x00FF00))));
    };
    auto& w = show(*app, {100, 40}, [&] {
        return ui::div().background(ui::rgb(0xFFFFFF)).child(button("one", 0, "g1")).child(button("two", 50, "g2"));
    });
    EXPECT_EQ(w.pixel(15, 15), ui::rgb(0x202020));
    w.pointer_moved({2, 2});
    app->run_until_idle();
    EXPECT_EQ(w.pixel(15, 15), ui::rgb(0xFF0000));  // the group is hovered from anywhere inside it
    EXPECT_EQ(w.pixel(65, 15), ui::rgb(0x202020));  // another group is not
    EXPECT_EQ(w.pixel(5, 35), ui::rgb(0x101010));   // hover applies to the element under the pointer
    EXPECT_EQ(w.bounds_of("one"), (ui::Bounds{0, 0, 40, 40}));
    w.pointer_moved({5, 35});
    app->run_until_idle();
    EXPECT_EQ(w.pixel(5, 35), ui::rgb(0x00FF00));
    w.pointer_pressed({5, 35});
    app->run_until_idle();
    EXPECT_NEAR(w.pixel(2, 2).r, 128, 1);  // black at half opacity over white
    w.pointer_released({5, 35});
    w.pointer_left();
    app->run_until_idle();
    EXPECT_EQ(w.pixel(2, 2), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(15, 15), ui::rgb(0x202020));
}

TEST(Input, HoverAndPressSurviveARebuildOfTheTree) {
    auto app = ui::App::create_headless();
    int rebuilds = 0;
    auto& w = show(*app, {40, 40}, [&] {
        ++rebuilds;
        return ui::div().child(ui::div()
                                   .id("b")
                                   .place(0, 0, 40, 40)
                                   .background(ui::rgb(0x000000))
                                   .hover(ui::Look().background(ui::rgb(0x0000FF)))
                                   .active(ui::Look().background(ui::rgb(0xFF0000))));
    });
    w.pointer_pressed({5, 5});
    w.refresh();
    app->run_until_idle();
    EXPECT_EQ(rebuilds, 2);
    EXPECT_EQ(w.pixel(5, 5), ui::rgb(0xFF0000));
    w.pointer_released({5, 5});
    w.refresh();
    app->run_until_idle();
    EXPECT_EQ(w.pixel(5, 5), ui::rgb(0x0000FF));
}

TEST(Input, TheWheelScrollsTheBoxUnderThePointerAndTheOffsetOutlivesRebuilds) {
    auto app = ui::App::create_headless();
    ui::ScrollHandle log_scroll;
    auto& w = show(*app, {100, 100}, [&] {
        auto list = ui::div().id("list").place(0, 0, 100, 100).overflow_y_scroll().track_scroll(log_scroll);
        for (int i = 0; i < 10; ++i) list.child(ui::div().id("row" + std::to_string(i)).height(30));
        auto notes = ui::div().id("notes").place(0, 0, 50, 50).overflow_y_scroll();
        for (int i = 0; i < 4; ++i) notes.child(ui::div().id("note" + std::to_string(i)).height(20));
        return ui::div().child(std::move(list)).child(std::move(notes));
    });
    w.wheel({80, 50}, 48);
    app->run_until_idle();
    EXPECT_EQ(log_scroll.offset(), 48);
    EXPECT_EQ(w.bounds_of("row0")->y, -48);
    EXPECT_EQ(w.bounds_of("row2")->y, 12);
    w.wheel({80, 50}, 1000);
    app->run_until_idle();
    EXPECT_EQ(log_scroll.offset(), 200);  // 300 of rows in a 100-high box
    // Kept by id alone: a box without a handle of its own.
    w.wheel({10, 10}, 25);
    w.refresh();
    app->run_until_idle();
    EXPECT_EQ(w.bounds_of("note0")->y, -25);
    EXPECT_EQ(log_scroll.offset(), 200);
    // It stops at its end.
    w.wheel({10, 10}, 25);
    app->run_until_idle();
    EXPECT_EQ(w.bounds_of("note0")->y, -30);
}

TEST(Input, AFollowRequestScrollsToTheEndAtTheNextLayoutHoweverTheContentGrew) {
    auto app = ui::App::create_headless();
    ui::ScrollHandle scroll;
    int rows = 5;
    auto& w = show(*app, {100, 100}, [&] {
        auto list = ui::div().id("log").place(0, 0, 100, 100).padding(6).overflow_y_scroll().track_scroll(scroll);
        for (int i = 0; i < rows; ++i) list.child(ui::div().height(17));
        return ui::div().child(std::move(list));
    });
    EXPECT_EQ(scroll.offset(), 0);
    scroll.follow_end();
    rows = 20;
    EXPECT_TRUE(scroll.follow_end_pending());
    w.refresh();
    app->run_until_idle();
    EXPECT_FALSE(scroll.follow_end_pending());
    EXPECT_EQ(scroll.offset(), 20 * 17 + 12 - 100);
    // The content shrinking below the offset pulls the offset back.
    rows = 6;
    w.refresh();
    app->run_until_idle();
    EXPECT_EQ(scroll.offset(), 6 * 17 + 12 - 100);
}

TEST(Input, ABoxSizedByItsColumnFollowsToTheEndOfItsFinalHeight) {
    auto app = ui::App::create_headless();
    ui::ScrollHandle scroll;
    scroll.follow_end();
    auto& w = show(*app, {100, 100}, [&] {
        auto list = ui::div().id("log").grow(1).overflow_y_scroll().track_scroll(scroll);
        for (int i = 0; i < 20; ++i) list.child(ui::div().height(10));
        return ui::div().child(ui::div().place(0, 0, 100, 100).child(ui::div().height(20)).child(std::move(list)));
    });
    EXPECT_EQ(w.bounds_of("log"), (ui::Bounds{0, 20, 100, 80}));
    EXPECT_EQ(scroll.offset(), 200 - 80);
}

TEST(Input, ClippedContentTakesNoPointer) {
    auto app = ui::App::create_headless();
    int clicks = 0;
    auto& w = show(*app, {100, 100}, [&] {
        return ui::div().child(ui::div().place(0, 0, 50, 50).overflow_hidden().child(
            ui::div().place(0, 0, 100, 100).on_click([&] { ++clicks; })));
    });
    w.click({70, 70});
    EXPECT_EQ(clicks, 0);
    w.click({40, 40});
    EXPECT_EQ(clicks, 1);
}
