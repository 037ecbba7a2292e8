#include <gtest/gtest.h>

#include "scene.hpp"
#include "ui/app.hpp"

using namespace tolvan;

namespace {

struct State {
    ui::ImageRef figure;
    ui::Color label = ui::rgb(0xE0D8D0);
};

platform::RgbaImage stripes(std::uint32_t w, std::uint32_t h, std::uint8_t phase) {
    platform::RgbaImage image(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = std::uint8_t((x + phase) * 7);
            p[1] = std::uint8_t(y * 5);
            p[2] = phase;
            p[3] = (x + y + phase) % 3 ? 255 : 128;
        }
    }
    return image;
}

// A window with most of what frames are made of: a gradient, borders, text over the area that
// changes, a group at part opacity, and a figure image drawn one to one and scaled.
ui::Element scene(const State& s) {
    return ui::div()
        .background(ui::vertical_gradient(ui::rgb(0x2C2724), ui::rgb(0x090807)))
        .font_size(13)
        .text_color(ui::rgb(0xFFFFFF))
        .child(ui::div().place(4, 4, 100, 30).border(1).border_color(ui::rgb(0xD34516)).child("Home"))
        .child(ui::div().id("panel").place(120, 10, 90, 110).background(ui::rgba(0x151211, 200)).child(
            ui::img(s.figure).id("figure").place(5.5f, 12.5f, 60, 70)))
        .child(ui::img(s.figure).id("small").place(10, 60, 30, 35))
        .child(ui::div().place(100, 5, 140, 20).opacity(0.6f).text_color(s.label).child("Welcome back, Steve!"))
        .child(ui::div().place(20, 120, 200, 14).line_height(9).child("squeezed text over the box below"));
}

ui::Window& open(ui::App& app, State& state) {
    return test::show(app, {240, 150}, [&state](ui::Window&) { return scene(state); });
}

bool inside(const ui::PixelRect& r, const ui::Bounds& b, int slack) {
    return r.x >= int(b.x) - slack && r.y >= int(b.y) - slack && r.x + r.width <= int(b.x + b.width) + slack &&
           r.y + r.height <= int(b.y + b.height) + slack;
}

}  // namespace

TEST(Frames, ANewTreePaintsOnlyWhereItDiffersAndLooksAsIfPaintedWhole) {
    auto app = ui::App::create_headless();
    State state{ui::make_display_image(stripes(60, 70, 0))};
    ui::Window& w = open(*app, state);
    ASSERT_EQ(w.last_painted(), (std::vector<ui::PixelRect>{{0, 0, 240, 150}}));  // the first frame: all of it

    for (std::uint8_t phase = 1; phase < 4; ++phase) {
        state.figure = ui::make_display_image(stripes(60, 70, phase));
        w.refresh();
        app->run_until_idle();
        // The two boxes the image is drawn in, and nothing else.
        ASSERT_EQ(w.last_painted().size(), 2u);
        for (const ui::PixelRect& r : w.last_painted())
            EXPECT_TRUE(inside(r, *w.bounds_of("figure"), 2) || inside(r, *w.bounds_of("small"), 2));
    }
    state.label = ui::rgb(0x80FF80);
    w.refresh();
    app->run_until_idle();
    ASSERT_EQ(w.last_painted().size(), 1u);
    EXPECT_LT(w.last_painted()[0].width * w.last_painted()[0].height, 240 * 150 / 3);

    // Nothing changed: nothing is painted.
    w.refresh();
    app->run_until_idle();
    EXPECT_TRUE(w.last_painted().empty());

    // The same state painted whole in a window of its own.
    State copy = state;
    ui::Window& fresh = open(*app, copy);
    EXPECT_EQ(w.snapshot(), fresh.snapshot());
}

TEST(Frames, HoverANewSizeAndAnotherScalePaintEverything) {
    auto app = ui::App::create_headless();
    State state{ui::make_display_image(stripes(60, 70, 0))};
    ui::Window& w = open(*app, state);
    w.pointer_moved({10, 10});
    app->run_until_idle();
    EXPECT_EQ(w.last_painted(), (std::vector<ui::PixelRect>{{0, 0, 240, 150}}));
    w.resize({200, 100});
    app->run_until_idle();
    EXPECT_EQ(w.last_painted(), (std::vector<ui::PixelRect>{{0, 0, 200, 100}}));
    w.set_scale_factor_override(2);
    app->run_until_idle();
    EXPECT_EQ(w.last_painted(), (std::vector<ui::PixelRect>{{0, 0, 400, 200}}));
}
