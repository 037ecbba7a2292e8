#include <gtest/gtest.h>

#include <cmath>

#include "scene.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using test::show;

namespace {

ui::Bounds at(const ui::Window& w, const char* id) {
    auto b = w.bounds_of(id);
    EXPECT_TRUE(b) << id;
    return b.value_or(ui::Bounds{});
}

ui::Element box(const char* id, float w, float h) { return ui::div().id(id).size(w, h); }

}  // namespace

TEST(Layout, AbsoluteChildrenAreMeasuredFromThePaddingBoxAndMayBeFractional) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {200, 200}, [] {
        return ui::div().child(ui::div()
                                   .place(10, 20, 100, 80)
                                   .border(1)
                                   .padding(5)
                                   .child(box("tl", 10, 10).absolute().left(2.5f).top(3))
                                   .child(box("br", 10, 10).absolute().right(0).bottom(0))
                                   .child(box("static", 10, 10).absolute())
                                   .child(box("over", 14, 14).absolute().left(-1).top(-1)));
    });
    EXPECT_EQ(at(w, "tl"), (ui::Bounds{13.5f, 24, 10, 10}));
    EXPECT_EQ(at(w, "br"), (ui::Bounds{99, 89, 10, 10}));  // right edge 1 inside the 100-wide border box
    EXPECT_EQ(at(w, "static"), (ui::Bounds{16, 26, 10, 10}));  // no offsets: where the content starts
    EXPECT_EQ(at(w, "over"), (ui::Bounds{10, 20, 14, 14}));    // reaches over the border
}

TEST(Layout, AnAbsoluteBoxWithoutWidthIsAsWideAsItsContent) {
    auto app = ui::App::create_headless();
    // Right-anchored like the bar's info column: its right edge stays put, its width follows.
    auto& w = show(*app, {300, 100}, [] {
        return ui::div().child(ui::div()
                                   .id("column")
                                   .absolute()
                                   .top(10)
                                   .right(20)
                                   .height(51)
                                   .flex_col()
                                   .items_center()
                                   .child(box("a", 40, 14))
                                   .child(box("b", 89, 23)));
    });
    EXPECT_EQ(at(w, "column"), (ui::Bounds{191, 10, 89, 51}));
    EXPECT_EQ(at(w, "a"), (ui::Bounds{191 + 24.5f, 10, 40, 14}));
    EXPECT_EQ(at(w, "b").y, 24);
}

TEST(Layout, FlexRowsPlaceGapsPaddingAndAlignment) {
    auto app = ui::App::create_headless();
    struct Case {
        ui::Justify justify;
        ui::Align align;
        float first_x, second_x, first_y;
    };
    // Row 200 x 60 with 10 padding: content 180 x 40; items 30 x 20 and 50 x 10, gap 5.
    for (const Case& c : {Case{ui::Justify::Start, ui::Align::Start, 10, 45, 10},
                          Case{ui::Justify::Center, ui::Align::Center, 57.5f, 92.5f, 20},
                          Case{ui::Justify::End, ui::Align::End, 105, 140, 30},
                          Case{ui::Justify::SpaceBetween, ui::Align::Start, 10, 140, 10}}) {
        auto& w = show(*app, {300, 100}, [&] {
            return ui::div().child(ui::div()
                                       .place(0, 0, 200, 60)
                                       .flex_row()
                                       .padding(10)
                                       .gap(5)
                                       .justify(c.justify)
                                       .align_items(c.align)
                                       .child(box("a", 30, 20))
                                       .child(box("b", 50, 10)));
        });
        EXPECT_EQ(at(w, "a").x, c.first_x);
        EXPECT_EQ(at(w, "b").x, c.second_x);
        EXPECT_EQ(at(w, "a").y, c.first_y);
        w.remove();
    }
}

TEST(Layout, ItemsGrowIntoFreeSpaceAndShrinkNoFurtherThanTheirContent) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {300, 100}, [] {
        return ui::div()
            .child(ui::div()
                       .place(0, 0, 100, 20)
                       .flex_row()
                       .child(box("fixed", 30, 20))
                       .child(ui::div().id("one").grow(1))
                       .child(ui::div().id("three").grow(3)))
            .child(ui::div()
                       .place(0, 40, 50, 20)
                       .flex_row()
                       .child(ui::div().id("wide").child(box("inner", 80, 10)))
                       .child(ui::div().id("clipped").overflow_hidden().child(box("inner2", 80, 10))));
    });
    EXPECT_EQ(at(w, "one"), (ui::Bounds{30, 0, 17.5f, 20}));
    EXPECT_EQ(at(w, "three"), (ui::Bounds{47.5f, 0, 52.5f, 20}));
    // Too wide together: the box that clips gives up its width, the other keeps its content's.
    EXPECT_EQ(at(w, "wide").width, 80);
    EXPECT_EQ(at(w, "clipped").width, 0);
}

TEST(Layout, ColumnsStretchTheirItemsUnlessTheyAlignThem) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {300, 300}, [] {
        return ui::div()
            .child(ui::div().place(0, 0, 100, 100).padding(6).gap(4).child(ui::div().id("s1").height(10)).child(
                ui::div().id("s2").height(10)))
            .child(ui::div().place(100, 0, 100, 100).flex_col().items_center().child(
                ui::div().id("c").child(box("content", 30, 10))));
    });
    EXPECT_EQ(at(w, "s1"), (ui::Bounds{6, 6, 88, 10}));
    EXPECT_EQ(at(w, "s2"), (ui::Bounds{6, 20, 88, 10}));
    EXPECT_EQ(at(w, "c"), (ui::Bounds{135, 0, 30, 10}));
}

TEST(Layout, WrappingRowsBreakBetweenItemsAndStackTheLines) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {300, 300}, [] {
        auto row = ui::div().id("row").place(0, 0, 100, 200).flex_row().flex_wrap().gap_x(10);
        for (int i = 0; i < 5; ++i) row.child(box(("i" + std::to_string(i)).c_str(), 40, 10 + float(i)));
        return ui::div().child(std::move(row));
    });
    // Two items fit a line (40 + 10 + 40); lines are as high as their tallest item, no gap between.
    EXPECT_EQ(at(w, "i0"), (ui::Bounds{0, 0, 40, 10}));
    EXPECT_EQ(at(w, "i1"), (ui::Bounds{50, 0, 40, 11}));
    EXPECT_EQ(at(w, "i2"), (ui::Bounds{0, 11, 40, 12}));
    EXPECT_EQ(at(w, "i3"), (ui::Bounds{50, 11, 40, 13}));
    EXPECT_EQ(at(w, "i4"), (ui::Bounds{0, 24, 40, 14}));
}

TEST(Layout, WrappedTextTakesOneLineHeightPerLine) {
    auto app = ui::App::create_headless();
    const std::string words =
        "This installs Tolvan Launcher 0.1.2 on your computer. The launcher keeps itself up to date, and fetches "
        "Tolvan and Minecraft's own files for you. It needs no administrator rights.";
    auto& w = show(*app, {520, 340}, [&] {
        return ui::div()
            .font_family("Segoe UI")
            .child(ui::div().id("wrapped").place(24, 114, 472, 80).font_size(13).line_height(19).child(
                ui::div().id("text").child(words)))
            .child(ui::div().id("single").place(24, 200, 100, 20).font_size(13).line_height(19).nowrap().child(
                ui::div().id("one-line").child(words)));
    });
    const float h = at(w, "text").height;
    EXPECT_GE(h, 38);
    EXPECT_EQ(std::fmod(h, 19.0f), 0);
    EXPECT_EQ(at(w, "one-line").height, 19);
}

TEST(Layout, AParagraphOfWordsWrapsBesideABullet) {
    auto app = ui::App::create_headless();
    auto& w = show(*app, {400, 300}, [] {
        auto paragraph = ui::div().id("paragraph").flex_row().flex_wrap().gap_x(3.5f);
        for (int i = 0; i < 30; ++i) paragraph.child("word");
        return ui::div().child(ui::div().place(0, 0, 200, 300).font_size(13).child(
            ui::div().id("bullet").flex_row().padding_left(12).gap(5).child("•").child(std::move(paragraph))));
    });
    const ui::Bounds p = at(w, "paragraph");
    EXPECT_GT(p.x, 12);
    EXPECT_EQ(p.x + p.width, 200);  // the rest of the row, so the words wrap at the box's edge
    EXPECT_GT(p.height, 3 * 13);
    EXPECT_EQ(at(w, "bullet").height, p.height);
}
