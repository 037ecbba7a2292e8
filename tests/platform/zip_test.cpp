#include <gtest/gtest.h>

#include "peers/vendor.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/zip.hpp"
#include "support/temp_dir.hpp"

#include <zip.h>

using namespace tolvan;
using platform::ZipArchive;

namespace {

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 7) & 0xff);
    return out;
}

// Flips one byte of the first place where `marker` stands in the archive's bytes.
std::string flip_inside(std::string bytes, const std::string& marker) {
    const auto at = bytes.find(marker);
    if (at == std::string::npos) throw std::runtime_error("marker not in the archive");
    bytes[at + marker.size() / 2] ^= 0x20;
    return bytes;
}

class ZipTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path write(const std::string& bytes) {
        const auto path = dir / "archive.jar";
        test::write_all(path, bytes);
        return path;
    }
};

}  // namespace

TEST_F(ZipTest, ReadsStoredAndDeflatedEntriesWhole) {
    const std::string big = pattern(300'000);  // several reads of the 64 KiB buffer
    const auto path = write(peers::make_zip({{"a/stored.bin", big, false},
                                              {"a/deflated.bin", big, true},
                                              {"empty", "", true}}));
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive) << archive.error().message;
    EXPECT_EQ(archive->read("a/stored.bin", 1u << 20).value(), big);
    EXPECT_EQ(archive->read("a/deflated.bin", 1u << 20).value(), big);
    EXPECT_EQ(archive->read("empty", 1u << 20).value(), "");
}

TEST_F(ZipTest, LookupIsExactAndMissingEntriesAreNotFound) {
    const auto path = write(peers::make_zip({{"assets/Font.png", "x"}}));
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    for (const char* name : {"assets/font.png", "/assets/Font.png", "assets\\Font.png", "Font.png"}) {
        auto read = archive->read(name, 1u << 20);
        ASSERT_FALSE(read) << name;
        EXPECT_FALSE(read.error().found);
        EXPECT_EQ(read.error().message, "No such file");
    }
}

TEST_F(ZipTest, ACorruptEntryFailsItsCrcWhenReadToTheEnd) {
    const std::string data = "glyphs-" + pattern(1000) + "-end";
    const auto path = write(flip_inside(peers::make_zip({{"sheet", data, false}}), "glyphs-"));
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    auto read = archive->read("sheet", 1u << 20);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().found);
    EXPECT_EQ(read.error().message, "CRC error");
}

TEST_F(ZipTest, DataLongerThanTheEntryDeclaresIsRefused) {
    std::string bytes = peers::make_zip({{"sheet", pattern(5000), true}});
    // Shrink the uncompressed size in the central directory entry (offset 24 after its signature).
    const auto central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    bytes[central + 24] = 100;
    bytes[central + 25] = 0;
    bytes[central + 26] = 0;
    bytes[central + 27] = 0;
    auto archive = ZipArchive::open(write(bytes));
    ASSERT_TRUE(archive) << archive.error().message;
    auto read = archive->read("sheet", 1u << 20);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().found);
    EXPECT_EQ(read.error().message, "Zip archive inconsistent");
}

TEST_F(ZipTest, AnEntryLargerThanTheLimitIsRefusedByItsDeclaredSize) {
    const auto path = write(peers::make_zip({{"big", pattern(5000), true}, {"zeros", std::string(4u << 20, '\0'), true}}));
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->read("big", 5000).value(), pattern(5000));
    auto over = archive->read("big", 4999);
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().found);
    EXPECT_EQ(over.error().message, "the entry is larger than 4999 bytes");
    EXPECT_EQ(archive->read("zeros", 1u << 20).error().message, "the entry is larger than 1048576 bytes");
}

TEST_F(ZipTest, OpenTellsAMissingFileFromOneThatIsNoArchive) {
    auto missing = ZipArchive::open(dir / "none.jar");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().stage, ZipArchive::OpenError::Stage::file);
    // The system's own words for a missing file.
    EXPECT_EQ(missing.error().message, platform::read_file(dir / "none.jar").error());

    auto not_zip = ZipArchive::open(write("this is not an archive, just some text that is long enough"));
    ASSERT_FALSE(not_zip);
    EXPECT_EQ(not_zip.error().stage, ZipArchive::OpenError::Stage::archive);
    EXPECT_EQ(not_zip.error().message, "Not a zip archive");

    // Linux opens a folder as a file and it is no archive; Windows does not open it at all.
    auto folder = ZipArchive::open(dir.path());
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().message.empty());
}

TEST_F(ZipTest, AnEncryptedEntryCannotBeOpened) {
    const auto path = dir / "locked.jar";
    {
        int error = 0;
        // libzip takes the name as UTF-8 everywhere.
        zip_t* z = zip_open(platform::path_to_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(z, nullptr);
        const std::string data = "secret glyphs";
        const auto index = zip_file_add(z, "sheet", zip_source_buffer(z, data.data(), data.size(), 0), 0);
        if (zip_file_set_encryption(z, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256, "pw") != 0) {
            zip_discard(z);
            GTEST_SKIP() << "this libzip cannot encrypt";
        }
        ASSERT_EQ(zip_close(z), 0);
    }
    auto archive = ZipArchive::open(path);
    ASSERT_TRUE(archive);
    auto read = archive->read("sheet", 1u << 20);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().found);
    EXPECT_EQ(read.error().message, "No password provided");
}
