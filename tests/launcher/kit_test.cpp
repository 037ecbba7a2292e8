/*
 * Checks the launcher's widget kit by drawing each widget in a headless window over the launcher's
 * background and sampling pixels. Covered are the bevelled push buttons and their hover, press and
 * disabled states, the icon button, the dropdown, the read-only field, the check box, cut and
 * uncut text, panels and hover styles, the embedded assets and the window icon. show wraps an
 * element in a backdrop-coloured div. near_color and count compare colours by their largest
 * per-channel difference. bands_of and expect_face tie the button's element tree and the rows it
 * paints to the height it is given.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "../ui/scene.hpp"
#include "launcher/kit.hpp"
#include "platform/png.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using namespace tolvan::launcher;

namespace {

// Every show window is filled with this colour. The press and panel tests blend over it, and the
// text test treats it as an untouched pixel.
constexpr std::uint32_t backdrop = 0x1D1A18;

// The asset source lets elements that name SVG icons, such as the chevron, check and discord
// icons, find their files.
std::unique_ptr<ui::App> kit_app() {
    auto app = ui::App::create_headless();
    app->set_asset_source(asset_source());
    return app;
}

// A window of the launcher's background colour showing `build`'s elements.
ui::Window& show(ui::App& app, std::function<ui::Element()> build, ui::Size size = {300, 120}) {
    // build is moved into the closure given to test::show, and its element is placed as the only
    // child of the backdrop div.
    return test::show(app, size, [build = std::move(build)] {
        return ui::div().background(ui::rgb(backdrop)).child(build());
    });
}

// This is the largest single-channel difference. For example, (10, 20, 30) against (12, 17, 30)
// gives 3.
int distance(ui::Color a, ui::Color b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// Pixel (x, y) is `expected` to within `tolerance` per channel.
::testing::AssertionResult near_color(const ui::Window& w, int x, int y, std::uint32_t expected, int tolerance = 0) {
    // An AssertionResult is returned, so a failing EXPECT prints the actual colour in hex beside
    // the expected one.
    const ui::Color got = w.pixel(x, y);
    if (distance(got, ui::rgb(expected)) <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << fmt::format("pixel ({}, {}) is {:02X}{:02X}{:02X}, not {:06X}", x, y,
                                                        got.r, got.g, got.b, expected);
}

// The four bands of a push button's face, from its outer element: face container, face, bands.
std::vector<ui::Bounds> bands_of(const ui::Window& w, const char* id) {
    // A missing id gives a null button. A tree of another shape makes at() throw
    // std::out_of_range, so the test fails loudly.
    const ui::Element* button = w.find(id);
    std::vector<ui::Bounds> bands;
    for (const ui::Element& band : button->children().at(0).children().at(0).children())
        bands.push_back(band.result().bounds);
    return bands;
}

// The colours a bevelled face shows at the top and bottom rows of each band, and its ring.
void expect_face(const ui::Window& w, int left, int top, int height, const ButtonColors& c, std::uint32_t ring) {
    // Worked example with height 24: inner is 22 and half is 11. The highlight is at top+1, the
    // upper band runs from top+2 to top+11, and the lower band from top+12 to top+20. The shade
    // covers top+21 and top+22, and the ring sits at top+23. This matches the 24-pixel bands below
    // when they are shifted by the one-pixel ring.
    const int inner = height - 2, half = inner / 2;
    const int x = left + 3;  // clear of the label
    EXPECT_TRUE(near_color(w, left, top + height / 2, ring));  // the ring, left side
    EXPECT_TRUE(near_color(w, x, top, ring));
    EXPECT_TRUE(near_color(w, x, top + height - 1, ring));
    EXPECT_TRUE(near_color(w, x, top + 1, c[4]));               // highlight line
    EXPECT_TRUE(near_color(w, x, top + 2, c[0], 3));            // upper band, top
    EXPECT_TRUE(near_color(w, x, top + half, c[1], 3));         // upper band, bottom
    EXPECT_TRUE(near_color(w, x, top + 1 + half, c[2], 3));     // lower band, top
    EXPECT_TRUE(near_color(w, x, top + inner - 2, c[3], 3));    // lower band, bottom
    EXPECT_TRUE(near_color(w, x, top + inner - 1, c[5]));       // shade, two rows
    EXPECT_TRUE(near_color(w, x, top + inner, c[5]));
}

// How many pixels in the rectangle are `color`, to within `tolerance` per channel (text and
// thin strokes are smoothed at their edges, so few of their pixels carry the exact colour).
int count(const ui::Window& w, int x0, int y0, int x1, int y1, std::uint32_t color, int tolerance = 12) {
    // The rectangle is half-open: x1 and y1 are not counted.
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (distance(w.pixel(x, y), ui::rgb(color)) <= tolerance) ++n;
    return n;
}

}  // namespace

// The bands sit one pixel inside the ring: x 11 and width 87 for a button 89 wide at x 10, and y
// 21 plus the band's top for a button at y 20. Inside the ring, the face height is the button
// height minus 2, split as a 1-pixel highlight, two bands and a 2-pixel shade. For 23 that is
// 1+9+9+2, and for 24 it is 1+10+9+2, so the odd extra row goes to the upper band.
TEST(KitButtons, FacesHaveTheirFourBandsWhereTheHeightPutsThem) {
    struct Case {
        float height;
        std::vector<std::pair<float, float>> bands;  // top within the face, height
    };
    for (const Case& c : {Case{23, {{0, 1}, {1, 9}, {10, 9}, {19, 2}}}, Case{24, {{0, 1}, {1, 10}, {11, 9}, {20, 2}}},
                          Case{51, {{0, 1}, {1, 23}, {24, 23}, {47, 2}}}}) {
        auto app = kit_app();
        auto& w = show(*app, [&] {
            return push_button("b", "Switch User", 10, 20, 89, c.height, true, 11, false, PLAIN, PLAIN_HOVER);
        });
        const auto bands = bands_of(w, "b");
        ASSERT_EQ(bands.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(bands[i], (ui::Bounds{11, 21 + c.bands[i].first, 87, c.bands[i].second}))
                << "height " << c.height << " band " << i;
        }
        expect_face(w, 10, 20, int(c.height), PLAIN, PLAIN[6]);
    }
}

TEST(KitButtons, HoveringTheLabelTurnsTheWholeFaceToTheHoverSetButNotTheRing) {
    auto app = kit_app();
    auto& w = show(*app, [] { return push_button("out", "Log Out", 10, 20, 80, 24, true, 11, false, PLAIN, PLAIN_HOVER); });
    // Which label colour is drawn shows up in the counts: only 0xEEE8DE before hovering, and only
    // 0xFFFFA0 after.
    EXPECT_EQ(count(w, 10, 20, 90, 44, 0xFFFFA0), 0);
    EXPECT_GT(count(w, 10, 20, 90, 44, 0xEEE8DE), 0);
    // The pointer rests on the label's text, not on the face around it, yet the whole face
    // changes.
    w.pointer_moved(w.bounds_of("out")->center());  // over the label's text
    app->run_until_idle();
    expect_face(w, 10, 20, 24, PLAIN_HOVER, PLAIN[6]);  // the ring keeps 090807, not the hover set's 0D0907
    EXPECT_GT(count(w, 10, 20, 90, 44, 0xFFFFA0), 0);
    EXPECT_EQ(count(w, 10, 20, 90, 44, 0xEEE8DE), 0);
    EXPECT_EQ(w.cursor(), ui::Cursor::PointingHand);
}

TEST(KitButtons, PressingAnEnabledButtonDimsItToFourFifths) {
    auto app = kit_app();
    auto& w = show(*app, [] { return push_button("play", "Play", 10, 20, 80, 44, true, 13, true, ACCENT, ACCENT_HOVER); });
    // The press point lies inside the face, and the ring pixel sampled at (10, 40) is on its left
    // side.
    w.pointer_pressed({50, 40});
    app->run_until_idle();
    // The ring, 0D0907 at 0.8 over the window's 1D1A18.
    const ui::Color ring = w.pixel(10, 40);
    // Worked example: red is 13 × 0.8 + 29 × 0.2 = 16.2, and green is 9 × 0.8 + 26 × 0.2 = 12.4.
    EXPECT_NEAR(ring.r, 0x0D * 0.8 + 0x1D * 0.2, 1);
    EXPECT_NEAR(ring.g, 0x09 * 0.8 + 0x1A * 0.2, 1);
    w.pointer_released({50, 40});
    app->run_until_idle();
    // Once released, the ring is drawn at full opacity again.
    EXPECT_TRUE(near_color(w, 10, 40, 0x0D0907));
}

TEST(KitButtons, ADisabledButtonShowsTheDisabledSetAndNeitherHoversNorDims) {
    auto app = kit_app();
    int clicks = 0;
    auto& w = show(*app, [&] {
        return push_button("play", "Play", 10, 20, 80, 44, false, 13, true, ACCENT, ACCENT_HOVER).on_click([&] { ++clicks; });
    });
    // DISABLED[6] is the ring colour passed in, and DISABLED[7] must appear somewhere in the face.
    expect_face(w, 10, 20, 44, DISABLED, DISABLED[6]);
    EXPECT_GT(count(w, 10, 20, 90, 64, DISABLED[7]), 0);
    // Neither hovering nor pressing changes the disabled face, and the cursor stays an arrow.
    w.pointer_moved({50, 40});
    w.pointer_pressed({50, 40});
    app->run_until_idle();
    expect_face(w, 10, 20, 44, DISABLED, DISABLED[6]);
    EXPECT_EQ(w.cursor(), ui::Cursor::Arrow);
    w.pointer_released({50, 40});
    EXPECT_EQ(clicks, 1);  // the listener stays attached: its handler decides
}

TEST(KitButtons, ButtonsApartHaveHoverGroupsApart) {
    auto app = kit_app();
    auto& w = show(*app, [] {
        return ui::div()
            .child(push_button("confirm", "Confirm", 233, 20, 60, 23, true, 11, true, ACCENT, ACCENT_HOVER))
            .child(push_button("a", "Same", 10, 60, 60, 23, true, 11, false, PLAIN, PLAIN_HOVER))
            .child(push_button("b", "Same", 80, 60, 60, 23, true, 11, false, PLAIN, PLAIN_HOVER));
    });
    // The group key is "b" followed by left:top:label, with floats printed in their shortest form
    // (24.5, 0.25). Two buttons with the same label therefore get different groups from their
    // positions.
    EXPECT_EQ(w.find("confirm")->group(), "b233:20:Confirm");
    EXPECT_EQ(w.find("a")->group(), "b10:60:Same");
    EXPECT_EQ(w.find("b")->group(), "b80:60:Same");
    EXPECT_EQ(push_button("x", "", 24.5f, 0.25f, 10, 10, true, 11, false, PLAIN, PLAIN_HOVER).group(), "b24.5:0.25:");
    // Hovering "a" turns only its own face to the hover set, leaving "b" and the accent button as
    // they were.
    w.hover("a");
    app->run_until_idle();
    expect_face(w, 10, 60, 23, PLAIN_HOVER, PLAIN[6]);
    expect_face(w, 80, 60, 23, PLAIN, PLAIN[6]);
    expect_face(w, 233, 20, 23, ACCENT, ACCENT[6]);
}

TEST(KitButtons, TheIconButtonCentresAWhiteIconOnACommunityFace) {
    auto app = kit_app();
    auto& w = show(*app, [] { return icon_button("discord", 4, 4, 51, 51, "icons/discord.svg"); }, {80, 80});
    const ui::Element* button = w.find("discord");
    // The icon sits in the button's second child.
    ASSERT_EQ(button->children().size(), 2u);
    const ui::Element& icon = button->children()[1].children().at(0);
    EXPECT_EQ(icon.kind(), ui::Element::Kind::Svg);
    // The 32-pixel icon is centred in the 51-pixel button at 4: 4 + (51 − 32) / 2 = 13.5.
    EXPECT_EQ(icon.result().bounds, (ui::Bounds{13.5f, 13.5f, 32, 32}));
    // Row 5 is one row inside the button's top, which is the highlight line expect_face reads as
    // colour 4. Column 4 is the ring's left side, which keeps COMMUNITY[6] under hover.
    EXPECT_TRUE(near_color(w, 24, 5, COMMUNITY[4]));
    EXPECT_GT(count(w, 14, 14, 46, 46, 0xFFFFFF), 100);
    w.hover("discord");
    app->run_until_idle();
    EXPECT_TRUE(near_color(w, 24, 5, COMMUNITY_HOVER[4]));
    EXPECT_TRUE(near_color(w, 4, 30, COMMUNITY[6]));
}

TEST(KitControls, TheDropdownShowsItsStateInBorderFaceAndChevron) {
    auto app = kit_app();
    auto& w = show(*app, [] {
        return ui::div()
            .child(dropdown_button("existing-user", "Steve", 20, 20, 218, 22, true))
            .child(dropdown_button("off", "Steve", 20, 60, 218, 22, false));
    });
    // Rows 20 and 60 are the dropdowns' top borders, and rows 30 and 70 lie in their faces. This
    // gives one pair for the enabled state and one for the disabled.
    EXPECT_TRUE(near_color(w, 100, 20, 0x6B5F55));
    EXPECT_TRUE(near_color(w, 100, 30, 0x090807));
    EXPECT_TRUE(near_color(w, 100, 60, 0x3A332E));
    EXPECT_TRUE(near_color(w, 100, 70, 0x1D1A18));
    // The chevron column sits against the right border: 18 wide, its own 1-pixel left border.
    const ui::Element& column = w.find("existing-user")->children().at(1);
    // The column is 18 wide, so it starts at 20 + 218 − 1 − 18 = 219. It runs from y 21 for 20
    // rows, inside the 22-pixel-high border.
    EXPECT_EQ(column.result().bounds, (ui::Bounds{219, 21, 18, 20}));
    EXPECT_TRUE(near_color(w, 219, 30, PLAIN[6]));
    EXPECT_TRUE(near_color(w, 225, 21, PLAIN[4]));
    EXPECT_TRUE(near_color(w, 225, 61, DISABLED[4]));
    EXPECT_GT(count(w, 220, 21, 237, 41, 0xEEE8DE), 0);  // the chevron, in the label colour
    EXPECT_GT(count(w, 220, 61, 237, 81, 0x6F675F), 0);
    EXPECT_GT(count(w, 20, 20, 220, 42, 0xEEE8DE), 0);
    EXPECT_GT(count(w, 20, 60, 220, 82, 0x7A7168), 0);

    // Hovering the enabled dropdown changes its top border colour. Hovering the disabled one
    // changes neither the border nor the arrow cursor.
    w.pointer_moved({100, 31});
    app->run_until_idle();
    EXPECT_TRUE(near_color(w, 100, 20, 0xD34516));
    EXPECT_EQ(w.cursor(), ui::Cursor::PointingHand);
    w.pointer_moved({100, 71});
    app->run_until_idle();
    EXPECT_TRUE(near_color(w, 100, 60, 0x3A332E));
    EXPECT_EQ(w.cursor(), ui::Cursor::Arrow);
}

TEST(KitControls, AReadOnlyFieldIsADimmedFieldThatCutsItsTextAtItsEdge) {
    auto app = kit_app();
    // The path is far longer than the 200-pixel field, so the cut at the edge can be seen.
    const std::string folder = "/home/" + std::string(40, 'x') + "/AppData/Local/Programs/Tolvan";
    auto& w = show(*app, [&] { return ui::div().child(read_only_field(folder, 20, 20, 200, 26)); });
    const ui::Element& field = w.tree()->children().at(0).children().at(0);
    EXPECT_EQ(field.result().bounds, (ui::Bounds{20, 20, 200, 26}));
    EXPECT_TRUE(near_color(w, 100, 20, 0x3A332E));  // border, all four sides
    EXPECT_TRUE(near_color(w, 100, 45, 0x3A332E));
    EXPECT_TRUE(near_color(w, 20, 33, 0x3A332E));
    EXPECT_TRUE(near_color(w, 219, 33, 0x3A332E));
    EXPECT_TRUE(near_color(w, 22, 22, 0x1D1A18));
    EXPECT_GT(count(w, 21, 21, 219, 45, 0x7A7168), 0);
    EXPECT_EQ(count(w, 21, 21, 219, 45, TEXT_COLOR), 0);
    // One line, 24 pixels high inside the border, that runs on past the field unseen.
    ASSERT_EQ(field.children().size(), 1u);
    // The text box sits inside the one-pixel border at y 21 and is 24 high, which is 26 minus the
    // two border rows.
    const ui::Bounds text = field.children()[0].result().bounds;
    EXPECT_EQ(text.y, 21);
    EXPECT_EQ(text.height, 24);
    EXPECT_GT(text.width, 200);
    // With a loose tolerance of 40, no pixel of the text colour may appear anywhere right of the
    // field's border.
    EXPECT_EQ(count(w, 220, 0, 300, 120, 0x7A7168, 40), 0);
    w.pointer_moved({100, 33});
    app->run_until_idle();
    EXPECT_EQ(w.cursor(), ui::Cursor::Arrow);
    EXPECT_TRUE(near_color(w, 100, 20, 0x3A332E)) << "no hover";
}

TEST(KitControls, TheCheckMarkCoversTheBorderOfItsBox) {
    auto app = kit_app();
    auto& w = show(*app, [] {
        return ui::div()
            .child(check_box("start", "Add Tolvan to the Start menu", 10, 300, true))
            .child(check_box("desktop", "Put a shortcut on the desktop", 40, 300, false));
    }, {400, 80});
    // check_box is given top 10 and width 300, and the row comes out at x 24 whatever the
    // arguments.
    EXPECT_EQ(w.bounds_of("start"), (ui::Bounds{24, 10, 300, 22}));
    const ui::Element& mark = w.find("start")->children().at(0);
    EXPECT_EQ(mark.result().bounds, (ui::Bounds{27, 14, 14, 14}));
    ASSERT_EQ(mark.children().size(), 1u);
    // The mark's child has exactly the box's bounds, so the fill covers the box's own border rows.
    EXPECT_EQ(mark.children()[0].result().bounds, (ui::Bounds{27, 14, 14, 14}));
    EXPECT_TRUE(near_color(w, 27, 20, 0x0D0907));        // border
    EXPECT_TRUE(near_color(w, 29, 15, 0xE5561F, 12));    // fill, near its top colour
    EXPECT_TRUE(near_color(w, 29, 26, 0xA63A12, 12));    // and its bottom
    EXPECT_GT(count(w, 27, 14, 41, 28, 0xFFFFFF, 40), 4);  // the tick
    // An unchecked box has no child, so its border and face keep their own colours.
    EXPECT_TRUE(w.find("desktop")->children().at(0).children().empty());
    EXPECT_TRUE(near_color(w, 27, 50, 0x6B5F55));
    EXPECT_TRUE(near_color(w, 33, 50, 0x090807));
    EXPECT_EQ(w.bounds_of("desktop")->height, 22);
    EXPECT_GT(count(w, 48, 40, 324, 62, TEXT_COLOR), 0);
    w.hover("desktop");
    app->run_until_idle();
    EXPECT_EQ(w.cursor(), ui::Cursor::PointingHand);
}

TEST(KitText, ALineIsCutAtItsRightEdgeAndALabelIsNot) {
    auto app = kit_app();
    const std::string long_text = "Alternatively, log in with a new account below:";
    auto& w = show(*app, [&] {
        return ui::div()
            .child(text_line(long_text, 10, 10, 60, 14))
            .child(text_label(long_text, 10, 40, 60, 14, 12, false));
    });
    // Rows 10 to 23 hold the line, and rows 40 to 53 the label. Any non-backdrop pixel right of x
    // 70, the edge of both, counts as overflow.
    EXPECT_GT(count(w, 10, 10, 70, 24, TEXT_COLOR), 0);
    int past_line = 0, past_label = 0;
    for (int y = 10; y < 24; ++y)
        for (int x = 70; x < 300; ++x) past_line += w.pixel(x, y) != ui::rgb(backdrop);
    for (int y = 40; y < 54; ++y)
        for (int x = 70; x < 300; ++x) past_label += w.pixel(x, y) != ui::rgb(backdrop);
    EXPECT_EQ(past_line, 0);
    EXPECT_GT(past_label, 50);
}

TEST(KitText, CallersRefineTheKitsTextAndWrappedTextTakesNineteenPixelLines) {
    auto app = kit_app();
    const std::string body =
        "This removes the launcher, its shortcuts and its entry in Apps & features. Your Tolvan folder (settings, "
        "your saved sign-in, the game and your worlds and screenshots) stays unless you tick the box below.";
    auto& w = show(*app, [&] {
        return ui::div()
            .child(text_line("Tolvan Launcher", 0, 0, 380, 26).justify_center().font_size(20).font_weight(600).id("title"))
            .child(wide_text_block(body, 80).id("body"))
            .child(wide_text_line("Thanks for playing.", 214, 24).id("line"));
    }, {520, 340});
    // The wide elements take the window's width minus 24 on each side: 520 − 48 = 472.
    EXPECT_EQ(w.bounds_of("line"), (ui::Bounds{24, 214, 472, 24}));
    const ui::Element& title_text = w.find("title")->children().at(0);
    // The title's text is centred in its 380-pixel box, so its middle lies at 190.
    EXPECT_NEAR(title_text.result().bounds.x + title_text.result().bounds.width / 2, 190, 0.01);
    EXPECT_GT(title_text.result().bounds.width, 120);  // 20 pixels and bold, not 12
    EXPECT_EQ(w.bounds_of("body"), (ui::Bounds{24, 114, 472, 80}));
    const float h = w.find("body")->children().at(0).result().bounds.height;
    // The body wraps to at least three lines, and its height is a whole number of 19-pixel lines.
    EXPECT_GE(h, 3 * 19);
    EXPECT_EQ(std::fmod(h, 19.0f), 0);
}

TEST(KitPanels, ThePanelHasItsBorderHighlightAndTranslucentFill) {
    auto app = kit_app();
    auto& w = show(*app, [] { return panel_box(10, 10, 100, 60); });
    EXPECT_TRUE(near_color(w, 10, 30, 0x090807));
    EXPECT_TRUE(near_color(w, 109, 69, 0x090807));
    EXPECT_TRUE(near_color(w, 11, 11, 0x3A332E));
    EXPECT_TRUE(near_color(w, 108, 11, 0x3A332E));
    // 238/255 of 151211 over 1D1A18.
    const ui::Color fill = w.pixel(50, 12);
    // Worked example for red: (21 × 238 + 29 × 17) / 255 = 5491 / 255 ≈ 21.5.
    EXPECT_NEAR(fill.r, (0x15 * 238 + 0x1D * 17) / 255.0, 1);
    EXPECT_NEAR(fill.g, (0x12 * 238 + 0x1A * 17) / 255.0, 1);
    EXPECT_NEAR(fill.b, (0x11 * 238 + 0x18 * 17) / 255.0, 1);
}

TEST(KitPanels, HoverStylesReplaceWhateverHoverTheElementHad) {
    auto app = kit_app();
    auto& w = show(*app, [] {
        // Every base element has a red hover. Each check below shows that the helper's hover
        // replaced it.
        auto base = [](const char* id, float left) {
            return ui::div()
                .id(id)
                .place(left, 0, 50, 30)
                .background(ui::rgb(0x000000))
                .text_color(ui::rgb(0x8CC2FF))
                .hover(ui::Look().background(ui::rgb(0xFF0000)));
        };
        return ui::div()
            .child(row_hover(base("row", 0)))
            .child(tab_hover(base("tab", 60)))
            .child(link_hover(base("link", 120).child("link")));
    });
    w.hover("row");
    app->run_until_idle();
    EXPECT_TRUE(near_color(w, 25, 15, 0x2A2420));
    w.hover("tab");
    app->run_until_idle();
    EXPECT_TRUE(near_color(w, 85, 1, 0x7F553B, 4));
    EXPECT_TRUE(near_color(w, 85, 28, 0x5A3520, 4));
    w.hover("link");
    app->run_until_idle();
    // Column 169 is the last of the link element, which spans 120 to 169. Its background stays
    // black on hover while only the text colour changes.
    EXPECT_TRUE(near_color(w, 169, 15, 0x000000));
    EXPECT_GT(count(w, 120, 0, 170, 30, 0xC2DEFE), 0);
    EXPECT_EQ(count(w, 120, 0, 170, 30, 0x8CC2FF), 0);
}

TEST(KitAssets, TheThreeIconsAreServedByPathAndNothingElseIs) {
    struct Case {
        const char* path;
        std::size_t size;
        const char* view_box;
    };
    for (const Case& c : {Case{"icons/chevron.svg", 223, "0 0 9 5"}, Case{"icons/check.svg", 225, "0 0 13 13"},
                          Case{"icons/discord.svg", 1378, "0 0 24 24"}}) {
        auto bytes = load_asset(c.path);
        ASSERT_TRUE(bytes) << c.path;
        EXPECT_EQ(bytes->size(), c.size) << c.path;
        // Each file ends with a single CRLF and has no other line break.
        EXPECT_TRUE(bytes->ends_with("</svg>\r\n")) << c.path;
        EXPECT_EQ(std::count(bytes->begin(), bytes->end(), '\n'), 1) << c.path;
        EXPECT_NE(bytes->find(std::string("viewBox=\"") + c.view_box + "\""), std::string::npos) << c.path;
    }
    const std::string logo = *load_asset("icons/discord.svg");
    EXPECT_EQ(std::count(logo.begin(), logo.end(), '<'), 3);  // one path in the document
    // Only exact paths are served. A different case, a trailing space, a folder prefix or an empty
    // path all fail, and listing a folder returns nothing.
    for (const char* other : {"", "icons", "icons/", "icons/CHECK.svg", "icons/check.svg ", "window-icon.png"})
        EXPECT_FALSE(load_asset(other)) << other;
    EXPECT_TRUE(list_assets("icons").empty());
    EXPECT_TRUE(list_assets("").empty());
}

TEST(KitAssets, TheWindowIconIsA256PixelRgbaPngWithItsColourChunks) {
    const std::string_view png = window_icon_png();
    ASSERT_GT(png.size(), 33u);
    // IHDR: 256 x 256, bit depth 8, colour type 6 (RGBA), not interlaced.
    const auto byte = [&](std::size_t i) { return std::uint8_t(png[i]); };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ((byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19)), 256);
    EXPECT_EQ((byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23)), 256);
    EXPECT_EQ(byte(24), 8);
    EXPECT_EQ(byte(25), 6);
    EXPECT_EQ(byte(28), 0);
    std::vector<std::string> chunks;
    // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, hence the step of
    // 12 + length. The loop condition ensures the length and the type can both be read.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const std::size_t length = std::size_t(byte(at)) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        chunks.emplace_back(png.substr(at + 4, 4));
        at += 12 + length;
    }
    for (const char* chunk : {"sRGB", "gAMA", "pHYs"})
        EXPECT_NE(std::find(chunks.begin(), chunks.end(), chunk), chunks.end()) << chunk;
    auto image = platform::decode_png(png);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->at(0, 0)[3], 0);      // rounded corners are clear
    EXPECT_EQ(image->at(128, 128)[3], 255);
}

TEST(KitWindowIcon, TheIconCarriesBgraPixelsAndAZeroMaskOfTheRightSize) {
    const std::uint8_t rgba[] = {1, 2, 3, 4, 250, 251, 252, 253};
    // Red and blue swap places while green and alpha stay put.
    EXPECT_EQ(rgba_to_bgra_pixels(rgba), (std::vector<std::uint8_t>{3, 2, 1, 4, 252, 251, 250, 253}));
    EXPECT_TRUE(rgba_to_bgra_pixels({}).empty());
    // The mask has one bit per pixel, with each row padded to 16 bits. Width 16 gives 2 bytes per
    // row, and width 17 gives 4 bytes per row, so 3 rows take 12 bytes.
    EXPECT_EQ(icon_and_mask(16, 1).size(), 2u);
    EXPECT_EQ(icon_and_mask(17, 3).size(), 12u);

    auto icon = make_window_icon(window_icon_png());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    // At 256 pixels, each mask row is 32 bytes and 256 rows make 8192 bytes. The colour data is
    // 256 × 256 × 4 = 262144 bytes.
    EXPECT_EQ(icon->and_mask.size(), 8192u);
    EXPECT_TRUE(std::all_of(icon->and_mask.begin(), icon->and_mask.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(icon->bgra.size(), 262144u);
    auto rgba_icon = platform::decode_png(window_icon_png());
    // Each row holds 1024 bytes, so offset 128 × 1024 + 512 is the blue byte of pixel (128, 128),
    // which is RGBA channel 2.
    EXPECT_EQ(icon->bgra[128 * 1024 + 512], rgba_icon->at(128, 128)[2]);
    EXPECT_FALSE(make_window_icon("not a png"));

    auto app = kit_app();
    // set_window_icon is called while the window is being built, and the window reports an icon
    // afterwards.
    auto handle = app->open_window({}, [](ui::Window& w, ui::Context&) {
        set_window_icon(w);
        return ui::AnyView();
    });
    EXPECT_TRUE(app->window(handle->id())->has_icon());
}
