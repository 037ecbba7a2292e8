#include "render/nametag.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/fs.hpp"
#include "platform/png.hpp"
#include "services/font_sheet.hpp"
#include "services/game_files.hpp"

namespace tolvan::render {
namespace {

constexpr std::uint32_t sheet_size = 128;
constexpr std::uint32_t cell = 8;
constexpr std::uint8_t space = 32;

bool lit(const platform::RgbaImage& sheet, std::uint8_t glyph, std::uint32_t column, std::uint32_t row) {
    return sheet.at(cell * (glyph % 16u) + column, cell * (glyph / 16u) + row)[3] != 0;
}

// One pixel of spacing after the rightmost lit column; an empty cell is one pixel wide.
std::int32_t measure(const platform::RgbaImage& sheet, std::uint8_t glyph) {
    if (glyph == space) return 4;
    for (std::uint32_t column = cell; column-- > 0;)
        for (std::uint32_t row = 0; row < cell; ++row)
            if (lit(sheet, glyph, column, row)) return std::int32_t(column) + 2;
    return 1;
}

}  // namespace

std::optional<FontSheet> font_sheet_from_image(platform::RgbaImage sheet) {
    if (sheet.width != sheet_size || sheet.height != sheet_size) return std::nullopt;
    FontSheet font;
    for (unsigned glyph = 0; glyph < 256; ++glyph) font.advances[glyph] = measure(sheet, std::uint8_t(glyph));
    font.sheet = std::move(sheet);
    return font;
}

std::optional<FontSheet> load_font_sheet() {
    const std::filesystem::path sheet = services::font_sheet_path();
    std::error_code ec;
    // A sheet that is there but unusable stays as it is: only a missing one is taken out anew.
    if (!std::filesystem::is_regular_file(sheet, ec) && std::filesystem::is_regular_file(services::client_jar_path(), ec))
        (void)services::extract_font_sheet(services::client_jar_path());
    auto bytes = platform::read_regular_file(sheet, services::font_sheet_limit);
    if (!bytes) return std::nullopt;
    // Any other size is refused from the header: a huge sheet would cost its whole decoding first.
    const platform::PngLimits limits{.max_width = sheet_size, .max_height = sheet_size,
                                     .min_width = sheet_size, .min_height = sheet_size};
    auto image = platform::decode_png(*bytes, limits);
    if (!image) return std::nullopt;
    return font_sheet_from_image(std::move(*image));
}

platform::RgbaImage render_name_tag(const FontSheet& font, std::string_view name, std::uint32_t scale) {
    std::int64_t units = 2;
    for (char byte : name) units += font.advances[std::uint8_t(byte)];
    const std::uint32_t width = std::uint32_t(std::max<std::int64_t>(units, 0)) * scale;
    const std::uint32_t height = 9 * scale;
    platform::RgbaImage tag(width, height);
    for (std::size_t i = 3; i < tag.pixels.size(); i += 4) tag.pixels[i] = 64;

    if (font.sheet.width != sheet_size || font.sheet.height != sheet_size) return tag;
    std::int64_t cursor = 1;
    for (char byte : name) {
        const std::uint8_t glyph = std::uint8_t(byte);
        for (std::uint32_t row = 0; row < cell; ++row)
            for (std::uint32_t column = 0; column < cell; ++column) {
                if (!lit(font.sheet, glyph, column, row)) continue;
                // Blocks that fall outside the tag (a sheet with odd advances) are clipped.
                const std::int64_t left = (cursor + column) * scale, top = std::int64_t(row + 1) * scale;
                for (std::int64_t y = std::max<std::int64_t>(top, 0); y < std::min<std::int64_t>(top + scale, height); ++y)
                    for (std::int64_t x = std::max<std::int64_t>(left, 0); x < std::min<std::int64_t>(left + scale, width); ++x)
                        std::fill_n(tag.at(std::uint32_t(x), std::uint32_t(y)), 4, std::uint8_t(255));
            }
        cursor += font.advances[glyph];
    }
    return tag;
}

}  // namespace tolvan::render
