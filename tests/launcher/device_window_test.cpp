/*
 * Tests the sign-in window that open_device_window shows for a device code and its page, run on a
 * headless app. The fixture builds the app with its asset source, makes a cancel flag and opens
 * the window during construction. SetUp then checks that the window opened and runs the app until
 * idle, so every test sees a laid-out, drawn window. Tests read the window options, the element
 * bounds and the pixels. They then check what each button does to the clipboard, to the opened
 * URLs and to the cancel flag. Only a close by the user sets the flag; a close by code leaves it
 * at zero.
 */
#include <gtest/gtest.h>

#include "launcher/device_window.hpp"
#include "launcher/kit.hpp"

using namespace tolvan;
using namespace tolvan::launcher;

namespace {

class DeviceWindow : public ::testing::Test {
protected:
    // The app is built in a lambda so the asset source is set before the window below is opened.
    // Members initialise in declaration order, so app must stay declared before handle.
    std::unique_ptr<ui::App> app = [] {
        auto app = ui::App::create_headless();
        app->set_asset_source(asset_source());
        return app;
    }();
    std::shared_ptr<services::CancelFlag> cancel = services::new_cancel_flag();
    // Opened while the fixture is built; SetUp asserts on it because a fatal ASSERT cannot be used
    // in a member initialiser.
    ui::OpenedWindow handle = open_device_window(*app, "ABCDEFGH", "https://www.microsoft.com/link", cancel);

    void SetUp() override {
        ASSERT_TRUE(handle);
        app->run_until_idle();
    }
    // Looks the window up by the handle's id on every call and dereferences the result, so use it
    // only while the window is still open.
    ui::Window& window() { return *app->window(handle->id()); }
    // The instructions box is the root's second child; at() throws if the tree has fewer children.
    const ui::Element& instructions() { return window().tree()->children().at(1); }
    // The text a button shows.
    static std::string label(const ui::Element& e) {
        // Depth-first: the first non-empty text under the element wins, and an element with no
        // text anywhere gives an empty string.
        if (e.kind() == ui::Element::Kind::Text) return e.text();
        for (const ui::Element& c : e.children())
            if (std::string text = label(c); !text.empty()) return text;
        return "";
    }
};

}  // namespace

TEST_F(DeviceWindow, OpensSmallAndFixedWithTheCodeAndThePage) {
    const ui::Window& w = window();
    EXPECT_EQ(w.options().title, "Microsoft Login");
    EXPECT_EQ(w.options().app_id, "tolvan-launcher");
    EXPECT_EQ(w.options().size, (ui::Size{440, 78}));
    EXPECT_TRUE(w.options().centered);
    EXPECT_FALSE(w.options().resizable);
    EXPECT_FALSE(w.options().minimizable);
    EXPECT_TRUE(w.has_icon());

    EXPECT_EQ(instructions().children().at(0).text(),
              "To sign in, use a web browser to open the page https://www.microsoft.com/link and enter the code "
              "ABCDEFGH to authenticate.");
    // The buttons sit right-aligned with 5-pixel gaps: 191+85+5 = 281, 281+79+5 = 365, and 365+65
    // = 430 leaves a 10-pixel margin in the 440-wide window.
    EXPECT_EQ(w.bounds_of("copy-code"), (ui::Bounds{191, 50, 85, 23}));
    EXPECT_EQ(w.bounds_of("open-link"), (ui::Bounds{281, 50, 79, 23}));
    EXPECT_EQ(w.bounds_of("cancel"), (ui::Bounds{365, 50, 65, 23}));
    for (const char* id : {"copy-code", "open-link", "cancel"}) {
        const ui::Bounds b = *w.bounds_of(id);
        // A pixel 3 right and 1 down inside each button must have the colour PLAIN[4] gives.
        EXPECT_EQ(w.pixel(int(b.x) + 3, int(b.y) + 1), ui::rgb(PLAIN[4])) << id;
    }
    EXPECT_EQ(label(*w.find("copy-code")), "Copy Code");
    EXPECT_EQ(label(*w.find("open-link")), "Open Link");
    EXPECT_EQ(label(*w.find("cancel")), "Cancel");
    // Row 76, near the bottom of the 78-pixel window, shows the background colour that the ink
    // test also treats as empty.
    EXPECT_EQ(w.pixel(100, 76), ui::rgb(0x1D1A18));
}

TEST_F(DeviceWindow, TheInstructionsWrapOntoTwoLinesOfTheirBox) {
    const ui::Element& box = instructions();
    // The box is inset 5 pixels on each side: 5+430+5 = 440.
    EXPECT_EQ(box.result().bounds, (ui::Bounds{5, 5, 430, 36}));
    const ui::Bounds text = box.children().at(0).result().bounds;
    EXPECT_EQ(text.height, 34) << "two lines of 17 pixels";
    EXPECT_LE(text.width, 430);
    // Both lines carry ink; nothing is drawn below them.
    auto ink = [&](int y0, int y1) {
        // Counts pixels that differ from the background in rows y0 up to y1 (exclusive), across
        // the box's columns 5 to 434.
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 5; x < 435; ++x)
                if (window().pixel(x, y) != ui::rgb(0x1D1A18)) ++n;
        return n;
    };
    // The box starts at y 5, so the first 17-pixel line covers rows 5–21 and the second covers
    // rows 22–38.
    EXPECT_GT(ink(5, 22), 100);
    EXPECT_GT(ink(22, 39), 100);
    // Rows 41–48 lie below the box (5+36 = 41) and above the buttons at y 50.
    EXPECT_EQ(ink(41, 49), 0);
}

TEST_F(DeviceWindow, CopyCodePutsExactlyTheCodeOnTheClipboard) {
    // Something is already on the clipboard, so the check below proves the code replaces it.
    app->write_clipboard("something the user had copied");
    ASSERT_TRUE(window().click("copy-code"));
    EXPECT_EQ(app->clipboard_text(), "ABCDEFGH");
    EXPECT_TRUE(handle->is_open());
    EXPECT_EQ(cancel->load(), 0);
}

TEST_F(DeviceWindow, OpenLinkHandsThePageToTheSystem) {
    ASSERT_TRUE(window().click("open-link"));
    EXPECT_EQ(app->opened_urls(), std::vector<std::string>{"https://www.microsoft.com/link"});
    EXPECT_TRUE(handle->is_open());
    EXPECT_EQ(cancel->load(), 0);
}

TEST_F(DeviceWindow, CancelSetsTheFlagAndClosesTheWindowOnce) {
    ASSERT_TRUE(window().click("cancel"));
    EXPECT_EQ(cancel->load(), 1);
    EXPECT_FALSE(handle->is_open());
    // Running until idle lets the removal finish before the window list is checked.
    app->run_until_idle();
    EXPECT_TRUE(app->windows().empty());
    // A second click finds no window to reach.
    EXPECT_FALSE(handle->update([](ui::Window& w, ui::Context&) { w.click("cancel"); }));
    EXPECT_EQ(cancel->load(), 1);
}

TEST_F(DeviceWindow, TheCloseBoxCancelsLikeCancel) {
    // This is the path the window's close box takes.
    window().request_close();
    EXPECT_EQ(cancel->load(), 1);
    EXPECT_FALSE(handle->is_open());
}

TEST_F(DeviceWindow, ClosedByTheSignInItselfTheFlagIsLeftAlone) {
    // update returns true because the window still existed when the callback ran.
    EXPECT_TRUE(handle->update([](ui::Window& w, ui::Context&) { w.remove(); }));
    app->run_until_idle();
    EXPECT_FALSE(handle->is_open());
    EXPECT_EQ(cancel->load(), 0);
}
