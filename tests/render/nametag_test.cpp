/*
 * Tests that a 128-pixel font sheet, read as 16 by 16 cells of 8 by 8 pixels, yields an advance
 * for each byte. They also check that name tags are laid out from those advances as lit glyph
 * pixels on a translucent strip. Finally, they check that the sheet is loaded from a saved copy
 * or, failing that, extracted once from the client jar. The sheet built by glyph_sheet feeds both
 * the advance and the tag tests. The loading tests point TOLVAN_HOME at a temporary directory, so
 * every path lands there.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "peers/textures.hpp"
#include "peers/vendor.hpp"
#include "render/nametag.hpp"
#include "services/font_sheet.hpp"
#include "services/game_files.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using peers::Pixel;
using peers::pixel_at;
using platform::RgbaImage;
namespace fs = std::filesystem;

namespace {

// The pixel expected under and around every glyph; lit is the pixel expected wherever a glyph is
// lit, whatever colour the sheet uses.
constexpr Pixel strip{0, 0, 0, 64};
constexpr Pixel lit{255, 255, 255, 255};

// Lights glyph pixel (c, r) with a colour that must not matter, only its alpha.
void light(RgbaImage& sheet, unsigned glyph, unsigned c, unsigned r, std::uint8_t alpha = 1) {
    // The cell of byte g starts at (8 * (g % 16), 8 * (g / 16)), so 'A' (65) has its cell at (8,
    // 32).
    std::uint8_t* p = sheet.at(8 * (glyph % 16) + c, 8 * (glyph / 16) + r);
    p[0] = 12, p[1] = 200, p[2] = 7, p[3] = alpha;
}

// 'A' is a 5-pixel-wide arch (advance 6); glyph 1 is lit in its first column only, glyph 2 in
// its last; the space cell is drawn on; the two bytes of "é" have a pixel each.
RgbaImage glyph_sheet() {
    RgbaImage sheet(128, 128);
    for (unsigned c = 0; c < 5; ++c) light(sheet, 'A', c, 0, 255);
    // The sides are drawn with alpha 1, which shows that any nonzero alpha counts as lit.
    for (unsigned r = 1; r < 8; ++r) light(sheet, 'A', 0, r), light(sheet, 'A', 4, r);
    light(sheet, 1, 0, 5);
    light(sheet, 2, 7, 7);
    light(sheet, ' ', 6, 3);
    light(sheet, 0xC3, 2, 2);
    light(sheet, 0xA9, 0, 7);
    return sheet;
}

// A 128 x 128 sheet is always accepted, so the optional is dereferenced without a check.
render::FontSheet font() { return *render::font_sheet_from_image(glyph_sheet()); }

}  // namespace

TEST(FontSheetTest, AdvancesComeFromTheRightmostLitColumn) {
    const auto sheet = font();
    struct Case {
        unsigned glyph;
        int advance;
    };
    // The advance is the rightmost lit column plus 2 ('A': 4 + 2 = 6; glyph 2: 7 + 2 = 9, wider
    // than its cell). An unlit glyph gets 1, and space is fixed at 4 even when its cell is drawn
    // on.
    for (auto [glyph, advance] : {Case{'A', 6}, Case{1, 2}, Case{2, 9}, Case{' ', 4}, Case{0xC3, 4}, Case{0xA9, 2},
                                  Case{0, 1}, Case{'B', 1}, Case{255, 1}})
        EXPECT_EQ(sheet.advances[glyph], advance) << glyph;

    // A blank sheet of the right size is still a font.
    const auto blank = render::font_sheet_from_image(RgbaImage(128, 128));
    ASSERT_TRUE(blank);
    for (unsigned glyph = 0; glyph < 256; ++glyph) EXPECT_EQ(blank->advances[glyph], glyph == ' ' ? 4 : 1);
}

TEST(FontSheetTest, OnlyA128PixelSquareSheetIsAFont) {
    // Any size other than 128 x 128 is refused, including an empty image.
    for (auto [w, h] : {std::pair{64u, 64u}, {128u, 127u}, {256u, 256u}, {0u, 0u}})
        EXPECT_FALSE(render::font_sheet_from_image(RgbaImage(w, h))) << w << "x" << h;
}

TEST(NameTagTest, GlyphsAreWhiteBlocksOnATranslucentStrip) {
    const RgbaImage tag = render::render_name_tag(font(), "AA", 1);
    // The width is the summed advances plus a one-pixel margin on each side; the height is 8 glyph
    // rows plus 1.
    ASSERT_EQ(tag.width, 6u + 6u + 2u);
    ASSERT_EQ(tag.height, 9u);
    RgbaImage expected(14, 9);
    for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 14; ++x) std::copy(strip.begin(), strip.end(), expected.at(x, y));
    const RgbaImage sheet = glyph_sheet();
    // Glyphs start one pixel in and one row down, and the second starts after the first's advance
    // of 6.
    for (std::uint32_t cursor : {1u, 7u})
        for (std::uint32_t r = 0; r < 8; ++r)
            for (std::uint32_t c = 0; c < 8; ++c)
                if (pixel_at(sheet, 8 * ('A' % 16) + c, 8 * ('A' / 16) + r)[3] != 0)
                    std::copy(lit.begin(), lit.end(), expected.at(cursor + c, r + 1));
    EXPECT_EQ(tag, expected);
}

TEST(NameTagTest, ScaleMakesEveryGlyphPixelABlock) {
    const RgbaImage tag = render::render_name_tag(font(), "A", 2);
    ASSERT_EQ(tag.width, 16u);
    ASSERT_EQ(tag.height, 18u);
    // At scale 2, (11, 2) is unscaled (5, 1), the arch's last column; (10, 17) is (5, 8), the
    // bottom row of its right leg.
    for (auto [x, y] : {std::pair{2u, 2u}, {3u, 3u}, {2u, 3u}, {11u, 2u}, {10u, 17u}}) EXPECT_EQ(pixel_at(tag, x, y), lit) << x << "," << y;
    for (auto [x, y] : {std::pair{1u, 1u}, {4u, 4u}, {2u, 1u}, {12u, 2u}, {15u, 17u}, {4u, 17u}})
        EXPECT_EQ(pixel_at(tag, x, y), strip) << x << "," << y;
}

TEST(NameTagTest, SizeFollowsTheAdvancesOfTheBytes) {
    struct Case {
        std::string name;
        std::uint32_t scale, width, height;
    };
    // "A A" is 6 + 4 + 6 + 2 = 18 wide. An empty name still gets its margins, and scale 0 gives an
    // empty image.
    const Case cases[] = {
        {"", 1, 2, 9},
        {"", 3, 6, 27},
        {"A", 1, 8, 9},
        {"A A", 1, 18, 9},
        {"\xC3\xA9", 1, 8, 9},  // "é": one glyph per byte of its UTF-8 form
        {"A", 0, 0, 0},
    };
    for (const Case& c : cases) {
        const RgbaImage tag = render::render_name_tag(font(), c.name, c.scale);
        EXPECT_EQ(tag.width, c.width) << c.name << " x" << c.scale;
        EXPECT_EQ(tag.height, c.height) << c.name << " x" << c.scale;
    }
    const RgbaImage empty = render::render_name_tag(font(), "", 4);
    for (std::uint32_t y = 0; y < empty.height; ++y)
        for (std::uint32_t x = 0; x < empty.width; ++x) ASSERT_EQ(pixel_at(empty, x, y), strip);
}

TEST(NameTagTest, BlankSheetGivesAPlainStrip) {
    const auto blank = *render::font_sheet_from_image(RgbaImage(128, 128));
    const RgbaImage tag = render::render_name_tag(blank, "Tester", 2);
    // Six unlit bytes at advance 1 each, plus the two margin pixels, all doubled by the scale.
    EXPECT_EQ(tag.width, (6u + 2u) * 2u);
    for (std::uint32_t y = 0; y < tag.height; ++y)
        for (std::uint32_t x = 0; x < tag.width; ++x) ASSERT_EQ(pixel_at(tag, x, y), strip);
}

class LoadFontSheetTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Redirects the home so that client_jar_path and font_sheet_path resolve inside dir for the
    // fixture's lifetime.
    test::ScopedEnv env{"TOLVAN_HOME", dir.path().string()};

    void put_jar(const RgbaImage& sheet) {
        test::write_all(services::client_jar_path(),
                        peers::make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                         {services::font_sheet_entry, peers::png_bytes(sheet)}}));
    }
};

TEST_F(LoadFontSheetTest, TakesTheSheetOutOfTheJarTheFirstTime) {
    EXPECT_FALSE(render::load_font_sheet());  // neither a sheet nor a jar
    put_jar(glyph_sheet());
    auto loaded = render::load_font_sheet();
    ASSERT_TRUE(loaded);
    // The extracted sheet is the jar's image unchanged, and its advances are computed as for any
    // image.
    EXPECT_EQ(loaded->sheet, glyph_sheet());
    EXPECT_EQ(loaded->advances['A'], 6);
    EXPECT_TRUE(fs::is_regular_file(services::font_sheet_path()));

    // From then on the copy is read, even without the jar.
    fs::remove(services::client_jar_path());
    EXPECT_TRUE(render::load_font_sheet());
}

TEST_F(LoadFontSheetTest, AnUnusableSheetIsNotReplaced) {
    put_jar(glyph_sheet());
    for (const std::string& bytes : {peers::png_bytes(RgbaImage(64, 64)), peers::broken_png()}) {
        // A saved copy that is the wrong size or not a PNG fails the load and is kept byte for
        // byte rather than re-extracted from the jar.
        test::write_all(services::font_sheet_path(), bytes);
        EXPECT_FALSE(render::load_font_sheet());
        EXPECT_EQ(test::read_all(services::font_sheet_path()), bytes);
    }
}

TEST_F(LoadFontSheetTest, NothingIsTakenOutOfAJarThatIsNotAFile) {
    // A directory at the jar path makes the load fail without writing any copy.
    fs::create_directories(services::client_jar_path());
    EXPECT_FALSE(render::load_font_sheet());
    EXPECT_FALSE(fs::exists(services::font_sheet_path()));

    // A folder where the sheet belongs is not a sheet: extraction is tried and fails.
    fs::remove(services::client_jar_path());
    put_jar(glyph_sheet());
    fs::create_directories(services::font_sheet_path());
    EXPECT_FALSE(render::load_font_sheet());
}
