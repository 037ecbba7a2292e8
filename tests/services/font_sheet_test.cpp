#include <gtest/gtest.h>

#include "peers/vendor.hpp"
#include "services/font_sheet.hpp"
#include "services/game_files.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

const std::string sheet_bytes = "\x89PNG\r\n\x1a\n pretend glyph sheet " + std::string(3000, 'g');

class FontSheetTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "data home";
    test::ScopedEnv env{"TOLVAN_HOME", home.string()};

    int jars = 0;
    fs::path jar(const std::string& bytes) {
        const auto path = dir / ("client-" + std::to_string(++jars) + ".jar");
        test::write_all(path, bytes);
        return path;
    }
    fs::path jar_with(const std::string& entry, const std::string& bytes, bool deflate = true) {
        return jar(peers::make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                    {entry, bytes, deflate},
                                    {"assets/minecraft/lang/en_US.lang", "gui.done=Done\n"}}));
    }
    void put_earlier_sheet() {
        fs::create_directories(services::font_sheet_path().parent_path());
        test::write_all(services::font_sheet_path(), "earlier sheet");
    }
};

}  // namespace

TEST(FontSheetPaths, SheetAndJarLiveInTheDataFolder) {
    test::ScopedEnv env("TOLVAN_HOME", "/somewhere/home");
    EXPECT_EQ(services::font_sheet_path(), fs::path("/somewhere/home/launcher/ascii.png"));
    EXPECT_EQ(services::client_jar_path(), fs::path("/somewhere/home/versions/1.8.9/1.8.9.jar"));
}

TEST_F(FontSheetTest, CopiesTheEntryIntoAMissingDataFolder) {
    for (bool deflate : {true, false}) {
        ASSERT_TRUE(services::extract_font_sheet(jar_with(services::font_sheet_entry, sheet_bytes, deflate)));
        EXPECT_EQ(test::read_all(services::font_sheet_path()), sheet_bytes);
        EXPECT_EQ(fs::directory_iterator(home / "launcher")->path().filename(), "ascii.png");  // nothing else left
    }
}

TEST_F(FontSheetTest, ASecondExtractionReplacesTheFirst) {
    ASSERT_TRUE(services::extract_font_sheet(jar_with(services::font_sheet_entry, sheet_bytes)));
    ASSERT_TRUE(services::extract_font_sheet(jar_with(services::font_sheet_entry, "newer")));
    EXPECT_EQ(test::read_all(services::font_sheet_path()), "newer");
}

TEST_F(FontSheetTest, FailuresLeaveAnEarlierSheetAlone) {
    const std::string glyphs = "glyphs-" + std::string(500, 'x') + "-end";
    std::string corrupt = peers::make_zip({{services::font_sheet_entry, glyphs, false}});
    corrupt[corrupt.find("glyphs-") + 3] ^= 1;

    struct Case {
        const char* what;
        fs::path jar;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no jar", dir / "missing.jar", test::system_text::missing_file()},
        {"not an archive", jar("plain text where a jar should be, long enough to be read"),
         "the jar has no font sheet (Not a zip archive)"},
        {"no entry", jar(peers::make_zip({{"assets/minecraft/textures/font/unicode_page_00.png", "x"}})),
         "the jar has no font sheet (No such file)"},
        {"other case", jar_with("assets/minecraft/textures/font/ASCII.png", sheet_bytes),
         "the jar has no font sheet (No such file)"},
        {"crc", jar(corrupt), "CRC error"},
    };
    for (const auto& c : cases) {
        put_earlier_sheet();
        auto result = services::extract_font_sheet(c.jar);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.message) << c.what;
        EXPECT_EQ(test::read_all(services::font_sheet_path()), "earlier sheet") << c.what;
    }
}

TEST_F(FontSheetTest, AnEntryLargerThanASheetCanBeIsNeverInflated) {
    // 8 MiB of zeros deflate to a few kilobytes: a small jar, a large entry.
    const auto bomb = jar_with(services::font_sheet_entry, std::string(8u << 20, '\0'));
    ASSERT_LT(fs::file_size(bomb), 64u << 10);
    put_earlier_sheet();
    auto result = services::extract_font_sheet(bomb);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the entry is larger than 1048576 bytes");
    EXPECT_EQ(test::read_all(services::font_sheet_path()), "earlier sheet");
    // A sheet of the largest size taken is still taken.
    ASSERT_TRUE(services::extract_font_sheet(jar_with(services::font_sheet_entry, std::string(1u << 20, 'g'))));
    EXPECT_EQ(fs::file_size(services::font_sheet_path()), 1u << 20);
}

TEST_F(FontSheetTest, FolderAndWriteFailuresGiveTheSystemsText) {
    const auto good = jar_with(services::font_sheet_entry, sheet_bytes);
    test::write_all(home, "a file where the data folder should be");
    auto no_folder = services::extract_font_sheet(good);
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error(), test::system_text::file_in_the_way());

    fs::remove(home);
    fs::create_directories(services::font_sheet_path() / "inside");  // a folder in the sheet's place
    auto no_write = services::extract_font_sheet(good);
    ASSERT_FALSE(no_write);
    EXPECT_EQ(no_write.error(), test::system_text::folder_in_the_way());
    EXPECT_FALSE(fs::exists(home / "launcher" / "ascii.part"));
}
