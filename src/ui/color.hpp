#pragma once
// Colours and fills as the windows give them: 8-bit straight RGBA, so a colour that goes in as
// 0xRRGGBB comes out of the painter exactly.

#include <cstdint>

namespace tolvan::ui {

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
    bool operator==(const Color&) const = default;
};

// 0x00RRGGBB, opaque.
constexpr Color rgb(std::uint32_t value) {
    return {std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value), 255};
}
// 0x00RRGGBB with an alpha from 0 (clear) to 255 (opaque).
constexpr Color rgba(std::uint32_t value, std::uint8_t alpha) {
    Color c = rgb(value);
    c.a = alpha;
    return c;
}

// A box's background: one colour, or a linear gradient from top to bottom with its two stops at
// the top and the bottom edge, interpolated in sRGB.
struct Fill {
    Color top;
    Color bottom;
    bool operator==(const Fill&) const = default;
    bool solid() const { return top == bottom; }
};

constexpr Fill solid(Color c) { return {c, c}; }
constexpr Fill vertical_gradient(Color top, Color bottom) { return {top, bottom}; }

}  // namespace tolvan::ui
