#include "render/scene.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace tolvan::render {
namespace {

constexpr std::uint32_t cells = 16;
constexpr std::uint32_t cell_pixels = 4;

struct Rgb {
    float r, g, b;
};

// The same 16 x 16 cell colours every time: a linear congruential sequence from a fixed seed.
std::array<Rgb, cells * cells> cell_colours() {
    std::array<Rgb, cells * cells> colours;
    std::uint32_t state = 0xD1470016u;
    for (Rgb& colour : colours) {
        state = state * 1664525u + 1013904223u;
        const float f = float(state >> 8) * (1.0f / 16777216.0f) * 0.16f + 0.92f;
        colour = {f * 124.0f, f * 117.0f, f * 105.0f};
    }
    return colours;
}

std::uint8_t dimmed(float channel) { return std::uint8_t(std::clamp(channel * 0.3f, 0.0f, 255.0f)); }

}  // namespace

platform::RgbaImage background_texture(std::uint32_t width, std::uint32_t height) {
    const auto colours = cell_colours();
    width = std::max<std::uint32_t>(1, width);
    height = std::max<std::uint32_t>(1, height);
    // The image has only 16 different rows, one per row of cells: each is made once, one 64-pixel
    // period and then copies of it, and every image row is a copy of one of them.
    const std::size_t row_bytes = std::size_t(width) * 4;
    constexpr std::size_t period_bytes = std::size_t(cells) * cell_pixels * 4;
    std::vector<std::uint8_t> rows(cells * row_bytes);
    for (std::uint32_t r = 0; r < cells; ++r) {
        std::uint8_t* row = rows.data() + r * row_bytes;
        for (std::uint32_t x = 0; x < std::min<std::uint32_t>(width, cells * cell_pixels); ++x) {
            const Rgb& c = colours[r * cells + x / cell_pixels];
            std::uint8_t* pixel = row + std::size_t(x) * 4;
            pixel[0] = dimmed(c.r);
            pixel[1] = dimmed(c.g);
            pixel[2] = dimmed(c.b);
            pixel[3] = 255;
        }
        // Doubling what is already there: a few long copies rather than many short ones.
        for (std::size_t done = period_bytes; done < row_bytes; done *= 2)
            std::memcpy(row + done, row, std::min(done, row_bytes - done));
    }
    platform::RgbaImage image;
    image.width = width;
    image.height = height;
    // Filled by copies alone, without clearing it first.
    image.pixels.reserve(row_bytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + (y / cell_pixels) % cells * row_bytes;
        image.pixels.insert(image.pixels.end(), row, row + row_bytes);
    }
    return image;
}

}  // namespace tolvan::render
