#pragma once
// The launcher window's background: a dark, softly mottled texture of 4 x 4 pixel cells whose
// colours come from a fixed pseudo-random sequence, so it looks the same at every start.

#include <cstdint>

#include "platform/image.hpp"

namespace tolvan::render {

// max(1, w) x max(1, h) opaque pixels; the pattern repeats every 64 pixels each way.
platform::RgbaImage background_texture(std::uint32_t width, std::uint32_t height);

}  // namespace tolvan::render
