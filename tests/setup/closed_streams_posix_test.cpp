#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "peers/vendor.hpp"
#include "setup/sandbox.hpp"
#include "support/closed_stream.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using peers::VendorPeer;
using test::lines_of;
using test::read_all;
namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Every regular file below `root`, relative to it.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) out.insert(fs::relative(entry.path(), root).generic_string());
    return out;
}

}  // namespace

TEST(ClosedStreams, ABuildStartedWithAStandardStreamClosedWritesEveryFileWholeAndPrintsOnlyWhereItShould) {
    VendorPeer vendor;
    std::set<std::string> expected = {"assets/indexes/1.8.json", "assets/tolvan-built", "launcher/ascii.png",
                                      "versions/1.8.9/1.8.9.jar"};
    for (int i = 0; i < 60; ++i) {
        const std::string hash = vendor.add_object(fmt::format("minecraft/sounds/{}.ogg", i), fmt::format("sound {}", i));
        expected.insert("assets/objects/" + hash.substr(0, 2) + "/" + hash);
    }
    // While the program waits for its first answer, what its three standard descriptors name:
    // anything but the null device where one was closed is a file of its own that the console's
    // lines would go into.
    std::atomic<int> child{0};
    std::mutex mutex;
    std::array<std::string, 3> seen;
    vendor.on_request(VendorPeer::manifest_path, [&] {
        for (int i = 0; i < 3000 && child == 0; ++i) std::this_thread::sleep_for(10ms);
        std::lock_guard lock(mutex);
        for (int fd = 0; fd < 3; ++fd) seen[static_cast<std::size_t>(fd)] = test::descriptor_target(child, fd);
    });

    for (int closed = 0; closed < 3; ++closed) {
        SCOPED_TRACE(fmt::format("descriptor {} closed", closed));
        test::Sandbox box;
        for (const char* name : {"metadata_host", "asset_base"}) box.setting(name, test_settings::get(name));
        const fs::path out = box.root() / "out.txt", err = box.root() / "err.txt";
        seen = {};
        child = 0;
        int status = -1;
        {
            const auto applied = box.apply();
            auto started = test::start_with_closed_stream(TOLVAN_TEST_LAUNCHER, {"--build"}, box.root(), closed, out, err);
            ASSERT_TRUE(started) << started.error();
            child = *started;
            status = test::wait_for_child(*started);
        }
        EXPECT_EQ(status, 0);
        {
            std::lock_guard lock(mutex);
            const std::array<std::string, 3> streams = {"/dev/null", closed == 1 ? "/dev/null" : out.string(),
                                                        closed == 2 ? "/dev/null" : err.string()};
            EXPECT_EQ(seen, streams);
        }

        // Every file whole, by the vendor's digests, and nothing else left beside them.
        const fs::path home = box.home();
        EXPECT_EQ(files_below(home), expected);
        for (const std::string& file : expected) {
            if (!file.starts_with("assets/objects/")) continue;
            EXPECT_EQ(peers::sha1_hex(read_all(home / file)), fs::path(file).filename().string()) << file;
        }
        EXPECT_EQ(read_all(home / "versions/1.8.9/1.8.9.jar"), vendor.body_of(VendorPeer::jar_path));
        EXPECT_EQ(read_all(home / "assets/indexes/1.8.json"), vendor.body_of(VendorPeer::index_path));
        EXPECT_EQ(read_all(home / "assets/tolvan-built"), "1.8");

        // The console's lines went to standard output when it was there, and nowhere else.
        if (closed != 2) {
            EXPECT_EQ(read_all(err), "");
        }
        if (closed == 1) continue;
        const auto printed = lines_of(read_all(out));
        ASSERT_GE(printed.size(), 2u) << read_all(out);
        EXPECT_EQ(printed.back(), "built");
        for (std::size_t i = 0; i + 1 < printed.size(); ++i)
            EXPECT_TRUE(printed[i].empty() || printed[i].starts_with("Building: ")) << printed[i];
    }
}
