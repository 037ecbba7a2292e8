#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "peers/vendor.hpp"
#include "platform/fs.hpp"
#include "platform/json.hpp"
#include "platform/path_text.hpp"
#include "services/font_sheet.hpp"
#include "services/game_files.hpp"
#include "support/flush_log.hpp"
#include "support/system_text.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using peers::VendorFault;
using peers::VendorPeer;
using platform::Json;
namespace fs = std::filesystem;

namespace {

std::string noise(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

// Every file below `root`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
    std::sort(out.begin(), out.end());
    return out;
}

// The total of a counter text. Workers finishing together may write their counts out of order,
// so the count itself may lag behind at the end; the total may not.
std::size_t counter_total(const std::string& text) {
    std::size_t done = 0, total = 0;
    if (std::sscanf(text.c_str(), "Building: assets %zu of %zu", &done, &total) != 2 || done == 0 || done > total)
        return static_cast<std::size_t>(-1);
    return total;
}

class GameFilesTest : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path home = dir / "data";
    test::ScopedEnv env{"TOLVAN_HOME", home.string()};
    VendorPeer vendor;
    std::vector<std::pair<std::string, std::string>> objects;  // hash, bytes

    void TearDown() override { test_settings::reset(); }

    void add_objects(int count, std::size_t size = 3000) {
        for (int i = 0; i < count; ++i) {
            std::string bytes = noise(size + static_cast<std::size_t>(i) * 97, static_cast<unsigned>(objects.size() + 1));
            const std::string hash = vendor.add_object("minecraft/sounds/s" + std::to_string(objects.size()) + ".ogg", bytes);
            objects.emplace_back(hash, std::move(bytes));
        }
    }
    fs::path object_file(const std::string& hash) const {
        return home / "assets" / "objects" / hash.substr(0, 2) / hash;
    }
    std::expected<void, std::string> build() {
        services::BuildStatus status;
        auto result = services::build_game_files(status);
        last_status = status.text();
        return result;
    }
    std::size_t object_hits() const {
        std::size_t n = 0;
        for (const auto& [hash, bytes] : objects) n += vendor.hits(VendorPeer::object_path(hash));
        return n;
    }
    std::string last_status;
};

}  // namespace

TEST_F(GameFilesTest, ABuildPutsEveryFileInPlaceAndWritesTheMarkerLast) {
    add_objects(20);
    ASSERT_TRUE(build()) << "the build failed";
    EXPECT_EQ(counter_total(last_status), 20u) << last_status;

    EXPECT_EQ(test::read_all(services::client_jar_path()), vendor.body_of(VendorPeer::jar_path));
    EXPECT_EQ(test::read_all(home / "assets" / "indexes" / "1.8.json"), vendor.body_of(VendorPeer::index_path));
    EXPECT_EQ(test::read_all(services::font_sheet_path()), peers::font_sheet_png());
    for (const auto& [hash, bytes] : objects) EXPECT_EQ(test::read_all(object_file(hash)), bytes);
    EXPECT_EQ(test::read_all(services::built_marker_path()), "1.8");
    EXPECT_TRUE(services::game_files_built());

    std::vector<std::string> expected = {"assets/indexes/1.8.json", "assets/tolvan-built", "launcher/ascii.png",
                                         "versions/1.8.9/1.8.9.jar"};
    for (const auto& [hash, bytes] : objects) expected.push_back("assets/objects/" + hash.substr(0, 2) + "/" + hash);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_below(home), expected);  // no temporary file is left behind
}

TEST_F(GameFilesTest, AResumedBuildFetchesOnlyWhatIsMissingOrOfAnotherSize) {
    add_objects(12);
    ASSERT_TRUE(build());
    // Same size, wrong content: trusted. Shorter, longer, or gone: fetched again.
    test::write_all(object_file(objects[0].first), std::string(objects[0].second.size(), 'x'));
    test::write_all(object_file(objects[1].first), "short");
    fs::remove(object_file(objects[2].first));
    test::write_all(object_file(objects[3].first), objects[3].second + "and more");
    fs::remove(services::font_sheet_path());
    vendor.clear_hits();

    ASSERT_TRUE(build());
    EXPECT_EQ(vendor.hits(VendorPeer::manifest_path), 1u);
    EXPECT_EQ(vendor.hits(VendorPeer::version_path), 1u);
    EXPECT_EQ(vendor.hits(VendorPeer::jar_path), 0u);
    EXPECT_EQ(vendor.hits(VendorPeer::index_path), 0u);
    EXPECT_EQ(object_hits(), 3u);
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(vendor.hits(VendorPeer::object_path(objects[i].first)), 1u) << "object " << i;
        EXPECT_EQ(test::read_all(object_file(objects[i].first)), objects[i].second) << "object " << i;
    }
    EXPECT_EQ(test::read_all(object_file(objects[0].first)), std::string(objects[0].second.size(), 'x'));
    // The font sheet is taken out again although the jar was already there.
    EXPECT_EQ(test::read_all(services::font_sheet_path()), peers::font_sheet_png());
}

TEST_F(GameFilesTest, ABuildFindingEverythingInPlaceWritesNothing) {
    add_objects(5);
    ASSERT_TRUE(build());
    auto written = [&] {
        std::map<std::string, fs::file_time_type> times;
        for (const auto& file : files_below(home)) times[file] = fs::last_write_time(home / file);
        return times;
    };
    const auto before = written();
    std::this_thread::sleep_for(20ms);  // a file written again would have a later time

    vendor.clear_hits();
    const test::FlushLog flushes;
    ASSERT_TRUE(build());
    EXPECT_EQ(vendor.requests(), 2u);  // the two documents
    EXPECT_EQ(written(), before);  // the marker and the font sheet included
    EXPECT_TRUE(flushes.seen().empty());
}

namespace {

using platform::FlushScope;
using test::FlushLog;

// The tests' files are all on one file system, which a flush of it covers whole.
bool covers_file(const FlushLog::Seen& flush, const fs::path& file) {
    return flush.scope == FlushScope::file_system || (flush.scope == FlushScope::file && flush.path == file);
}
bool covers_folder(const FlushLog::Seen& flush, const fs::path& folder) {
    return flush.scope == FlushScope::file_system || (flush.scope == FlushScope::folder && flush.path == folder);
}

}  // namespace

TEST_F(GameFilesTest, EveryFileReachesTheDiskBeforeItTakesItsName) {
    add_objects(60);
    struct Written {
        fs::path name;
        std::string bytes;
        bool flushed_first = false;  // whole under its temporary name, not yet under its own
    };
    std::vector<Written> files = {{services::client_jar_path(), vendor.body_of(VendorPeer::jar_path)},
                                  {home / "assets" / "indexes" / "1.8.json", vendor.body_of(VendorPeer::index_path)},
                                  {services::font_sheet_path(), peers::font_sheet_png()},
                                  {services::built_marker_path(), "1.8"}};
    for (const auto& [hash, bytes] : objects) files.push_back({object_file(hash), bytes});
    FlushLog flushes;
    flushes.before_each([&](const FlushLog::Seen& flush) {
        for (Written& file : files) {
            const fs::path temp = platform::with_extension(file.name, "part");
            if (covers_file(flush, temp) && fs::exists(temp) && !fs::exists(file.name) && test::read_all(temp) == file.bytes)
                file.flushed_first = true;
        }
    });
    ASSERT_TRUE(build());
    for (const Written& file : files) {
        EXPECT_TRUE(file.flushed_first) << file.name;
        EXPECT_EQ(test::read_all(file.name), file.bytes) << file.name;
    }
}

TEST_F(GameFilesTest, TheObjectsFoldersReachTheDiskBeforeTheMarkerAndItsOwnAfterIt) {
    add_objects(60);
    // Each folder an object was renamed into, and the one those folders were made in.
    std::map<fs::path, bool> before_marker = {{home / "assets" / "objects", false}};
    for (const auto& [hash, bytes] : objects) before_marker[object_file(hash).parent_path()] = false;
    bool marker_folder_after = false;
    const fs::path marker = services::built_marker_path();
    FlushLog flushes;
    flushes.before_each([&](const FlushLog::Seen& flush) {
        const bool objects_named = std::ranges::all_of(objects, [&](const auto& o) { return fs::exists(object_file(o.first)); });
        const bool marker_named = fs::exists(marker);
        if (objects_named && !marker_named && !fs::exists(platform::with_extension(marker, "part")))
            for (auto& [folder, flushed] : before_marker) flushed = flushed || covers_folder(flush, folder);
        if (marker_named) marker_folder_after = marker_folder_after || covers_folder(flush, marker.parent_path());
    });
    ASSERT_TRUE(build());
    for (const auto& [folder, flushed] : before_marker) EXPECT_TRUE(flushed) << folder;
    EXPECT_TRUE(marker_folder_after);
}

TEST_F(GameFilesTest, AFailedFlushFailsTheBuildAndWritesNoMarker) {
    add_objects(40);
    const fs::path objects_dir = home / "assets" / "objects";
    const struct {
        const char* what;
        std::function<bool(const FlushLog::Seen&)> pick;
    } cases[] = {
        {"the jar", [](const FlushLog::Seen& f) { return f.path == platform::with_extension(services::client_jar_path(), "part"); }},
        {"an object",
         [&](const FlushLog::Seen& f) { return f.path.extension() == ".part" && f.path.parent_path().parent_path() == objects_dir; }},
        {"the objects' folders",
         [&](const FlushLog::Seen& f) {
             return f.scope != FlushScope::file && (f.path == objects_dir || f.path.parent_path() == objects_dir);
         }},
        {"the marker", [](const FlushLog::Seen& f) { return f.path == platform::with_extension(services::built_marker_path(), "part"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home);
        FlushLog flushes;
        flushes.fail_once(c.pick);
        auto result = build();
        const auto failed = flushes.failed();
        ASSERT_TRUE(failed) << "no such flush";
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "couldn't write " + platform::path_to_utf8(failed->path) + " to the disk (" +
                                      FlushLog::failure_text + ")");
        EXPECT_FALSE(fs::exists(services::built_marker_path()));
        EXPECT_FALSE(services::game_files_built());
    }
}

TEST_F(GameFilesTest, ABuildKeepsAtMostEightConnectionsOpen) {
    // Enough objects that every worker puts several batches into place.
    add_objects(300, 500);
    ASSERT_TRUE(build());
    EXPECT_EQ(vendor.requests(), 4u + 300u);
    EXPECT_LE(vendor.connections(), services::asset_worker_count);
    EXPECT_GE(vendor.connections(), 1u);
    for (const auto& [hash, bytes] : objects) ASSERT_EQ(test::read_all(object_file(hash)), bytes);
    EXPECT_EQ(files_below(home).size(), 4u + 300u);  // no temporary file left

    // The next build's two documents go over one new connection, as a program just started has
    // none open.
    const std::size_t before = vendor.connections();
    ASSERT_TRUE(build());
    EXPECT_EQ(vendor.connections(), before + 1);
}

TEST_F(GameFilesTest, AnObjectWhoseConnectionBrokeIsFetchedAgainOverANewOne) {
    add_objects(30);
    const std::string broken = objects[7].first;
    vendor.add_fault(VendorPeer::object_path(broken), VendorFault{.kind = VendorFault::Kind::cut_off, .times = 1});
    ASSERT_TRUE(build());
    EXPECT_EQ(vendor.hits(VendorPeer::object_path(broken)), 2u);
    EXPECT_EQ(test::read_all(object_file(broken)), objects[7].second);
    // The worker whose connection the server closed opened one more; nobody used the closed one.
    EXPECT_LE(vendor.connections(), services::asset_worker_count + 1);
    EXPECT_EQ(vendor.requests(), 4u + 31u);
}

TEST_F(GameFilesTest, WithoutASizeTheJarTheIndexAndEmptyObjectsAreFetchedEveryTime) {
    add_objects(3);
    const std::string empty_hash = vendor.add_object("minecraft/empty.txt", "");
    vendor.edit_version([](Json& v) {
        v["downloads"]["client"].erase("size");
        v["assetIndex"]["size"] = "78494";  // not an integer: no size either
    });
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(build());
        EXPECT_EQ(vendor.hits(VendorPeer::jar_path), static_cast<std::size_t>(round));
        EXPECT_EQ(vendor.hits(VendorPeer::index_path), static_cast<std::size_t>(round));
        EXPECT_EQ(vendor.hits(VendorPeer::object_path(empty_hash)), static_cast<std::size_t>(round));
        EXPECT_EQ(object_hits(), 3u);
    }
    EXPECT_EQ(counter_total(last_status), 4u) << last_status;
}

TEST_F(GameFilesTest, AnEmptyIndexStillWritesTheMarker) {
    ASSERT_TRUE(build());
    EXPECT_EQ(last_status, "Building: assets 0 of 0");
    EXPECT_TRUE(fs::is_regular_file(services::built_marker_path()));
}

TEST_F(GameFilesTest, EntriesWithoutATextHashOrAWholeSizeAreSkippedAndNotCounted) {
    add_objects(2);
    vendor.add_index_member("a", Json{{"hash", "0123456789abcdef0123456789abcdef01234567"}, {"size", 12.5}});
    vendor.add_index_member("b", Json{{"hash", "0123456789abcdef0123456789abcdef01234567"}, {"size", -4}});
    vendor.add_index_member("c", Json{{"hash", 1234}, {"size", 4}});
    vendor.add_index_member("d", Json{{"size", 4}});
    vendor.add_index_member("e", "not an object");
    ASSERT_TRUE(build());
    EXPECT_EQ(counter_total(last_status), 2u) << last_status;
}

TEST(AssetEntry, ReadRules) {
    const std::string h = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    struct Case {
        Json value;
        std::optional<services::AssetEntry> entry;
    };
    const std::vector<Case> cases = {
        {{{"hash", h}, {"size", 10}}, services::AssetEntry{h, 10}},
        {{{"hash", h}, {"size", 0}}, services::AssetEntry{h, 0}},
        {{{"hash", h}, {"size", 18446744073709551615ull}}, services::AssetEntry{h, 18446744073709551615ull}},
        {{{"hash", "ABC"}, {"size", 1}}, services::AssetEntry{"ABC", 1}},
        {{{"hash", h}, {"size", 12.5}}, std::nullopt},
        {{{"hash", h}, {"size", 12.0}}, std::nullopt},
        {{{"hash", h}, {"size", -1}}, std::nullopt},
        {{{"hash", h}, {"size", "10"}}, std::nullopt},
        {{{"hash", 5}, {"size", 10}}, std::nullopt},
        {{{"size", 10}}, std::nullopt},
        {Json::array({h, 10}), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(services::read_asset_entry(c.value), c.entry) << c.value.dump();
}

TEST_F(GameFilesTest, TwoEntriesWithOneHashShareTheFileAndBothCount) {
    add_objects(4);
    const std::string bytes = noise(50'000, 99);
    const std::string hash = vendor.add_object("minecraft/sounds/first.ogg", bytes);
    vendor.add_index_member("minecraft/sounds/second.ogg", Json{{"hash", hash}, {"size", bytes.size()}});
    // The first entry's answer waits until the four others are in place, so that both entries are
    // taken while it is on its way and the last two counts are theirs.
    vendor.on_request(VendorPeer::object_path(hash), [this] {
        const auto others_in_place = [&] {
            return std::ranges::all_of(objects, [&](const auto& object) { return fs::exists(object_file(object.first)); });
        };
        for (int i = 0; i < 3000 && !others_in_place(); ++i) std::this_thread::sleep_for(10ms);
    });
    ASSERT_TRUE(build());
    EXPECT_EQ(last_status, "Building: assets 6 of 6");
    EXPECT_EQ(vendor.hits(VendorPeer::object_path(hash)), 1u);  // the second found it in place
    EXPECT_EQ(test::read_all(object_file(hash)), bytes);
}

TEST_F(GameFilesTest, ManyEntriesWithOneHashNeverHoldTheWorkersUp) {
    // The same object between every two others: a worker holding it checked but not yet in place
    // meets it again, and so do the others. Whoever waits for it first puts its own in place.
    const std::string bytes = noise(4000, 77);
    const std::string hash = vendor.add_object("minecraft/sounds/same.ogg", bytes);
    for (int i = 0; i < 120; ++i) {
        add_objects(1, 200);
        vendor.add_index_member("minecraft/sounds/same" + std::to_string(i) + ".ogg",
                                Json{{"hash", hash}, {"size", bytes.size()}});
    }
    struct Run {
        services::BuildStatus status;
        std::expected<void, std::string> result;
        std::atomic<bool> finished = false;
    };
    auto run = std::make_shared<Run>();
    std::thread builder([run] {
        run->result = services::build_game_files(run->status);
        run->finished = true;
    });
    for (int i = 0; i < 6000 && !run->finished; ++i) std::this_thread::sleep_for(10ms);
    if (!run->finished) {
        std::fprintf(stderr, "the workers still wait for each other after a minute\n");
        std::_Exit(1);  // they never will finish, and nothing can be cleaned up under them
    }
    builder.join();
    ASSERT_TRUE(run->result) << run->result.error();
    EXPECT_EQ(counter_total(run->status.text()), 241u) << run->status.text();
    EXPECT_EQ(vendor.hits(VendorPeer::object_path(hash)), 1u);
    EXPECT_EQ(test::read_all(object_file(hash)), bytes);
    for (const auto& [h, b] : objects) EXPECT_EQ(test::read_all(object_file(h)), b);
}

TEST_F(GameFilesTest, AnObjectIsTriedThreeTimesBackToBack) {
    add_objects(6);
    const std::string flaky = objects[2].first;
    vendor.add_fault(VendorPeer::object_path(flaky), VendorFault{.status = 503, .times = 2});
    ASSERT_TRUE(build());
    EXPECT_EQ(vendor.hits(VendorPeer::object_path(flaky)), 3u);
    EXPECT_EQ(test::read_all(object_file(flaky)), objects[2].second);
}

TEST_F(GameFilesTest, AFailedObjectEndsTheBuildAfterTheOthersFinishTheirCurrentOne) {
    add_objects(1, 200'000);
    add_objects(1);
    add_objects(40);
    const std::string slow = objects[0].first, bad = objects[1].first;
    vendor.add_fault(VendorPeer::object_path(slow), VendorFault{.kind = VendorFault::Kind::delay, .delay = 700ms});
    vendor.add_fault(VendorPeer::object_path(bad), VendorFault{.status = 500});
    auto result = build();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "couldn't download " + vendor.object_url(bad) + " (http status: 500)");
    EXPECT_EQ(vendor.hits(VendorPeer::object_path(bad)), 3u);
    EXPECT_EQ(test::read_all(object_file(slow)), objects[0].second);  // finished, although the build failed
    EXPECT_FALSE(fs::exists(object_file(bad)));
    EXPECT_FALSE(fs::exists(services::built_marker_path()));
    EXPECT_FALSE(services::game_files_built());
}

TEST_F(GameFilesTest, AfterTheFirstFailedObjectNoWorkerTakesAnother) {
    // The first entry fails at once (three quick refusals) while the other seven workers are held
    // by their first objects; when they come back the failure is known, and the rest is left alone.
    add_objects(1);
    add_objects(7);
    add_objects(40);
    vendor.add_fault(VendorPeer::object_path(objects[0].first), VendorFault{.status = 500});
    for (std::size_t i = 1; i < 8; ++i)
        vendor.add_fault(VendorPeer::object_path(objects[i].first),
                         VendorFault{.kind = VendorFault::Kind::delay, .delay = 1500ms});
    auto result = build();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "couldn't download " + vendor.object_url(objects[0].first) + " (http status: 500)");
    for (std::size_t i = 8; i < objects.size(); ++i) {
        EXPECT_EQ(vendor.hits(VendorPeer::object_path(objects[i].first)), 0u) << "object " << i;
        EXPECT_FALSE(fs::exists(object_file(objects[i].first))) << "object " << i;
    }
}

TEST_F(GameFilesTest, ADownloadLongerThanItsStatedSizeStopsThere) {
    // Answers that announce 64 MiB more than the version file and the index state; a download
    // that ran to the end would take it all.
    add_objects(3);
    constexpr std::uint64_t padding = 64u << 20;
    for (const std::string& path : {std::string(VendorPeer::jar_path), VendorPeer::object_path(objects[1].first)}) {
        vendor.clear_faults();
        vendor.add_fault(path, VendorFault{.kind = VendorFault::Kind::padded, .extra = padding});
        auto result = build();
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error(), vendor.url(path) + " didn't match Mojang's checksum");
        // What the connection took before the client hung up, buffers included, is far less.
        EXPECT_LT(vendor.sent(path), padding / 4) << path;
        EXPECT_FALSE(fs::exists(home / "versions/1.8.9/1.8.9.part")) << path;
    }
    // Without a stated size any length is read, and only the digest decides.
    vendor.clear_faults();
    vendor.edit_version([](Json& v) { v["downloads"]["client"].erase("size"); });
    vendor.add_fault(VendorPeer::jar_path, VendorFault{.kind = VendorFault::Kind::padded, .extra = 1000});
    fs::remove(services::client_jar_path());
    const std::uint64_t before = vendor.sent(VendorPeer::jar_path);
    auto unsized = build();
    ASSERT_FALSE(unsized);
    EXPECT_EQ(unsized.error(), vendor.url(VendorPeer::jar_path) + " didn't match Mojang's checksum");
    EXPECT_EQ(vendor.sent(VendorPeer::jar_path) - before, vendor.body_of(VendorPeer::jar_path).size() + 1000);
}

TEST_F(GameFilesTest, TheIndexIsReadBackUnderTheLimitOfTheVendorsDocuments) {
    // An index already in place with the stated size is not fetched again but read from the
    // disk, where it can be anything: here 32 MiB and one byte that take no room.
    const std::uint64_t size = (32u << 20) + 1;
    const fs::path index = home / "assets" / "indexes" / "1.8.json";
    fs::create_directories(index.parent_path());
    test::write_all(index, "");
    fs::resize_file(index, size);
    vendor.edit_version([size](Json& v) { v["assetIndex"]["size"] = size; });
    auto result = build();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "the file is longer than 33554432 bytes");
    EXPECT_EQ(vendor.hits(VendorPeer::index_path), 0u);
}

TEST_F(GameFilesTest, AFailedBuildKeepsTheMarkerOfAnEarlierOne) {
    add_objects(3);
    ASSERT_TRUE(build());
    fs::remove(object_file(objects[0].first));
    vendor.add_fault(VendorPeer::object_path(objects[0].first), VendorFault{.status = 404});
    ASSERT_FALSE(build());
    EXPECT_TRUE(services::game_files_built());
}

TEST_F(GameFilesTest, TheStatusWalksThroughTheSteps) {
    add_objects(3);
    for (const char* path : {VendorPeer::manifest_path, VendorPeer::jar_path, VendorPeer::index_path})
        vendor.add_fault(path, VendorFault{.kind = VendorFault::Kind::delay, .delay = 150ms});
    // One after another, so that the last count written is the last one made.
    for (std::size_t i = 0; i < objects.size(); ++i)
        vendor.add_fault(VendorPeer::object_path(objects[i].first),
                         VendorFault{.kind = VendorFault::Kind::delay, .delay = 150ms * static_cast<int>(i + 1)});

    services::BuildStatus status;
    std::atomic<bool> done = false;
    std::thread builder([&] {
        EXPECT_TRUE(services::build_game_files(status));
        done = true;
    });
    std::vector<std::string> seen;
    bool marker_early = false;
    for (int i = 0; i < 4000 && !done; ++i) {
        const bool marker = fs::exists(services::built_marker_path());
        std::string text = status.text();
        marker_early |= marker && text != "Building: assets 3 of 3";
        if (seen.empty() || seen.back() != text) seen.push_back(std::move(text));
        std::this_thread::sleep_for(2ms);
    }
    builder.join();
    if (seen.back() != status.text()) seen.push_back(status.text());
    if (seen.front().empty()) seen.erase(seen.begin());  // from before the build's first step
    const std::vector<std::string> steps = {"Building: looking up Minecraft 1.8.9",
                                            "Building: downloading the Minecraft 1.8.9 jar",
                                            "Building: downloading the asset list", "Building: assets 0 of 3"};
    ASSERT_GE(seen.size(), steps.size());
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<long>(steps.size())), steps);
    EXPECT_EQ(seen.back(), "Building: assets 3 of 3");
    EXPECT_FALSE(marker_early);  // only once every object is in place
    for (const auto& text : seen) EXPECT_TRUE(text.starts_with("Building: ")) << text;
}

TEST_F(GameFilesTest, AJarWithoutAFontSheetDoesNotFailTheBuild) {
    vendor.set_jar(peers::make_zip({{"net/minecraft/client/main/Main.class", "code"}}));
    ASSERT_TRUE(build());
    EXPECT_FALSE(fs::exists(services::font_sheet_path()));
    EXPECT_TRUE(services::game_files_built());
}

TEST_F(GameFilesTest, FilesAlreadyThereOnlyCountWhenTheyAreRegularFiles) {
    if (test::windows_build()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    EXPECT_FALSE(services::game_files_built());  // no data folder at all
    add_objects(2);
    ASSERT_TRUE(build());
    ASSERT_TRUE(services::game_files_built());

    const fs::path jar = services::client_jar_path(), moved = dir / "elsewhere.jar";
    fs::rename(jar, moved);
    EXPECT_FALSE(services::game_files_built());  // jar gone, marker still there
    fs::create_symlink(moved, jar);
    EXPECT_TRUE(services::game_files_built());  // links are followed
    fs::remove(jar);
    fs::create_directory(jar);
    EXPECT_FALSE(services::game_files_built());  // a folder does not count
    fs::remove(jar);
    fs::rename(moved, jar);
    fs::remove(home / "assets" / "indexes" / "1.8.json");
    EXPECT_FALSE(services::game_files_built());
}

namespace {

struct Failing {
    const char* what;
    std::function<void(VendorPeer&, const fs::path& home)> setup;
    std::function<std::string(VendorPeer&)> message;
    bool prefix = false;  // the message ends in a text of the HTTP client's own
};

std::string manifest_url(VendorPeer& v) { return v.url(VendorPeer::manifest_path); }
std::string version_url(VendorPeer& v) { return v.url(VendorPeer::version_path); }
std::string jar_url(VendorPeer& v) { return v.url(VendorPeer::jar_path); }
std::string index_url(VendorPeer& v) { return v.url(VendorPeer::index_path); }
std::string fixed(std::string text) { return text; }

void set_versions(VendorPeer& v, Json versions) {
    v.edit_manifest([versions](Json& m) { m["versions"] = versions; });
}

}  // namespace

TEST(GameFilesFailures, EachFailureEndsTheBuildWithItsMessage) {
    const std::string not_json = "{\"versions\": [";
    const std::vector<Failing> cases = {
        {"manifest 404", [](VendorPeer& v, auto&) { v.add_fault(VendorPeer::manifest_path, {}); },
         [](VendorPeer& v) { return "couldn't reach Mojang's servers for " + manifest_url(v) + " (http status: 404)"; }},
        {"manifest not json", [&](VendorPeer& v, auto&) { v.serve_raw(VendorPeer::manifest_path, not_json); },
         [&](VendorPeer& v) {
             return "Mojang's answer for " + manifest_url(v) + " is not valid (" + platform::parse_json(not_json).error() + ")";
         }},
        {"manifest trailing text", [](VendorPeer& v, auto&) { v.serve_raw(VendorPeer::manifest_path, "{} x"); },
         [](VendorPeer& v) {
             return "Mojang's answer for " + manifest_url(v) + " is not valid (" + platform::parse_json("{} x").error() + ")";
         }},
        {"manifest followed by a NUL",
         [](VendorPeer& v, auto&) { v.serve_raw(VendorPeer::manifest_path, std::string("{}\0{\"versions\":[]}", 17)); },
         [](VendorPeer& v) {
             return "Mojang's answer for " + manifest_url(v) + " is not valid (unexpected text after the value at line 1 column 3)";
         }},
        {"manifest over 32 MiB",
         [](VendorPeer& v, auto&) { v.serve_raw(VendorPeer::manifest_path, std::string((32u << 20) + 1, ' ')); },
         [](VendorPeer&) { return fixed("the answer is longer than 33554432 bytes"); }},
        {"no versions", [](VendorPeer& v, auto&) { v.edit_manifest([](Json& m) { m.erase("versions"); }); },
         [](VendorPeer&) { return fixed("Mojang's version list has no 1.8.9"); }},
        {"versions not an array", [](VendorPeer& v, auto&) { set_versions(v, Json::object()); },
         [](VendorPeer&) { return fixed("Mojang's version list has no 1.8.9"); }},
        {"versions empty", [](VendorPeer& v, auto&) { set_versions(v, Json::array()); },
         [](VendorPeer&) { return fixed("Mojang's version list has no 1.8.9"); }},
        {"no 1.8.9", [](VendorPeer& v, auto&) { set_versions(v, Json::parse(R"([{"id":"1.8.8","url":"x"},{"id":189}])")); },
         [](VendorPeer&) { return fixed("Mojang's version list has no 1.8.9"); }},
        {"url not text", [](VendorPeer& v, auto&) { set_versions(v, Json::parse(R"([{"id":"1.8.9","url":7}])")); },
         [](VendorPeer&) { return fixed("Mojang's version list is malformed"); }},
        {"the first 1.8.9 counts",
         [](VendorPeer& v, auto&) {
             set_versions(v, Json::array({{{"id", "1.8.9"}, {"url", v.url("/gone.json")}},
                                          {{"id", "1.8.9"}, {"url", version_url(v)}}}));
         },
         [](VendorPeer& v) { return "couldn't reach Mojang's servers for " + v.url("/gone.json") + " (http status: 404)"; }},
        {"version file 500", [](VendorPeer& v, auto&) { v.add_fault(VendorPeer::version_path, {.status = 500}); },
         [](VendorPeer& v) { return "couldn't reach Mojang's servers for " + version_url(v) + " (http status: 500)"; }},
        {"no downloads", [](VendorPeer& v, auto&) { v.edit_version([](Json& j) { j.erase("downloads"); }); },
         [](VendorPeer&) { return fixed("Mojang's version file has no url"); }},
        {"no client sha1", [](VendorPeer& v, auto&) { v.edit_version([](Json& j) { j["downloads"]["client"].erase("sha1"); }); },
         [](VendorPeer&) { return fixed("Mojang's version file has no sha1"); }},
        {"jar 404", [](VendorPeer& v, auto&) { v.add_fault(VendorPeer::jar_path, {}); },
         [](VendorPeer& v) { return "couldn't download " + jar_url(v) + " (http status: 404)"; }},
        {"jar cut off", [](VendorPeer& v, auto&) { v.add_fault(VendorPeer::jar_path, {.kind = VendorFault::Kind::cut_off}); },
         [](VendorPeer& v) { return "the download of " + jar_url(v) + " broke off ("; }, true},
        {"jar digest differs", [](VendorPeer& v, auto&) { v.add_fault(VendorPeer::jar_path, {.kind = VendorFault::Kind::wrong_bytes}); },
         [](VendorPeer& v) { return jar_url(v) + " didn't match Mojang's checksum"; }},
        {"jar digest in capitals",
         [](VendorPeer& v, auto&) {
             v.edit_version([](Json& j) {
                 auto& sha1 = j["downloads"]["client"]["sha1"];
                 std::string upper = sha1.get<std::string>();
                 for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 sha1 = upper;
             });
         },
         [](VendorPeer& v) { return jar_url(v) + " didn't match Mojang's checksum"; }},
        {"no asset index id", [](VendorPeer& v, auto&) { v.edit_version([](Json& j) { j["assetIndex"].erase("id"); }); },
         [](VendorPeer&) { return fixed("Mojang's version file has no id"); }},
        {"asset index 1.9", [](VendorPeer& v, auto&) { v.edit_version([](Json& j) { j["assetIndex"]["id"] = "1.9"; }); },
         [](VendorPeer&) { return fixed("Mojang's asset index is called 1.9, not 1.8; the launcher needs updating"); }},
        {"no asset index url", [](VendorPeer& v, auto&) { v.edit_version([](Json& j) { j["assetIndex"].erase("url"); }); },
         [](VendorPeer&) { return fixed("Mojang's version file has no url"); }},
        {"index cut off", [](VendorPeer& v, auto&) { v.add_fault(VendorPeer::index_path, {.kind = VendorFault::Kind::cut_off}); },
         [](VendorPeer& v) { return "the download of " + index_url(v) + " broke off ("; }, true},
        {"index not json", [&](VendorPeer& v, auto&) { v.serve_raw(VendorPeer::index_path, "{\n  \"objects\": {\n  oops"); },
         [](VendorPeer&) { return platform::parse_json("{\n  \"objects\": {\n  oops").error(); }},
        {"no objects", [](VendorPeer& v, auto&) { v.edit_index([](Json& j) { j.erase("objects"); }); },
         [](VendorPeer&) { return fixed("the asset list is malformed"); }},
        {"objects an array", [](VendorPeer& v, auto&) { v.edit_index([](Json& j) { j["objects"] = Json::array(); }); },
         [](VendorPeer&) { return fixed("the asset list is malformed"); }},
        {"object digest differs",
         [](VendorPeer& v, auto&) {
             const std::string hash = v.add_object("minecraft/a.ogg", noise(9000, 5));
             v.add_fault(VendorPeer::object_path(hash), {.kind = VendorFault::Kind::wrong_bytes});
         },
         [](VendorPeer& v) { return v.object_url(peers::sha1_hex(noise(9000, 5))) + " didn't match Mojang's checksum"; }},
        {"object cut off",
         [](VendorPeer& v, auto&) {
             const std::string hash = v.add_object("minecraft/a.ogg", noise(9000, 5));
             v.add_fault(VendorPeer::object_path(hash), {.kind = VendorFault::Kind::cut_off});
         },
         [](VendorPeer& v) { return "the download of " + v.object_url(peers::sha1_hex(noise(9000, 5))) + " broke off ("; },
         true},
        {"hash too short for a folder",
         [](VendorPeer& v, auto&) { v.add_index_member("x", Json{{"hash", "a"}, {"size", 1}}); },
         [](VendorPeer&) { return fixed("the asset list has an unusable hash (a)"); }},
        {"hash that climbs out",
         [](VendorPeer& v, auto&) { v.add_index_member("x", Json{{"hash", "../../../escape"}, {"size", 1}}); },
         [](VendorPeer&) { return fixed("the asset list has an unusable hash (../../../escape)"); }},
        {"jar destination is a folder",
         [](VendorPeer&, const fs::path& home) { fs::create_directories(home / "versions/1.8.9/1.8.9.jar/inside"); },
         [](VendorPeer&) { return fixed(test::system_text::folder_in_the_way()); }},
        {"temporary file cannot be made",
         [](VendorPeer&, const fs::path& home) { fs::create_directories(home / "versions/1.8.9/1.8.9.part"); },
         [](VendorPeer&) { return fixed(test::system_text::folder_in_the_way()); }},
        {"data folder is a file",
         [](VendorPeer&, const fs::path& home) { test::write_all(home, "not a folder"); },
         [](VendorPeer&) { return fixed(test::system_text::file_in_the_way()); }},
        {"marker cannot be written",
         [](VendorPeer&, const fs::path& home) { fs::create_directories(home / "assets/tolvan-built"); },
         [](VendorPeer&) { return fixed(test::system_text::folder_in_the_way()); }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path home = dir / "data";
        test::ScopedEnv env("TOLVAN_HOME", home.string());
        VendorPeer vendor;
        c.setup(vendor, home);
        services::BuildStatus status;
        auto result = services::build_game_files(status);
        ASSERT_FALSE(result) << c.what;
        const std::string expected = c.message(vendor);
        if (c.prefix) EXPECT_TRUE(result.error().starts_with(expected)) << c.what << ": " << result.error();
        else EXPECT_EQ(result.error(), expected) << c.what;
        EXPECT_FALSE(fs::is_regular_file(home / "assets" / "tolvan-built")) << c.what;
    }
    test_settings::reset();
}

TEST_F(GameFilesTest, AnIndexOtherThan18IsNeverFetched) {
    vendor.edit_version([](Json& j) { j["assetIndex"]["id"] = "1.9"; });
    ASSERT_FALSE(build());
    EXPECT_EQ(vendor.hits(VendorPeer::index_path), 0u);
}

TEST_F(GameFilesTest, AFailedDownloadRemovesItsTemporaryFileButAFailedRenameKeepsIt) {
    vendor.add_fault(VendorPeer::jar_path, VendorFault{.kind = VendorFault::Kind::wrong_bytes});
    ASSERT_FALSE(build());
    EXPECT_EQ(files_below(home), std::vector<std::string>{});

    vendor.clear_faults();
    fs::create_directories(services::client_jar_path() / "inside");
    ASSERT_FALSE(build());
    // Verified, then left under the temporary name: "1.8.9" with the extension "part".
    EXPECT_EQ(test::read_all(home / "versions/1.8.9/1.8.9.part"), vendor.body_of(VendorPeer::jar_path));
}

TEST_F(GameFilesTest, DownloadVerifiedSha1TakesTheRightTemporaryNames) {
    const std::string hash = std::string(40, 'e');
    // A folder in the way of the temporary file shows which name it has.
    for (const auto& [destination, temp] : std::vector<std::pair<std::string, std::string>>{
             {"objects/" + hash, "objects/" + hash + ".part"},
             {"indexes/1.8.json", "indexes/1.8.part"},
             {"versions/1.8.9/1.8.9.jar", "versions/1.8.9/1.8.9.part"}}) {
        fs::create_directories(home / temp);
        auto result = services::download_verified_sha1(vendor.url(VendorPeer::jar_path), home / destination,
                                                       peers::sha1_hex(vendor.body_of(VendorPeer::jar_path)), 0);
        ASSERT_FALSE(result) << destination;
        EXPECT_EQ(result.error(), test::system_text::folder_in_the_way()) << destination;
    }
}
