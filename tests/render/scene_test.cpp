/*
 * Tests the generated background texture and the conversion of RGBA images into images for
 * display. The background tests check exact cell colours, the 4-pixel cells that tile every 64
 * pixels, a narrow dark range for every channel, and how zero sizes are raised to one. The display
 * test checks premultiplication, channel order and a fresh id per conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "peers/textures.hpp"
#include "render/display.hpp"
#include "render/scene.hpp"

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
            // Rounding x and y down to a multiple of 4 and wrapping at 64 gives the cell's
            // top-left pixel in the first tile, e.g. (195, 67) maps to (192 % 64, 64 % 64) = (0,
            // 0).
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
    // Only the zero width is raised to one; the height of 5 is kept.
    EXPECT_EQ(render::background_texture(0, 5).width, 1u);
    EXPECT_EQ(render::background_texture(0, 5).height, 5u);
}

TEST(DisplayImageTest, PixelsArePremultipliedInBlueGreenRedOrder) {
    platform::RgbaImage image(3, 1);
    const std::uint8_t rgba[] = {255, 0, 0, 128, 10, 20, 30, 0, 1, 2, 3, 255};
    std::copy(std::begin(rgba), std::end(rgba), image.pixels.begin());
    const auto shown = render::to_render_image(image);
    // Worked: red 255 at alpha 128 becomes 255 * 128 / 255 = 128 in the third byte, alpha 0 clears
    // every channel, and the opaque pixel only swaps 1 and 3.
    EXPECT_EQ(shown->pixels(), (std::vector<std::uint8_t>{0, 0, 128, 128, 0, 0, 0, 0, 3, 2, 1, 255}));
    EXPECT_NE(render::to_render_image(image)->id(), shown->id());
}
