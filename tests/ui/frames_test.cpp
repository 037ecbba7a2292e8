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

TEST(Frames, ANewPictureRepaintsOnlyWhereEitherPictureDrawsAnything) {
    // A picture clear but for a block, as a figure's frame is clear around the figure.
    auto block = [](std::uint32_t x0, std::uint32_t y0) {
        platform::RgbaImage image = stripes(60, 70, 1);
        for (std::uint32_t y = 0; y < 70; ++y)
            for (std::uint32_t x = 0; x < 60; ++x)
                if (x < x0 || x >= x0 + 9 || y < y0 || y >= y0 + 7) image.at(x, y)[3] = 0;
        return ui::make_display_image(std::move(image));
    };
    for (const float scale : {1.0f, 2.0f}) {
        auto app = ui::App::create_headless();
        State state{block(4, 6)};
        ui::Window& w = open(*app, state);
        w.set_scale_factor_override(scale);
        app->run_until_idle();
        state.figure = block(40, 50);
        w.refresh();
        app->run_until_idle();
        // In each of the two boxes the picture is drawn in (one to one, and at half its size):
        // the old block and the new one, a pixel of the picture and one of the screen around.
        for (const ui::PixelRect& r : w.last_painted()) {
            bool within = false;
            for (const char* id : {"figure", "small"}) {
                const ui::Bounds b = *w.bounds_of(id);
                const float sx = b.width / 60, sy = b.height / 70;
                const float x0 = (b.x + 3 * sx) * scale - 2, y0 = (b.y + 5 * sy) * scale - 2;
                const float x1 = (b.x + 50 * sx) * scale + 2, y1 = (b.y + 58 * sy) * scale + 2;
                within = within || (float(r.x) >= x0 && float(r.y) >= y0 && float(r.x + r.width) <= x1 &&
                                    float(r.y + r.height) <= y1);
            }
            EXPECT_TRUE(within) << r.x << "," << r.y << " " << r.width << "x" << r.height << " at " << scale;
        }
        EXPECT_EQ(w.last_painted().size(), 2u);
        State copy = state;
        ui::Window& fresh = open(*app, copy);
        fresh.set_scale_factor_override(scale);
        app->run_until_idle();
        EXPECT_EQ(w.snapshot(), fresh.snapshot()) << "at " << scale;

        // A clear picture in place of another clear one changes nothing on the screen.
        platform::RgbaImage clear(60, 70);
        state.figure = ui::make_display_image(clear);
        w.refresh();
        app->run_until_idle();
        state.figure = ui::make_display_image(clear);
        w.refresh();
        app->run_until_idle();
        EXPECT_TRUE(w.last_painted().empty());
    }
}

TEST(Frames, ARepaintInsideAnOpaqueBoxLooksAsIfAllWerePainted) {
    // Under the box: a picture over the whole window and text; in it, a bordered gradient box
    // holding the picture that changes; over it, a half-clear box and a group of part opacity.
    auto app = ui::App::create_headless();
    ui::ImageRef back = ui::make_display_image(stripes(240, 150, 9));
    State state{ui::make_display_image(stripes(60, 70, 0))};
    auto build = [&](const State& s) {
        return ui::div()
            .background(ui::rgb(0x102030))
            .child(ui::img(back).place(0, 0, 240, 150))
            .child(ui::div().place(70, 40, 100, 20).text_color(ui::rgb(0xFFFFFF)).child("hidden text"))
            .child(ui::div()
                       .place(60, 20, 120, 110)
                       .background(ui::vertical_gradient(ui::rgb(0x2C2724), ui::rgb(0x090807)))
                       .border(2)
                       .border_color(ui::rgb(0xD34516))
                       .child(ui::img(s.figure).id("figure").place(30.5f, 20, 60, 70)))
            .child(ui::div().place(80, 30, 90, 95).background(ui::rgba(0xFFFFFF, 90)))
            .child(ui::div().place(100, 60, 50, 30).opacity(0.5f).background(ui::rgb(0x00FF00)));
    };
    ui::Window& w = test::show(*app, {240, 150}, [&] { return build(state); });
    for (std::uint8_t phase = 1; phase < 4; ++phase) {
        state.figure = ui::make_display_image(stripes(60, 70, phase));
        w.refresh();
        app->run_until_idle();
        ASSERT_EQ(w.last_painted().size(), 1u);
        State copy = state;
        ui::Window& fresh = test::show(*app, {240, 150}, [&] { return build(copy); });
        EXPECT_EQ(w.snapshot(), fresh.snapshot()) << "phase " << int(phase);
        fresh.remove();
        // Opaque all over, as its background is: nothing is left unpainted.
        const platform::RgbaImage shown = w.snapshot();
        for (std::size_t i = 3; i < shown.pixels.size(); i += 4) ASSERT_EQ(shown.pixels[i], 255) << "pixel " << i / 4;
    }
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
