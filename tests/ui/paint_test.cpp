#include <gtest/gtest.h>

#include <algorithm>

#include "platform/png.hpp"
#include "scene.hpp"
#include "support/temp_dir.hpp"
#include "ui/app.hpp"
#include "ui/text_engine.hpp"

using namespace tolvan;
using test::show;

namespace {

const std::string square_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4" viewBox="0 0 4 4"><rect x="1" y="1" width="2" height="2" fill="#000"/></svg>)";

std::unique_ptr<ui::App> app_with_assets() {
    auto app = ui::App::create_headless();
    app->set_asset_source({[](std::string_view path) -> std::optional<std::string> {
                               if (path == "square.svg") return square_svg;
                               if (path == "broken.svg") return std::string("<svg");
                               return std::nullopt;
                           },
                           [](std::string_view) { return std::vector<std::string>{}; }});
    return app;
}

}  // namespace

TEST(Paint, SolidFillsBordersAndAlphaKeepTheirExactColours) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {40, 40}, [] {
        return ui::div()
            .background(ui::rgb(0x1D1A18))
            .child(ui::div().place(2, 2, 20, 20).border(1).border_color(ui::rgb(0x090807)).background(
                ui::rgba(0x151211, 238)))
            .child(ui::div().place(30, 0, 10, 10).border_left(2).border_color(ui::rgb(0xD34516)));
    });
    EXPECT_EQ(w.pixel(2, 2), ui::rgb(0x090807));
    EXPECT_EQ(w.pixel(21, 21), ui::rgb(0x090807));
    // 151211 at 238/255 over 1D1A18.
    const ui::Color inside = w.pixel(10, 10);
    EXPECT_NEAR(inside.r, (0x15 * 238 + 0x1D * 17) / 255.0, 1);
    EXPECT_NEAR(inside.g, (0x12 * 238 + 0x1A * 17) / 255.0, 1);
    EXPECT_EQ(w.pixel(0, 0), ui::rgb(0x1D1A18));
    EXPECT_EQ(w.pixel(31, 5), ui::rgb(0xD34516));
    EXPECT_EQ(w.pixel(32, 5), ui::rgb(0x1D1A18));  // only the left border
}

TEST(Paint, VerticalGradientsRunFromTheTopColourToTheBottomColour) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {10, 100}, [] {
        return ui::div().background(ui::vertical_gradient(ui::rgb(0x000000), ui::rgb(0xFF0000)));
    });
    EXPECT_LE(w.pixel(5, 0).r, 2);
    EXPECT_GE(w.pixel(5, 99).r, 253);
    EXPECT_NEAR(w.pixel(5, 50).r, 128, 2);
    EXPECT_EQ(w.pixel(5, 50).g, 0);
}

TEST(Paint, OpacityDimsAnElementWithEverythingInIt) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {20, 20}, [] {
        return ui::div().background(ui::rgb(0x000000)).child(
            ui::div().place(0, 0, 20, 20).opacity(0.8f).background(ui::rgb(0xFFFFFF)).child(
                ui::div().place(5, 5, 5, 5).background(ui::rgb(0xFF0000))));
    });
    EXPECT_NEAR(w.pixel(1, 1).r, 204, 1);
    EXPECT_NEAR(w.pixel(6, 6).r, 204, 1);
    EXPECT_EQ(w.pixel(6, 6).g, 0);
}

TEST(Paint, OverflowHiddenClipsChildrenToThePaddingBoxOnTheAxesItNames) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {60, 60}, [] {
        auto wide = [] { return ui::div().place(-10, -10, 80, 80).background(ui::rgb(0xFF0000)); };
        return ui::div()
            .background(ui::rgb(0x000000))
            .child(ui::div().place(10, 10, 20, 20).border(2).overflow_hidden().child(wide()))
            .child(ui::div().place(40, 10, 10, 10).overflow_x_hidden().child(wide()));
    });
    EXPECT_EQ(w.pixel(11, 11), ui::rgb(0x000000));  // the border is outside the padding box
    EXPECT_EQ(w.pixel(12, 12), ui::rgb(0xFF0000));
    EXPECT_EQ(w.pixel(35, 12), ui::rgb(0x000000));  // not beyond its right edge
    EXPECT_EQ(w.pixel(45, 50), ui::rgb(0xFF0000));  // only x is clipped: it runs down past the box
    EXPECT_EQ(w.pixel(52, 50), ui::rgb(0x000000));
}

TEST(Paint, TextUsesTheStandInFontsAndItsColour) {
    EXPECT_EQ(ui::resolved_family("Segoe UI"), "Liberation Sans");
    EXPECT_EQ(ui::resolved_family("Segoe UI", 700), "Liberation Sans");
    EXPECT_EQ(ui::resolved_family("Consolas"), "Inconsolata");

    auto app = ui::App::create_headless();
    auto& w = show(*app, {120, 30}, [] {
        return ui::div().background(ui::rgb(0x000000)).font_family("Segoe UI").font_size(20).child(
            ui::div().place(0, 0, 120, 30).text_color(ui::rgb(0x00FF00)).child("Tolvan"));
    });
    int green = 0, other = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 120; ++x) {
            const ui::Color c = w.pixel(x, y);
            if (c.g > 200 && c.r == 0 && c.b == 0) ++green;
            if (c.r > 0 || c.b > 0) ++other;
        }
    }
    EXPECT_GT(green, 40);
    EXPECT_EQ(other, 0);
}

TEST(Paint, TextLinesSitCentredInTheirLineHeight) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {100, 40}, [] {
        return ui::div().background(ui::rgb(0x000000)).font_size(12).line_height(40).text_color(ui::rgb(0xFFFFFF)).child(
            ui::div().id("t").child("HHHH"));
    });
    int top = -1, bottom = -1;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 100; ++x) {
            if (w.pixel(x, y).r > 128) {
                if (top < 0) top = y;
                bottom = y;
            }
        }
    }
    ASSERT_GE(top, 0);
    // Capitals sit above the baseline, so their middle lies a little above the line's middle.
    EXPECT_NEAR((top + bottom) / 2.0, 19, 3);
}

TEST(Paint, UnderlinedTextHasAOnePixelLineInItsColourBelowTheBaseline) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {100, 30}, [] {
        return ui::div()
            .background(ui::rgb(0x000000))
            .font_family("Segoe UI")
            .font_size(13)
            .text_color(ui::rgb(0x8CC2FF))
            .child(ui::div().id("link").place(0, 0, 100, 30).underline().child("news"));
    });
    // Only the underline makes a long, flat row of the link colour.
    std::vector<int> long_rows;
    for (int y = 0; y < 30; ++y) {
        int run = 0, longest = 0;
        for (int x = 0; x < 100; ++x) {
            run = w.pixel(x, y) == ui::rgb(0x8CC2FF) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest > 20) long_rows.push_back(y);
    }
    ASSERT_EQ(long_rows.size(), 1u);
    // Under the glyphs: nothing of the text lies below it, and "news" lies above it.
    int lowest = -1, highest = 30;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 100; ++x)
            if (w.pixel(x, y).b > 64) lowest = std::max(lowest, y), highest = std::min(highest, y);
    EXPECT_EQ(lowest, long_rows[0]);
    EXPECT_LT(highest, long_rows[0] - 5);
}

TEST(Paint, SvgsAreMasksInTheTextColourScaledToTheirBox) {
    auto app = app_with_assets();
    auto& w = show(*app, {40, 20}, [] {
        return ui::div()
            .background(ui::rgb(0x000000))
            .child(ui::svg("square.svg").place(0, 0, 8, 8).text_color(ui::rgb(0xFFFFFF)))
            .child(ui::div().text_color(ui::rgb(0x00FF00)).child(ui::svg("square.svg").place(10, 0, 4, 4)))
            .child(ui::svg("missing.svg").place(20, 0, 4, 4).text_color(ui::rgb(0xFFFFFF)))
            .child(ui::svg("broken.svg").place(30, 0, 4, 4).text_color(ui::rgb(0xFFFFFF)));
    });
    EXPECT_EQ(w.pixel(1, 1), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(3, 3), ui::rgb(0xFFFFFF));  // the square spans 2..6 at twice its size
    EXPECT_EQ(w.pixel(5, 5), ui::rgb(0xFFFFFF));
    EXPECT_EQ(w.pixel(6, 6), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(11, 1), ui::rgb(0x00FF00));  // tinted with the inherited text colour
    EXPECT_EQ(w.pixel(21, 1), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(31, 1), ui::rgb(0x000000));
}

TEST(Paint, AnSvgInABoxOfAnotherShapeKeepsItsAspectRatioAndIsCentred) {
    // The 4 x 4 document's 2 x 2 square, fitted into each box: where it lands, as [x0, x1) x [y0, y1).
    struct Case {
        ui::Bounds box;
        int x0, x1, y0, y1;
    };
    for (const Case& c : {Case{{0, 0, 16, 8}, 6, 10, 2, 6}, Case{{20, 0, 4, 12}, 21, 23, 5, 7}}) {
        auto app = app_with_assets();
        auto& w = show(*app, {40, 20}, [&] {
            return ui::div().background(ui::rgb(0x000000)).child(
                ui::svg("square.svg").place(c.box.x, c.box.y, c.box.width, c.box.height).text_color(ui::rgb(0xFFFFFF)));
        });
        for (int y = int(c.box.y); y < int(c.box.y + c.box.height); ++y)
            for (int x = int(c.box.x); x < int(c.box.x + c.box.width); ++x) {
                const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                EXPECT_EQ(w.pixel(x, y), ui::rgb(inside ? 0xFFFFFF : 0x000000)) << "(" << x << ", " << y << ")";
            }
    }
}

TEST(Paint, ImagesAreDrawnPixelForPixelAtTheirOwnSizeAndScaledOtherwise) {
    auto app = ui::App::create_headless();
    platform::RgbaImage checker(4, 4);
    for (std::uint32_t y = 0; y < 4; ++y)
        for (std::uint32_t x = 0; x < 4; ++x) {
            std::uint8_t* p = checker.at(x, y);
            p[0] = (x + y) % 2 ? 255 : 0;
            p[3] = 255;
        }
    auto image = ui::make_display_image(checker);
    auto& w = show(*app, {40, 20}, [&] {
        return ui::div()
            .background(ui::rgb(0x0000FF))
            .child(ui::img(image).place(0, 0, 4, 4))
            .child(ui::img(image).place(10, 0, 8, 8));
    });
    EXPECT_EQ(w.pixel(0, 0), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(1, 0), ui::rgb(0xFF0000));
    EXPECT_EQ(w.pixel(1, 1), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(4, 0), ui::rgb(0x0000FF));
    EXPECT_EQ(w.pixel(10, 0).b, 0);  // the scaled copy covers its whole box
    EXPECT_EQ(w.pixel(17, 7).b, 0);
}

TEST(Paint, TheScaleFactorPaintsAtDevicePixelsWithTheSameLayout) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {30, 20}, [] {
        return ui::div().background(ui::rgb(0x000000)).child(
            ui::div().id("box").place(10, 5, 10, 10).background(ui::rgb(0xFFFFFF)));
    });
    w.set_scale_factor_override(2);
    app->run_until_idle();
    EXPECT_EQ(w.scale_factor(), 2);
    EXPECT_EQ(w.bounds_of("box"), (ui::Bounds{10, 5, 10, 10}));
    EXPECT_EQ(w.snapshot().width, 60u);
    EXPECT_EQ(w.pixel(19, 9), ui::rgb(0x000000));
    EXPECT_EQ(w.pixel(20, 10), ui::rgb(0xFFFFFF));
    EXPECT_EQ(w.pixel(39, 29), ui::rgb(0xFFFFFF));
    EXPECT_EQ(w.pixel(40, 30), ui::rgb(0x000000));
}

TEST(Paint, AFrameSavesAsAPngOfTheWindow) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {12, 8}, [] { return ui::div().background(ui::rgb(0x123456)); });
    test::TempDir dir;
    ASSERT_TRUE(w.save_png(dir / "frame.png"));
    auto image = platform::decode_png(test::read_all(dir / "frame.png"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 12u);
    EXPECT_EQ(image->height, 8u);
    EXPECT_EQ(image->at(3, 3)[0], 0x12);
    EXPECT_EQ(image->at(3, 3)[2], 0x56);
}

// The text cache lets go of runs once it holds many; a tree painted again without a new layout
// (a hover change) must still draw the runs it was laid out with.
TEST(Paint, RepaintsWithoutALayoutStillDrawTheirTextWhenTheCacheIsFull) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {200, 60}, [] {
        auto root = ui::div().background(ui::rgb(0x000000)).font_size(14).text_color(ui::rgb(0xFFFFFF));
        root.child(ui::div().id("left").place(0, 0, 100, 60).child("Visible words"));
        root.child(ui::div().id("right").place(100, 0, 100, 60).child("beside them"));
        // Far more distinct runs than the cache keeps, all out of sight.
        auto hidden = ui::div().place(0, 100, 200, 10);
        for (int i = 0; i < 9000; ++i) hidden.child(ui::div().place(0, 0, 200, 10).child("run " + std::to_string(i)));
        return std::move(root).child(std::move(hidden));
    });
    const platform::RgbaImage first = w.snapshot();
    auto lit = [](const platform::RgbaImage& image) {
        int n = 0;
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) n += image.at(x, y)[0] > 128;
        return n;
    };
    ASSERT_GT(lit(first), 100);
    const std::uint64_t frames = w.frames_drawn();
    for (int i = 0; i < 6; ++i) {
        w.pointer_moved({i % 2 ? 150.0f : 50.0f, 30});
        app->run_until_idle();
    }
    EXPECT_GE(w.frames_drawn(), frames + 6);  // each move repainted
    const platform::RgbaImage last = w.snapshot();
    EXPECT_EQ(last.pixels, first.pixels);
}
