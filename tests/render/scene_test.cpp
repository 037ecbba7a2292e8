#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "peers/textures.hpp"
#include "render/display.hpp"
#include "render/scene.hpp"
#include "ui/app.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

using namespace tolvan;
using peers::Pixel;
using peers::pixel_at;

TEST(BackgroundTest, CellsComeFromTheFixedSequence) {
    const auto image = render::background_texture(64, 64);
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 64u);
    // The first states after 0xD1470016 are 0x2938B87D, 0xF2071FB8 and 0x7666DFB7.
    EXPECT_EQ(pixel_at(image, 0, 0), (Pixel{35, 33, 29, 255}));
    EXPECT_EQ(pixel_at(image, 4, 0), (Pixel{39, 37, 33, 255}));
    EXPECT_EQ(pixel_at(image, 11, 3), (Pixel{36, 34, 31, 255}));
}

TEST(BackgroundTest, PatternIsMadeOf4PixelCellsAndRepeatsEvery64Pixels) {
    const auto image = render::background_texture(200, 130);
    for (auto [x, y] : {std::pair{1u, 3u}, {3u, 0u}, {64u, 0u}, {0u, 64u}, {128u, 128u}, {195u, 67u}})
        EXPECT_EQ(pixel_at(image, x, y), pixel_at(image, 0, 0)) << x << "," << y;
    EXPECT_NE(pixel_at(image, 4, 0), pixel_at(image, 0, 0));
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const Pixel p = pixel_at(image, x, y);
            ASSERT_EQ(p, pixel_at(image, x / 4 * 4 % 64, y / 4 * 4 % 64)) << x << "," << y;
            ASSERT_TRUE(p[0] >= 34 && p[0] <= 40 && p[1] >= 32 && p[1] <= 37 && p[2] >= 28 && p[2] <= 34 && p[3] == 255)
                << x << "," << y;
        }
}

TEST(BackgroundTest, EmptySizeGivesOnePixel) {
    for (auto [w, h] : {std::pair{0u, 0u}, {1u, 1u}}) {
        const auto image = render::background_texture(w, h);
        ASSERT_EQ(image.width, 1u);
        ASSERT_EQ(image.height, 1u);
        EXPECT_EQ(pixel_at(image, 0, 0), (Pixel{35, 33, 29, 255}));
    }
    EXPECT_EQ(render::background_texture(0, 5).width, 1u);
    EXPECT_EQ(render::background_texture(0, 5).height, 5u);
}

namespace {

// The cache belongs to the calling thread: each test of it gets a thread of its own, so the
// tests before it leave nothing behind.
template <class Fn>
void on_a_fresh_thread(Fn fn) {
    std::thread(fn).join();
}

std::uint64_t scene_id(float w, float h) { return render::render_scene(w, h).image()->id(); }

}  // namespace

TEST(SceneTest, ElementShowsTheBackgroundAtTheTopLeftCorner) {
    const ui::Element element = render::render_scene(800.7f, 600.2f);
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
        const ui::Element empty = render::render_scene(0, 0);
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
                ui::Element scene = render::render_scene(w.size().width, w.size().height, cx);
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

TEST(DisplayImageTest, PixelsArePremultipliedInBlueGreenRedOrder) {
    platform::RgbaImage image(3, 1);
    const std::uint8_t rgba[] = {255, 0, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255};
    std::copy(std::begin(rgba), std::end(rgba), image.pixels.begin());
    const auto shown = render::to_render_image(image);
    EXPECT_EQ(shown->pixels(), (std::vector<std::uint8_t>{0, 0, 128, 128, 0, 0, 0, 0, 3, 2, 1, 255}));
    EXPECT_NE(render::to_render_image(image)->id(), shown->id());
}
