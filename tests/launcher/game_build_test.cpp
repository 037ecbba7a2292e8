/*
 * Tests the play button in the two stages it can chain: downloading a game release from a fake
 * release server, then building the game files from a fake vendor peer. The fixture points the
 * release_server setting at its server and turns manifest components into release entries. It can
 * show a signed-in Launcher that offers a release or one that needs a build. Each test clicks
 * "play" and polls the view's play state until busy clears, noting every distinct status line. It
 * then checks the log lines by tag, the button label and kind, the installed files and the server
 * request counts. The tests cover ordering, progress text, failures with retry, clicks while busy
 * and reloading the name-tag font after a build.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <set>

#include "launcher/game_build.hpp"
#include "launcher/play_state.hpp"
#include "launcher/player_panel.hpp"
#include "launcher_fixture.hpp"
#include "peers/release_server.hpp"
#include "peers/textures.hpp"
#include "peers/vendor.hpp"
#include "support/windows_build.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using launcher::Launcher;
using launcher::PlayButtonKind;
using Lines = std::vector<std::string>;

namespace {

class GameBuild : public test::LauncherTest {
protected:
    // Set in the constructor, before any test body shows a Launcher, so every download goes to
    // this server.
    GameBuild() { test_settings::set("release_server", server.base_url()); }

    static services::ReleaseEntry entry_of(const peers::ManifestComponent& c) {
        services::ReleaseEntry e;
        e.version = c.version;
        e.file = c.file;
        e.sha256 = c.sha256;
        // A missing size becomes 0; the progress test relies on this for its "of 0.0 MB" figure.
        e.size = c.size.value_or(0);
        return e;
    }

    // Signed in, with the release offered as the update check would leave it.
    ui::View<Launcher> offering(const services::ReleaseEntry& entry) {
        Launcher l = signed_in();
        l.play.offered_game = entry;
        // The play label, kind and status are derived from the offered release here, before the
        // view is shown.
        launcher::refresh_play_state(l, false);
        return show(std::move(l));
    }

    ui::View<Launcher> needing_a_build() {
        install_game("1.0");
        Launcher l = signed_in();
        launcher::refresh_play_state(l, false);
        // Release 1.0 is installed but the game files are not marked as built, so the rule picks a
        // build.
        EXPECT_EQ(l.play.kind, PlayButtonKind::build);
        return show(std::move(l));
    }

    // Runs until the action has reported, noting every status line seen on the way.
    std::vector<std::string> run_to_the_end(const ui::View<Launcher>& view) {
        std::vector<std::string> statuses;
        // A status is recorded only when it differs from the last one kept, so repeated polls add
        // no duplicates. The wait ends when busy clears or after 30 seconds.
        const bool ended = wait_for([&] {
            const std::string& status = view.read().play.status;
            if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
            return !view.read().play.busy;
        }, 30s);
        EXPECT_TRUE(ended);
        return statuses;
    }

    static Lines logged(const Launcher& l, const std::string& tag) {
        Lines out;
        for (const std::string& m : messages(l))
            if (m.starts_with("[" + tag + "] ")) out.push_back(m.substr(tag.size() + 3));
        return out;
    }

    peers::ReleaseServer server;
};

}  // namespace

TEST_F(GameBuild, ADownloadGoesStraightOnToTheBuildAndEndsReadyToPlay) {
    peers::VendorPeer vendor;
    std::string last;
    for (int i = 0; i < 12; ++i) last = vendor.add_object(fmt::format("sounds/{}.ogg", i), fmt::format("object {}", i));
    // The asset counter rests a while before the last object.
    vendor.add_fault(peers::VendorPeer::object_path(last), {peers::VendorFault::Kind::delay, 200, 300ms, 1});
    // The asset list is held back until its step has been seen, so one step text is sure to be
    // logged between the first line and the last whatever the machine's pace.
    std::atomic<bool> listed{false};
    vendor.on_request(peers::VendorPeer::index_path, [&] {
        while (!listed) std::this_thread::sleep_for(1ms);
    });
    const std::string path = "files/game/tolvan-1.1.exe";
    const auto release = entry_of(server.publish_release("1.1", path, std::string(300'000, 'g')));
    // The file is held back until the first progress has been seen.
    std::atomic<bool> go{false};
    // Holds the game file's download until the test sets go, so the 0% progress can be read first.
    server.on_request(path, [&] {
        while (!go) std::this_thread::sleep_for(1ms);
    });
    // The destructors set both flags even if an ASSERT leaves the test early, so the blocked
    // handlers always return. These are declared after vendor and server, so they are destroyed
    // first, before the peers shut down.
    struct Release {
        std::atomic<bool>& go;
        ~Release() { go = true; }
    } release_on_exit{go}, release_list_on_exit{listed};
    auto view = offering(release);
    EXPECT_EQ(view.read().play.label, "Download Tolvan 1.1");
    ASSERT_TRUE(window().click("play"));
    EXPECT_EQ(view.read().play.label, "Downloading...");
    // Right after the click the status still shows the text set before it; the first progress line
    // arrives with the task.
    EXPECT_EQ(view.read().play.status, "Ready to download & play Tolvan");  // the first progress comes with the task
    app->run_until_idle();
    // 300,000 bytes show as 0.3 MB, and none has arrived yet because the server is holding the
    // file.
    EXPECT_EQ(view.read().play.status, "Downloading Tolvan 1.1: 0% (0.0 of 0.3 MB)");
    go = true;

    ASSERT_TRUE(wait_for([&] { return view.read().play.label == "Building..."; }));
    EXPECT_TRUE(view.read().play.busy);
    // The offer is cleared once the download has finished and the build takes over.
    EXPECT_FALSE(view.read().play.offered_game);
    ASSERT_TRUE(wait_for([&] { return view.read().play.status == "Building: downloading the asset list"; }));
    // Released only after the step text was seen on the status line, so that step is sure to reach
    // the build log.
    listed = true;
    const std::vector<std::string> statuses = run_to_the_end(view);
    EXPECT_EQ(test::read_all(services::game_exe_path("1.1")), std::string(300'000, 'g'));
    EXPECT_EQ(logged(view.read(), "updates"),
              (Lines{"Downloading Tolvan 1.1 (0.3 MB)",
                     "Tolvan 1.1 installed in " + services::game_exe_path("1.1").string()}));
    const Lines build = logged(view.read(), "build");
    ASSERT_GE(build.size(), 3u);
    EXPECT_TRUE(std::ranges::count(build, "Building: downloading the asset list"));
    EXPECT_EQ(build.front(), "Building Minecraft 1.8.9's files into " + home().string());
    EXPECT_EQ(build.back(), "Minecraft 1.8.9's files are ready");
    // Every step text is logged once; the asset counters only ever reach the status line.
    EXPECT_EQ(std::set<std::string>(build.begin(), build.end()).size(), build.size());
    // Counter texts must never reach the log, but at least one must have shown on the status line.
    for (const std::string& line : build) EXPECT_FALSE(line.starts_with("Building: assets")) << line;
    EXPECT_TRUE(std::ranges::any_of(statuses, [](auto& s) { return s.starts_with("Building: assets"); }));
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::play);
    EXPECT_EQ(view.read().play.label, "Play");
    EXPECT_EQ(view.read().play.status, "Tolvan 1.1 is ready");
    // The new jar brings the font: the name tag is drawn again with it.
    EXPECT_FALSE(view.read().preview.font_tried);
    EXPECT_FALSE(view.read().preview.name_tag_key.name);
}

TEST_F(GameBuild, ADataFolderWhoseNameIsNotTextIsShownAsText) {
    // Skipped on Windows, where no environment value can be text that is not UTF-8.
    if (test::windows_build()) GTEST_SKIP() << "on Windows no environment value can be text that is not UTF-8";
    // The data folder's name has a byte that is not text. Files are written under the real bytes,
    // while the log shows a text form of the name.
    test::ScopedEnv home_env("TOLVAN_HOME", (dir / "data-\xff").string());
    peers::VendorPeer vendor;
    vendor.add_object("sounds/a.ogg", "object a");
    const auto release = entry_of(server.publish_release("1.1", "files/game/tolvan-1.1.exe", "new game"));
    auto view = offering(release);
    ASSERT_TRUE(window().click("play"));
    run_to_the_end(view);
    EXPECT_EQ(view.read().play.status, "Tolvan 1.1 is ready");
    EXPECT_EQ(test::read_all(dir / "data-\xff" / "versions" / "1.1" / "tolvan.exe"), "new game");
    // The text form of the odd name that the log lines must use.
    const std::filesystem::path shown = dir / "data-\xef\xbf\xbd";
    EXPECT_EQ(logged(view.read(), "updates").back(),
              "Tolvan 1.1 installed in " + (shown / "versions" / "1.1" / "tolvan.exe").string());
    EXPECT_EQ(logged(view.read(), "build").front(), "Building Minecraft 1.8.9's files into " + shown.string());
}

TEST_F(GameBuild, ADownloadWhenTheFilesAreBuiltEndsReadyToPlayTheNewVersion) {
    // With the game files already built, the download alone ends the action and no build lines
    // appear.
    mark_game_files_built();
    install_game("1.0");
    const auto release = entry_of(server.publish_release("1.1", "files/game/tolvan-1.1.exe", "new game"));
    auto view = offering(release);
    EXPECT_EQ(view.read().play.status, "Tolvan 1.1 is available");
    ASSERT_TRUE(window().click("play"));
    run_to_the_end(view);
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::play);
    EXPECT_EQ(view.read().play.status, "Tolvan 1.1 is ready");
    EXPECT_TRUE(logged(view.read(), "build").empty());
}

TEST_F(GameBuild, WithoutASizeInTheManifestTheProgressShowsZeroPercentOfNothing) {
    mark_game_files_built();  // the download ends the action
    // Slowed transfer pauses let several progress lines be seen before the download ends.
    server.set_slow_pause(20ms);
    auto published = server.publish_generated("1.1", "files/game/tolvan-1.1.exe", 200'000);
    // Without a size, entry_of sets the entry's size to 0.
    published.size.reset();
    server.fail("files/game/tolvan-1.1.exe", peers::Fault::slow);
    auto view = offering(entry_of(published));
    ASSERT_TRUE(window().click("play"));
    const std::vector<std::string> statuses = run_to_the_end(view);
    EXPECT_EQ(logged(view.read(), "updates").front(), "Downloading Tolvan 1.1 (0.0 MB)");
    // The percentage stays at 0 and the total at 0.0 MB; only the done figure, captured here, may
    // change.
    const std::regex form(R"(Downloading Tolvan 1\.1: 0% \(([0-9]+\.[0-9]) of 0\.0 MB\))");
    std::set<std::string> done;
    for (const std::string& s : statuses) {
        std::smatch m;
        if (s.starts_with("Downloading")) {
            ASSERT_TRUE(std::regex_match(s, m, form)) << s;
            done.insert(m[1]);
        }
    }
    EXPECT_GE(done.size(), 2u);  // the done figure grew
}

TEST_F(GameBuild, AFailedDownloadOffersTheSameReleaseAgain) {
    mark_game_files_built();  // the download ends the action
    const auto release = entry_of(server.publish_release("1.1", "files/game/tolvan-1.1.exe", "new game"));
    // The altered fault makes this download fail.
    server.fail("files/game/tolvan-1.1.exe", peers::Fault::altered);
    auto view = offering(release);
    ASSERT_TRUE(window().click("play"));
    run_to_the_end(view);
    const Lines errors = logged(view.read(), "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Downloading Tolvan 1.1 failed: ")) << errors[0];
    EXPECT_EQ(view.read().play.status, "Downloading failed (see the Tolvan Log)");
    EXPECT_EQ(view.read().play.label, "Retry download of 1.1");
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::download);
    // The failed release stays offered, so the retry downloads the same entry.
    EXPECT_EQ(view.read().play.offered_game, release);

    server.fail("files/game/tolvan-1.1.exe", peers::Fault::none);
    ASSERT_TRUE(window().click("play"));
    run_to_the_end(view);
    // Two requests: one for the failed try and one for the retry after the fault was cleared.
    EXPECT_EQ(server.request_count("files/game/tolvan-1.1.exe"), 2u);
    EXPECT_EQ(test::read_all(services::game_exe_path("1.1")), "new game");
}

TEST_F(GameBuild, ClicksDuringADownloadChangeNothing) {
    mark_game_files_built();  // the download ends the action
    server.set_slow_pause(20ms);
    const auto release = entry_of(server.publish_generated("1.1", "files/game/tolvan-1.1.exe", 100'000));
    server.fail("files/game/tolvan-1.1.exe", peers::Fault::slow);
    auto view = offering(release);
    ASSERT_TRUE(window().click("play"));
    // Letting the first progress land puts the action in its busy state before the second click
    // and the direct start_build call.
    app->run_until_idle();
    ASSERT_TRUE(window().click("play"));
    view.update([](Launcher& l, ui::Context& cx) { launcher::start_build(l, cx); });
    run_to_the_end(view);
    EXPECT_EQ(server.request_count("files/game/tolvan-1.1.exe"), 1u);
    // Two update lines, the download start and the install, prove only one download ran.
    EXPECT_EQ(logged(view.read(), "updates").size(), 2u);
}

TEST_F(GameBuild, AFailedBuildOffersToBuildAgain) {
    peers::VendorPeer vendor;
    // The manifest answers with status 500; the later retry in this test still succeeds.
    vendor.add_fault(peers::VendorPeer::manifest_path, {peers::VendorFault::Kind::status, 500, {}, 1});
    auto view = needing_a_build();
    ASSERT_TRUE(window().click("play"));
    EXPECT_EQ(view.read().play.label, "Building...");
    // The click sets the label and status at once, before any work runs.
    EXPECT_EQ(view.read().play.status, "Building: starting");
    run_to_the_end(view);
    const Lines errors = logged(view.read(), "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("Building failed: ")) << errors[0];
    EXPECT_EQ(view.read().play.label, "Retry build");
    EXPECT_EQ(view.read().play.status, "Building failed (see the Tolvan Log)");
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::build);

    ASSERT_TRUE(window().click("play"));
    ASSERT_TRUE(window().click("play"));  // busy: ignored
    run_to_the_end(view);
    EXPECT_EQ(view.read().play.status, "Tolvan 1.0 is ready");
    // The build start line appears once for each attempt.
    EXPECT_EQ(std::ranges::count(logged(view.read(), "build"), "Building Minecraft 1.8.9's files into " + home().string()),
              2);
}

TEST_F(GameBuild, AFailedBuildSetsTheBuildKindWhateverTheRuleWouldSay) {
    auto view = show(signed_in());
    view.update([](Launcher& l, ui::Context& cx) {
        l.play.busy = true;
        // No game is installed here, yet the kind becomes build, busy clears and the error is
        // logged with the "Building failed: " prefix.
        launcher::on_build_done(l, cx, std::unexpected("it broke"));
    });
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::build);
    EXPECT_FALSE(view.read().play.busy);
    EXPECT_EQ(logged(view.read(), "error"), Lines{"Building failed: it broke"});
}

TEST_F(GameBuild, BuildProgressLogsEachNewStepOnceAndShowsTheCountersOnly) {
    auto view = show(signed_in());
    const auto frames = window().frames_drawn();
    // Of these texts only the two new step texts are logged. The empty text and the repeat change
    // nothing, and the counters only reach the status line.
    for (const char* text : {"", "Building: version list", "Building: version list", "Building: assets 1 of 2",
                             "Building: assets 2 of 2", "Building: marker"}) {
        view.update([&](Launcher& l, ui::Context& cx) { launcher::on_build_progress(l, cx, text); });
        app->run_until_idle();
    }
    EXPECT_EQ(logged(view.read(), "build"), (Lines{"Building: version list", "Building: marker"}));
    EXPECT_EQ(view.read().play.status, "Building: marker");
    // Four texts change the status: the first step, the two counters and the marker, so four
    // redraws.
    EXPECT_EQ(window().frames_drawn(), frames + 4);  // a redraw for each change only
}

TEST_F(GameBuild, KindZeroDoesNothing) {
    auto view = show(signed_in());
    // Signed in with no game, the play button's kind does nothing when clicked: no busy state and
    // no log line.
    ASSERT_TRUE(window().click("play"));
    app->run_until_idle();
    EXPECT_FALSE(view.read().play.busy);
    EXPECT_TRUE(view.read().log.lines.empty());
}

TEST_F(GameBuild, AfterABuildTheNameTagIsDrawnInTheGamesFontWithoutARestart) {
    peers::VendorPeer vendor;  // its jar carries the font sheet
    // The jar left by an earlier try holds no font: it was tried once, and the name shows as a label.
    std::filesystem::create_directories(services::client_jar_path().parent_path());
    // The jar left here is not a real jar, so the first attempt to load the font fails.
    test::write_all(services::client_jar_path(), "not a jar");
    install_game("1.0");
    Launcher l = signed_in(test::account_named("Alex"));
    l.preview.player_view = render::build_player_model({peers::face_coloured_skin(64, 64), std::nullopt, false});
    launcher::refresh_play_state(l, false);
    ASSERT_EQ(l.play.kind, PlayButtonKind::build) << l.play.status;
    auto view = show(std::move(l));
    // The tick task gets only a weak handle to the view, so it does not keep the view alive.
    app->spawn(launcher::skin_view_tick_task(window().handle(), view.downgrade()));
    ASSERT_TRUE(wait_for([&] { return view.read().preview.font_tried && view.read().preview.skin_frame; }));
    EXPECT_FALSE(view.read().preview.font_sheet);
    app->run_until_idle();
    const ui::Element& label = window().find("player")->children().at(0);
    // Without a font sheet, the first child of the player element is not an image.
    EXPECT_NE(label.kind(), ui::Element::Kind::Image);

    ASSERT_TRUE(window().click("play"));
    run_to_the_end(view);
    ASSERT_EQ(view.read().play.status, "Tolvan 1.0 is ready");
    // The build replaced the jar, so the font now loads and a name tag image is made.
    ASSERT_TRUE(wait_for([&] { return view.read().preview.name_tag != nullptr; }, 10s));
    EXPECT_TRUE(view.read().preview.font_sheet);
    EXPECT_EQ(view.read().preview.name_tag_key, (launcher::NameTagKey{"Alex", 3, true}));
    // The next frame of the figure draws it.
    auto tag_drawn = [&] {
        const ui::Element& first = window().find("player")->children().at(0);
        // Matching image ids proves the drawn image is the new name tag and not some other image.
        return first.kind() == ui::Element::Kind::Image && first.image()->id() == view.read().preview.name_tag->id();
    };
    EXPECT_TRUE(wait_for(tag_drawn, 10s));
}
