#pragma once
// Name tags in the game's own 8 x 8 bitmap font: white glyphs on a translucent black strip,
// scaled by a whole factor so the pixels stay sharp.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/image.hpp"

namespace tolvan::render {

// 16 x 16 cells of 8 x 8 pixels; glyph i is the cell in column i % 16, row i / 16. A glyph
// pixel is lit when its alpha is not 0; its colour is not used.
struct FontSheet {
    platform::RgbaImage sheet;
    std::array<std::int32_t, 256> advances{};  // in glyph pixels
};

// The sheet with the advance widths measured from its glyphs; none unless it is 128 x 128.
std::optional<FontSheet> font_sheet_from_image(platform::RgbaImage sheet);

// The game's font from `ascii.png` in the data folder, taken out of the client jar first when
// that file is missing. None when there is no usable sheet; the reason is not reported.
std::optional<FontSheet> load_font_sheet();

// (sum of the bytes' advances + 2) x scale wide, 9 x scale high; each byte is one glyph.
platform::RgbaImage render_name_tag(const FontSheet& font, std::string_view name, std::uint32_t scale);

}  // namespace tolvan::render
