// What a launcher reads from its data folder, its key file and the documents it parses, when they
// are not what they should be: FIFOs, links to devices, huge files, images of huge sizes, a JSON
// object of very many members. Each runs in a reader process under limits of time and memory, so
// that a reader that waits for ever or takes all memory fails the test, not the machine.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "services/accounts.hpp"
#include "support/limited_run.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

const std::string player = "0123456789abcdef0123456789abcdef";
const std::string reader = std::string(TOLVAN_TEST_PROGRAM_DIR) + "/hostile_reader";
// The reader needs far less; the cap only stops one that reads without end.
const test::Limits limits{.cpu_seconds = 30, .memory_mib = 384, .file_bytes = std::nullopt};
const std::string nothing_read = "accounts 0\nservers 1\nnews 0\nskin no\nfont no\n";

class HostileFiles : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "data";
    fs::path key_file = dir / "keys" / "tolvan-launcher" / "secret.key";

    // Every file a launcher window reads from the data folder when it opens.
    std::vector<fs::path> data_files() const {
        const fs::path launcher = home / "launcher", skin = launcher / "skins" / player;
        return {launcher / "accounts.json", launcher / "account.json", launcher / "servers.json",
                launcher / "servers.json.sig", launcher / "news.json", launcher / "news.json.sig",
                skin / "skin.png", skin / "cape.png", skin / "model.txt", launcher / "ascii.png"};
    }

    test::LimitedRun read_data_folder(const test::Limits& under = limits) const {
        return test::run_limited(under, reader, {"data-folder", player},
                                 {{"TOLVAN_HOME", home.string()}, {"XDG_DATA_HOME", (dir / "keys").string()},
                                  {"HOME", dir.path().string()}, {"TOLVAN_RELEASE_URL", "https://127.0.0.1:1"}},
                                 std::chrono::seconds(30));
    }
};

void make_fifo(const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

void link_to_zero(const fs::path& path) { fs::create_symlink("/dev/zero", path); }

// 4 GiB that take no room on the disk.
void make_huge(const fs::path& path) {
    test::write_all(path, "");
    fs::resize_file(path, 4ull << 30);
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((data.size() >> shift) & 0xff);
    chunk += type + data;
    const std::string covered = type + data;
    const auto crc = ::crc32(0, reinterpret_cast<const Bytef*>(covered.data()), static_cast<uInt>(covered.size()));
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>((crc >> shift) & 0xff);
    return chunk;
}

// A PNG whose header claims `width` x `height` RGBA pixels, with a few bytes of image data: small
// on disk, but a decoder that trusts the header sets aside width x height x 4 bytes first.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    std::string header;
    for (std::uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((value >> shift) & 0xff);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", header) + png_chunk("IDAT", "\x78\x9c\x03\x00") +
           png_chunk("IEND", "");
}

}  // namespace

TEST_F(HostileFiles, DataFolderFilesThatAreNotSmallRegularFilesReadAsNothingAtOnce) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"FIFOs", make_fifo},
        {"links to /dev/zero", link_to_zero},
        {"huge files", make_huge},
        {"folders", [](const fs::path& path) { fs::create_directory(path); }},
    };
    for (const auto& c : cases) {
        fs::remove_all(home);
        for (const auto& file : data_files()) {
            fs::create_directories(file.parent_path());
            c.make(file);
        }
        const auto run = read_data_folder();
        EXPECT_TRUE(run.ended) << c.what << ": still reading after 30 s";
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, nothing_read) << c.what;
        EXPECT_EQ(run.err, "") << c.what;
    }
}

TEST_F(HostileFiles, ImagesAreRefusedByTheSizeTheirHeaderClaims) {
    const fs::path skin = home / "launcher" / "skins" / player / "skin.png";
    const fs::path sheet = home / "launcher" / "ascii.png";
    fs::create_directories(skin.parent_path());
    // Small files whose pixels would take 484 MB and 1 GiB.
    test::write_all(skin, png_claiming(11'000, 11'000));
    test::write_all(sheet, png_claiming(16'384, 16'384));
    const auto run = read_data_folder();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, nothing_read);
}

TEST_F(HostileFiles, AKeyFileThatIsAFifoOpensNoSecretAndWaitsForNothing) {
    fs::create_directories(home / "launcher");
    // A sealed token needs the key to be opened; the account is still read, without it.
    test::write_all(home / "launcher" / "accounts.json",
                    fmt::format(R"({{"selected":"{0}","accounts":[{{"name":"Alex","uuid":"{0}","token":"{1}",)"
                                R"("expires":1,"refresh":""}}]}})",
                                player, "\u00A7aes256gcm:" + std::string(64, 'a')));
    fs::create_directories(key_file.parent_path());
    make_fifo(key_file);
    const auto run = read_data_folder();
    EXPECT_TRUE(run.ended) << "still reading after 30 s";
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "accounts 1\nservers 1\nnews 0\nskin no\nfont no\n");
    struct stat info {};
    ASSERT_EQ(::lstat(key_file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "reading never replaces the key file";
}

TEST_F(HostileFiles, AnObjectOfVeryManyMembersParsesInLinearTime) {
    // 400,000 members, about 6 MB. Read member by member through the ordered map's own search this
    // takes minutes of processor time; the limit is many times what a linear reader needs.
    constexpr int members = 400'000;
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += fmt::format("{}\"minecraft/sounds/{}.ogg\":{}", i ? "," : "", i, i);
    text += "}";
    const fs::path file = dir / "many.json";
    test::write_all(file, text);
    const auto run = test::run_limited({.cpu_seconds = 30, .memory_mib = std::nullopt, .file_bytes = std::nullopt},
                                       reader, {"json", file.string()}, {}, std::chrono::seconds(240));
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << "ended by its processor-time limit: " << run.err;
    EXPECT_EQ(run.out, fmt::format("members {}\n", members));
}

TEST_F(HostileFiles, AStoreFollowedByANulAndMoreIsNotJson) {
    // Not JSON, so the older single-account file is read in its place.
    test::ScopedEnv data("TOLVAN_HOME", home.string());
    test::ScopedEnv keys("XDG_DATA_HOME", (dir / "keys").string());
    fs::create_directories(home / "launcher");
    const std::string account = R"({"name":"Sam","uuid":"bb","token":"t","expires":5,"refresh":"r"})";
    test::write_all(home / "launcher" / "accounts.json",
                    std::string(R"({"selected":"aa","accounts":[]})") + std::string("\0", 1) + "garbage");
    test::write_all(home / "launcher" / "account.json", account);
    const auto store = services::load_accounts();
    EXPECT_EQ(store.selected, "bb");
    ASSERT_EQ(store.accounts.size(), 1u);
    EXPECT_EQ(store.accounts[0].name, "Sam");
}

TEST_F(HostileFiles, DocumentsNestedWithoutEndAreRefusedBeforeTheyTakeMemory) {
    // 16 MiB of "[": a tree as deep as the file is long, gigabytes once built.
    const std::string deep(16u << 20, '[');
    const fs::path file = dir / "deep.json";
    test::write_all(file, deep);
    const auto parsed = test::run_limited(limits, reader, {"json", file.string()});
    EXPECT_TRUE(parsed.ended);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "error nesting deeper than 512 levels at line 1 column 513\n");

    // As the saved accounts, it is an unreadable store, and reads as empty.
    fs::create_directories(home / "launcher");
    test::write_all(home / "launcher" / "accounts.json", deep);
    const auto run = read_data_folder();
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, nothing_read);
}

TEST_F(HostileFiles, AStoreTooLargeForTheMemoryThereIsReadsAsEmpty) {
    if (!test::failed_allocations_throw()) GTEST_SKIP() << "this build ends the program on a failed allocation";
    // 4 MiB of empty lists take more than 128 MiB once read, more than the reader may have here.
    std::string wide = R"({"selected":"","accounts":[)";
    while (wide.size() < (4u << 20)) wide += "[],";
    wide += "[]]}";
    fs::create_directories(home / "launcher");
    test::write_all(home / "launcher" / "accounts.json", wide);
    const auto run = read_data_folder({.cpu_seconds = 30, .memory_mib = 128, .file_bytes = std::nullopt});
    EXPECT_TRUE(run.ended);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, nothing_read);
}
