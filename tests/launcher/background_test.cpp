#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "launcher/background.hpp"
#include "ui/app.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

using namespace tolvan;

namespace {

// The cache belongs to the calling thread: each test of it gets a thread of its own, so the
// tests before it leave nothing behind.
template <class Fn>
void on_a_fresh_thread(Fn fn) {
    std::thread(fn).join();
}

std::uint64_t scene_id(float w, float h) { return launcher::render_scene(w, h).image()->id(); }

}  // namespace

TEST(SceneTest, ElementShowsTheBackgroundAtTheTopLeftCorner) {
    const ui::Element element = launcher::render_scene(800.7f, 600.2f);
    ASSERT_TRUE(element.image());
    EXPECT_EQ(element.image()->width(), 800u);
    EXPECT_EQ(element.image()->height(), 600u);
    const ui::LayoutStyle& style = element.layout_style();
    EXPECT_TRUE(style.absolute);
    EXPECT_EQ(style.left, 0.0f);
    EXPECT_EQ(style.top, 0.0f);
    EXPECT_EQ(style.width.kind, ui::Length::Kind::Pixels);
    EXPECT_EQ(style.width.value, 800.7f);  // the size asked for, not the whole pixels
    EXPECT_EQ(style.height.value, 600.2f);
    // Premultiplied B, G, R, A of the first cell; opaque, so the colour is kept.
    const auto& bgra = element.image()->pixels();
    EXPECT_EQ((std::array<std::uint8_t, 4>{bgra[0], bgra[1], bgra[2], bgra[3]}), (std::array<std::uint8_t, 4>{29, 33, 35, 255}));
}

TEST(SceneTest, SizesAreCachedByTheirWholePixels) {
    on_a_fresh_thread([] {
        EXPECT_EQ(scene_id(800.0f, 600.0f), scene_id(800.7f, 600.2f));
        EXPECT_NE(scene_id(0, 0), scene_id(1, 1));
        EXPECT_EQ(scene_id(0, 0), scene_id(-5, std::nanf("")));  // below 0 counts as 0
        const ui::Element empty = launcher::render_scene(0, 0);
        EXPECT_EQ(empty.image()->width(), 1u);
        EXPECT_EQ(empty.image()->height(), 1u);
    });
}

TEST(SceneTest, FourteenthSizeStartsTheCacheAfresh) {
    on_a_fresh_thread([] {
        std::vector<std::uint64_t> ids;
        for (int i = 1; i <= 13; ++i) ids.push_back(scene_id(float(i), 10));
        EXPECT_EQ(scene_id(1, 10), ids[0]);  // thirteen entries still held
        const std::uint64_t fourteenth = scene_id(14, 10);
        EXPECT_EQ(scene_id(14, 10), fourteenth);
        EXPECT_NE(scene_id(1, 10), ids[0]);  // dropped with the other twelve
        EXPECT_NE(scene_id(13, 10), ids[12]);
        EXPECT_EQ(scene_id(14, 10), fourteenth);
    });
}

namespace {

using ImageSize = std::pair<std::uint32_t, std::uint32_t>;

// A headless window whose whole tree is the background, and the size of the image of every
// frame it builds.
struct SceneWindow {
    std::unique_ptr<ui::App> app = ui::App::create_headless();
    std::vector<ImageSize> shown;
    ui::WindowHandle handle;
    struct Root {};

    explicit SceneWindow(ui::Size size) {
        ui::WindowOptions options;
        options.size = size;
        handle = *app->open_window(options, [this](ui::Window&, ui::Context&) {
            return ui::AnyView(ui::make_view(Root{}, [this](Root&, ui::Window& w, ui::Context& cx) {
                ui::Element scene = launcher::render_scene(w.size().width, w.size().height, cx);
                shown.emplace_back(scene.image()->width(), scene.image()->height());
                return scene;
            }));
        });
        app->run_until_idle();
    }
    ui::Window& window() { return *app->window(handle.id()); }
    // Resizes the window and returns the size of the image its next frame shows.
    ImageSize resize(ui::Size size) {
        const std::size_t before = shown.size();
        window().resize(size);
        app->run_until_idle();
        return shown.at(before);
    }
    bool comes_to(ImageSize size) {
        return app->run_until([&] { return shown.back() == size; }, std::chrono::seconds(20));
    }
};

}  // namespace

TEST(SceneTest, AResizedWindowShowsTheLastImageUntilItsOwnIsMadeOffTheUiThread) {
    on_a_fresh_thread([] {
        {
            SceneWindow scene({300, 200});
            EXPECT_EQ(scene.shown.back(), (ImageSize{300, 200}));  // a new window's own, at once
            // A live resize: each frame shows what was there, stretched, and the window is drawn
            // again by itself once the newest size has been made.
            ImageSize last{300, 200};
            for (float step = 1; step <= 6; ++step) {
                const ImageSize first = scene.resize({300 + 17 * step, 200 + 9 * step});
                EXPECT_NE(first, (ImageSize{std::uint32_t(300 + 17 * step), std::uint32_t(200 + 9 * step)}))
                    << "made on the UI thread during the resize";
                EXPECT_TRUE(first == last || first.first < 300 + 17 * step) << first.first << "x" << first.second;
                last = scene.shown.back();
            }
            EXPECT_TRUE(scene.comes_to({402, 254}));
            // Back to a size already made: from the cache, at once.
            EXPECT_EQ(scene.resize({300, 200}), (ImageSize{300, 200}));
            // Ended while an image was being made.
            scene.window().resize({500, 400});
            scene.app->run_until_idle();
        }
        // A later application on the same thread still gets its images made.
        SceneWindow again({250, 150});
        EXPECT_EQ(again.resize({260, 170}), (ImageSize{250, 150}));
        EXPECT_TRUE(again.comes_to({260, 170}));
    });
}
