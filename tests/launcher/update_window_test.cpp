/*
 * Tests the launcher's update window at three levels: the formatting helpers it uses for its rows,
 * the window's layout and text, and its download and self-replacement behaviour. The UpdateWindow
 * fixture builds a headless app with assets and opens the window for a given release.
 * UpdateDownload adds a local release server and collects each distinct status until the window
 * stops being busy. UpdateReplacement runs the whole flow in a separate host program, passing the
 * release through environment variables and reading what it prints. Each download runs on the
 * app's executor and reports back through the window's Update state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "launcher/kit.hpp"
#include "launcher/update_window.hpp"
#include "peers/release_server.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace tolvan::launcher;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The last field, the release time, is left at 0, and a component without a size gets 0, which the
// window treats as an unknown size.
services::ReleaseEntry entry_of(const peers::ManifestComponent& c) {
    return {c.version, c.file, c.sha256, c.notes, c.size.value_or(0), 0};
}

// Every text run of the tree, in drawing order.
void collect_texts(const ui::Element& e, std::vector<std::string>& out) {
    // Depth first with a node's own text before its children's, so the order matches the indexes
    // the tests use (9 for the notes, 10 for the status).
    if (e.kind() == ui::Element::Kind::Text) out.push_back(e.text());
    for (const ui::Element& child : e.children()) collect_texts(child, out);
}

std::vector<std::string> texts_of(const ui::Window& w) {
    std::vector<std::string> out;
    collect_texts(*w.tree(), out);
    return out;
}

class UpdateWindow : public ::testing::Test {
protected:
    // Each test gets a fresh app whose asset source is set before any window opens, so the window
    // can load its icon.
    std::unique_ptr<ui::App> app = [] {
        auto app = ui::App::create_headless();
        app->set_asset_source(asset_source());
        return app;
    }();

    ui::Window& open(const services::ReleaseEntry& release) {
        open_update_window(*app, release);
        app->run_until_idle();
        // Running until idle first lets the window finish opening; the newest window is taken to
        // be the last in windows().
        return *app->window(app->windows().back().id());
    }

    static const Update& state(const ui::Window& w) {
        // Assumes the root view's entity is an Entity<Update>; this is how the tests read status
        // and busy without going through drawn text.
        return std::dynamic_pointer_cast<ui::Entity<Update>>(w.root_view().entity())->value;
    }
};

// A release server whose launcher file a test can break, and a data folder for the download.
class UpdateDownload : public UpdateWindow {
protected:
    peers::ReleaseServer server;
    peers::ReleaseClient client{server};
    const std::string bytes = std::string(300'000, 'x');
    services::ReleaseEntry release = entry_of(server.publish_release("0.2.0", "files/launcher-0.2.0.exe", bytes));

    // A digest no download can match, so a test in this process never replaces its own program.
    services::ReleaseEntry unmatchable(services::ReleaseEntry e) {
        e.sha256 = std::string(64, '0');
        return e;
    }

    // Runs until the window is no longer busy, keeping every status line it showed meanwhile.
    std::vector<std::string> statuses_until_done(const ui::Window& w) {
        std::vector<std::string> seen;
        EXPECT_TRUE(app->run_until(
            [&] {
                const Update& u = state(w);
                // Only changes are kept, so repeated polls of "Downloading... 0%" add one entry;
                // the predicate ends the run once busy turns false.
                if (seen.empty() || seen.back() != u.status) seen.push_back(u.status);
                return !u.busy;
            },
            30s));
        return seen;
    }
};

constexpr const char* checksum_message = "the download didn't match the published checksum, so it was thrown away";

}  // namespace

TEST(UpdateRows, ShowTheReleaseAsTheWindowWordsIt) {
    struct Case {
        std::uint64_t published;
        const char* date;
    };
    // The two leap-day cases are the first and last second of one day, 86,399 seconds apart, and
    // the last case checks that a five-digit year is printed whole.
    for (const Case& c : {Case{0, "1970-01-01"}, Case{1'700'000'000, "2023-11-14"}, Case{1'762'646'400, "2025-11-09"},
                          Case{951'782'400, "2000-02-29"}, Case{951'868'799, "2000-02-29"},
                          Case{253'402'300'800, "10000-01-01"}})
        EXPECT_EQ(released_date_text(c.published), c.date) << c.published;

    struct Name {
        const char* file;
        const char* shown;
    };
    // Directories and every "-windows-x86_64" tag are dropped, so
    // "a/b/c-windows-x86_64-windows-x86_64.exe" gives "c.exe"; a directory named like the tag goes
    // with the path, and a path ending in '/' leaves nothing.
    for (const Name& n : {Name{"files/app-0.2.0-windows-x86_64.exe", "app-0.2.0.exe"},
                          Name{"app-0.2.0-windows-x86_64.exe", "app-0.2.0.exe"},
                          Name{"a/b/c-windows-x86_64-windows-x86_64.exe", "c.exe"},
                          Name{"windows-x86_64/plain.exe", "plain.exe"}, Name{"dir/", ""}})
        EXPECT_EQ(release_file_name(n.file), n.shown) << n.file;

    // Megabytes here are 1,000,000 bytes with one decimal: 12,345,678 gives 12.3, and 999,999,999
    // rounds up to 1000.0 rather than moving to a larger unit.
    EXPECT_EQ(size_text(12'345'678), "12.3 MB");
    EXPECT_EQ(size_text(12'300'000), "12.3 MB");
    EXPECT_EQ(size_text(0), "0.0 MB");
    EXPECT_EQ(size_text(999'999'999), "1000.0 MB");

    // A zero total gives 0 instead of dividing, and 999 of 1000 gives 99, so the percentage is
    // truncated, not rounded.
    EXPECT_EQ(download_percent(5, 0), 0u);
    EXPECT_EQ(download_percent(999, 1000), 99u);
    EXPECT_EQ(download_percent(1500, 1000), 150u);  // a longer body than published is not capped here
}

TEST_F(UpdateWindow, OpensSmallAndFixedWithTheReleaseLaidOut) {
    services::ReleaseEntry release{"0.2.0", "files/launcher/tolvan-launcher-0.2.0-windows-x86_64.exe",
                                   std::string(64, '0'), "Faster start.", 12'345'678, 1'700'000'000};
    ui::Window& w = open(release);
    EXPECT_EQ(w.options().title, "Tolvan Launcher Update");
    EXPECT_EQ(w.options().app_id, "tolvan-launcher");
    EXPECT_EQ(w.options().size, (ui::Size{312, 197}));
    EXPECT_TRUE(w.options().centered);
    EXPECT_FALSE(w.options().resizable);
    EXPECT_FALSE(w.options().minimizable);
    EXPECT_TRUE(w.has_icon());

    EXPECT_EQ(texts_of(w), (std::vector<std::string>{"Launcher update available", "Update Version", "0.1.2 -> 0.2.0",
                                                      "Released", "2023-11-14", "File name",
                                                      "tolvan-launcher-0.2.0.exe", "Size", "12.3 MB", "Faster start.",
                                                      "Ready", "Confirm"}));
    // The pixel at (240, 170) lies inside these Confirm bounds, so the tests read Confirm's fill
    // colour there to tell enabled from disabled.
    EXPECT_EQ(w.bounds_of("confirm"), (ui::Bounds{233, 169, 69, 23}));
    EXPECT_EQ(w.pixel(150, 3), ui::rgb(0x1D1A18));
    EXPECT_EQ(w.pixel(5, 140), ui::rgb(0x3A332E));    // the notes box's border
    EXPECT_EQ(w.pixel(305, 140), ui::rgb(0x3A332E));
    EXPECT_EQ(w.pixel(240, 170), ui::rgb(ACCENT[4]));  // Confirm is enabled
}

TEST_F(UpdateWindow, EmptyNotesSayThereAreNone) {
    ui::Window& w = open({"0.2.0", "x.exe", std::string(64, '0'), "", 0, 0});
    // Index 9 is the notes slot in the drawn order shown in the previous test.
    EXPECT_EQ(texts_of(w).at(9), "No release notes.");
}

TEST_F(UpdateDownload, AFailedDownloadShowsItsMessageAndOffersConfirmAgain) {
    // With the file missing, the status names the server's base URL rather than a generic error.
    server.fail(release.file, peers::Fault::missing);
    ui::Window& w = open(unmatchable(release));
    ASSERT_TRUE(w.click("confirm"));
    statuses_until_done(w);
    EXPECT_EQ(state(w).status, "the file is not on " + server.base_url());
    // After a further event and an idle run, the drawn status line must match the state, and
    // Confirm must be back in its enabled colour.
    w.pointer_moved({5, 5});
    app->run_until_idle();
    EXPECT_EQ(texts_of(w).at(10), state(w).status);
    EXPECT_EQ(w.pixel(240, 170), ui::rgb(ACCENT[4]));
    EXPECT_FALSE(app->quitting());

    // A whole body that fails its check leaves its count behind; the next try counts afresh.
    server.fail(release.file, peers::Fault::none);
    ASSERT_TRUE(w.click("confirm"));
    EXPECT_EQ(statuses_until_done(w).back(), checksum_message);
    // The slow body starts again at "Downloading... 0%", showing the byte count was reset; three
    // requests means one per Confirm.
    server.fail(release.file, peers::Fault::slow);
    ASSERT_TRUE(w.click("confirm"));
    const auto seen = statuses_until_done(w);
    EXPECT_EQ(seen.front(), "Downloading... 0%");
    EXPECT_EQ(seen.back(), checksum_message);
    EXPECT_EQ(server.request_count(release.file), 3u);
    EXPECT_FALSE(app->quitting());
}

TEST_F(UpdateDownload, WhileItRunsThePercentageShowsAndASecondConfirmDoesNothing) {
    server.fail(release.file, peers::Fault::slow);
    ui::Window& w = open(unmatchable(release));
    ASSERT_TRUE(w.click("confirm"));
    app->run_until_idle();
    EXPECT_TRUE(state(w).busy);
    EXPECT_TRUE(std::regex_match(state(w).status, std::regex(R"(Downloading\.\.\. \d+%)"))) << state(w).status;
    EXPECT_EQ(w.pixel(240, 170), ui::rgb(DISABLED[4]));
    // Clicks while busy start nothing: the request count stays at 1.
    ASSERT_TRUE(w.click("confirm"));
    ASSERT_TRUE(w.click("confirm"));

    const auto seen = statuses_until_done(w);
    EXPECT_EQ(seen.back(), checksum_message);
    std::set<int> percents;
    // Every status before the final checksum message must be a percentage.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(seen[i], m, std::regex(R"(Downloading\.\.\. (\d+)%)"))) << seen[i];
        percents.insert(std::stoi(m[1]));
    }
    EXPECT_GE(percents.size(), 2u) << "the percentage moves on as the body comes in";
    EXPECT_EQ(server.request_count(release.file), 1u);
}

TEST_F(UpdateDownload, WithoutAPublishedSizeThePercentageStaysAtZero) {
    server.fail(release.file, peers::Fault::slow);
    services::ReleaseEntry unsized = unmatchable(release);
    unsized.size = 0;
    ui::Window& w = open(unsized);
    ASSERT_TRUE(w.click("confirm"));
    const auto seen = statuses_until_done(w);
    // With size 0, download_percent always returns 0, so only the first percentage and the
    // checksum message appear.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "Downloading... 0%");
    EXPECT_EQ(seen[1], checksum_message);
}

TEST_F(UpdateDownload, ClosingTheWindowLetsTheDownloadEndQuietly) {
    server.fail(release.file, peers::Fault::slow);
    ui::Window& w = open(unmatchable(release));
    ASSERT_TRUE(w.click("confirm"));
    // The window closes while the download is still running; the task then has to end on its own
    // without quitting the app.
    w.request_close();
    app->run_until_idle();
    EXPECT_TRUE(app->windows().empty());
    EXPECT_TRUE(app->run_until([&] { return app->executor().live_tasks() == 0; }, 30s));
    EXPECT_EQ(server.request_count(release.file), 1u);
    EXPECT_FALSE(app->quitting());
}

fs::path test_program(const std::string& name) {
    // The build supplies the folder and executable suffix of the helper programs.
    return fs::path(TOLVAN_TEST_PROGRAM_DIR) / (name + TOLVAN_TEST_PROGRAM_SUFFIX);
}

// The window's success ends in replacing the running program, so a copy of a small host program
// plays the launcher, in a folder of its own; the release it installs is a program that only
// records how it was started.
class UpdateReplacement : public ::testing::Test {
protected:
    peers::ReleaseServer server;
    test::TempDir dir;
    // SetUp copies the host program here, so the replacement writes into the test's own folder.
    const fs::path exe = dir / "install" / "tolvan-launcher.exe";
    const std::string new_launcher = test::read_all(test_program("start_recorder"));
    const services::ReleaseEntry release =
        entry_of(server.publish_release("0.2.0", "files/tolvan-launcher-0.2.0-windows-x86_64.exe", new_launcher));

    void SetUp() override {
        fs::create_directories(dir / "install");
        fs::create_directories(dir / "home");
        fs::copy_file(test_program("update_window_host"), exe);
    }

    std::string run_host(const std::vector<std::string>& args, bool close_window) {
        platform::SpawnOptions options;
        options.pipe_output = true;
        options.null_input = true;
        // The release is handed to the host field by field, and TV_UPDATE_CLOSE asks it to close
        // the window before the download finishes; the home folder is where the new launcher
        // writes started.txt.
        options.env = {{"TOLVAN_HOME", (dir / "home").string()},
                       {"TOLVAN_RELEASE_URL", server.base_url()},
                       {"TV_UPDATE_VERSION", release.version},
                       {"TV_UPDATE_FILE", release.file},
                       {"TV_UPDATE_SHA256", release.sha256},
                       {"TV_UPDATE_SIZE", std::to_string(release.size)},
                       {"TV_UPDATE_CLOSE", close_window ? "1" : "0"}};
        auto child = platform::spawn(exe, {args.begin(), args.end()}, options);
        if (!child) {
            ADD_FAILURE() << child.error();
            return {};
        }
        auto out = platform::capture_output(*child);
        // The host must exit with 0; its error output is shown if it does not.
        EXPECT_EQ(child->wait(), 0) << out.err;
        return out.out;
    }

    // The new launcher's record of its arguments, once it has written it.
    std::string started_with() {
        const fs::path record = dir / "home" / "started.txt";
        // A program start costs about a second under an emulator.
        for (int i = 0; i < 400 && !fs::exists(record); ++i) std::this_thread::sleep_for(25ms);
        return fs::exists(record) ? test::read_all(record) : "(not started)";
    }
};

TEST_F(UpdateReplacement, ConfirmPutsTheNewLauncherInPlaceStartsItWithOurArgumentsAndQuits) {
    // The status is the last percentage the window caught before the download ended.
    const std::string out = run_host({"--portable", "two words", ""}, false);
    // The host prints the last status it saw, then "quit" once the window asks the app to quit.
    EXPECT_TRUE(std::regex_match(out, std::regex("status: Downloading\\.\\.\\. \\d+%\nquit\n"))) << out;
    // An argument with a space and an empty argument both reach the new launcher unchanged, one
    // per line.
    EXPECT_EQ(started_with(), "--portable\ntwo words\n\n");
    EXPECT_EQ(test::read_all(exe), new_launcher);
    // The replaced program is kept beside the new one as tolvan-launcher.old.
    EXPECT_TRUE(fs::exists(dir / "install" / "tolvan-launcher.old"));
}

TEST_F(UpdateReplacement, AfterTheWindowHasClosedTheNewLauncherStillStartsButNothingQuits) {
    // With the window already closed, the status is empty and the host stays running, yet the new
    // launcher is still installed and started.
    EXPECT_EQ(run_host({"--screen", "update"}, true), "status: \nrunning\n");
    EXPECT_EQ(started_with(), "--screen\nupdate\n");
    EXPECT_EQ(test::read_all(exe), new_launcher);
}
