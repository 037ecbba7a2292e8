/*
 * Tests what opening the real launcher window does: the window's options and first log lines, the
 * update check against a local release server with its news and manifest, the self-update window,
 * cleanup after an earlier self-update, and the saved-account card. The Opener fixture points the
 * release_server setting at that server. open_and_settle runs the app until the news result, the
 * skin result and a settled play button have all arrived. check_lines cuts the log down to the
 * check's own lines so cases can compare exact lists. Tests that reopen in a loop remove the
 * window and run until idle between rounds.
 */
#include <gtest/gtest.h>

#include "launcher/opener.hpp"
#include "launcher/update_window.hpp"
#include "../ui/gate.hpp"
#include "launcher_fixture.hpp"
#include "peers/release_server.hpp"
#include "peers/signing.hpp"
#include "platform/fs.hpp"
#include "platform/os.hpp"
#include "support/windows_build.hpp"
#include "ui/executor.hpp"

#include <atomic>
#include <memory>
#include <thread>

using namespace tolvan;
using launcher::LauncherTab;
using launcher::PlayButtonKind;
using launcher::SignInState;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

namespace {

class Opener : public test::LauncherTest {
protected:
    // This is set in the constructor, so it is in place before any test opens a window that reads
    // the server's address.
    Opener() { test_settings::set("release_server", server.base_url()); }

    // Opens the window and runs it until the update check (and the skin load, with an account)
    // have been applied.
    ui::View<launcher::Launcher> open_and_settle(SignInState state, LauncherTab tab,
                                                 std::optional<services::SavedAccount> account) {
        auto view = open(state, tab, account);
        const bool settled = wait_for([&] {
            const auto& l = view.read();
            // The news part counts as answered once either the note count or the news error has
            // been logged.
            const bool news = has_line(l, "update note(s)") || std::ranges::any_of(l.log.lines, [](auto& line) {
                                  return line.find("Couldn't read the update notes") != std::string::npos;
                              });
            // With no account there is no skin to wait for. With one, the wait ends on a shown
            // player or on the no-skin status.
            const bool skin = !account || l.preview.player_view || l.preview.skin_status == "No skin to show";
            // "Loading..." is the label while the check is pending, as
            // UntilTheCheckAnswersTheButtonWaits shows.
            return news && skin && l.play.label != "Loading...";
        });
        EXPECT_TRUE(settled);
        return view;
    }

    // The log from the update check's first line on.
    static Lines check_lines(const launcher::Launcher& l) {
        Lines all = messages(l);
        // Starting at the first news line or news error drops the fixed start lines that opening
        // writes before the check.
        auto first = std::ranges::find_if(all, [](const std::string& m) {
            return m.starts_with("[news]") || m.starts_with("[error] Couldn't read the update notes");
        });
        Lines out(first, all.end());
        // Skin lines come from a separate load, so removing them keeps the expected lists free of
        // when that load finishes.
        std::erase_if(out, [](const std::string& m) { return m.starts_with("[skin]"); });
        return out;
    }

    void publish_news(const std::vector<peers::NewsPost>& posts) {
        server.publish_signed("news.json", peers::news_json(posts));
    }

    peers::ReleaseServer server;
};

std::optional<peers::ManifestComponent> component(const std::string& version) {
    // Builds a manifest entry for `version` with made-up other fields. It returns an optional so
    // it can be passed straight to publish_manifest.
    return peers::ManifestComponent{version, "files/tolvan-" + version + ".exe", std::string(64, 'a'), 10, ""};
}

}  // namespace

TEST_F(Opener, OpensTheWindowWithItsFourStartLinesAndMovesTheOldLogAside) {
    std::filesystem::create_directories(home() / "logs");
    // A log left by an earlier run, which opening should move to launcher-previous.log before
    // starting the new one.
    test::write_all(home() / "logs" / "launcher.log", "the earlier run\n");
    auto view = open(SignInState::signed_in, LauncherTab::log, test::account_named("Alex"));
    const ui::Window& w = window();
    EXPECT_EQ(w.options().title, "Tolvan Launcher 0.1.2");
    EXPECT_EQ(w.options().app_id, "tolvan-launcher");
    EXPECT_EQ(w.size(), (ui::Size{882, 536}));
    EXPECT_EQ(w.options().min_size, (ui::Size{420, 300}));
    EXPECT_TRUE(w.options().resizable && w.options().minimizable && w.options().centered);
    EXPECT_TRUE(w.has_icon());

    // The first four lines name the version and platform, the data folder, the release server and
    // the start of the check, in that order.
    const Lines start = {"[launcher] Tolvan Launcher 0.1.2 (windows x86_64)",
                         "[launcher] Files: " + home().string(), "[network] Release server: " + server.base_url(),
                         "[updates] Looking for updates..."};
    const Lines logged = messages(view.read());
    ASSERT_GE(logged.size(), 4u);
    EXPECT_EQ(Lines(logged.begin(), logged.begin() + 4), start);
    // The Log tab shows them (and whatever has come since).
    const ui::Element* log = w.find("log");
    ASSERT_NE(log, nullptr);
    EXPECT_GE(log->children().at(0).children().size(), 4u);
    EXPECT_EQ(test::read_all(home() / "logs" / "launcher-previous.log"), "the earlier run\n");
    EXPECT_TRUE(test::read_all(home() / "logs" / "launcher.log").starts_with(view.read().log.lines[0] + "\n"));
    // Lets the check and the skin load finish before the fixture tears down the app.
    wait_for([&] {
        return view.read().play.label != "Loading..." && view.read().preview.skin_status == "No skin to show";
    });
}

TEST_F(Opener, ADataFolderWhoseNameIsNotTextIsShownAsText) {
    if (test::windows_build()) GTEST_SKIP() << "on Windows no environment value can be text that is not UTF-8";
    // Elsewhere a path may hold a byte that is not valid UTF-8, such as 0xFF here. This shadows
    // the fixture's TOLVAN_HOME for the rest of the test.
    const std::filesystem::path odd = dir / "data-\xff";
    test::ScopedEnv home_env("TOLVAN_HOME", odd.string());
    auto view = open_and_settle(SignInState::signed_in, LauncherTab::log, test::account_named("Alex"));
    const Lines logged = messages(view.read());
    ASSERT_GE(logged.size(), 2u);
    // The log shows the byte as EF BF BD, the UTF-8 form of U+FFFD, while the log file is still
    // written under the real, odd path.
    EXPECT_EQ(logged[1], "[launcher] Files: " + (dir / "data-\xef\xbf\xbd").string());
    EXPECT_TRUE(test::read_all(odd / "logs" / "launcher.log").starts_with(view.read().log.lines[0] + "\n"));
}

TEST_F(Opener, UntilTheCheckAnswersTheButtonWaits) {
    const auto answer = std::make_shared<test::Gate>();
    // The server holds back the manifest answer until the gate opens, which keeps the check
    // pending.
    server.on_request("manifest.json", [answer] { answer->wait(); });
    auto view = open(SignInState::signed_in, LauncherTab::home, test::account_named("Alex"));
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::none);
    EXPECT_EQ(view.read().play.label, "Loading...");
    EXPECT_EQ(view.read().play.status, "Checking for updates...");
    // Clicking a button of kind none starts nothing, so busy stays false.
    EXPECT_TRUE(window().click("play"));
    EXPECT_FALSE(view.read().play.busy);
    answer->open();
    wait_for([&] {
        return view.read().play.label != "Loading..." && view.read().preview.skin_status == "No skin to show";
    });
}

TEST_F(Opener, TheHomeTabStartsWithTheCachedNewsOnlyWhenItsSignatureIsGood) {
    const std::string document = peers::news_json({{"2024-05-01", "Cached", "From the last run"}});
    test::write_all(home() / "launcher" / "news.json", document);
    // The check's answer, which brings news of its own, waits until the cached ones are seen.
    std::atomic<bool> seen{false};
    server.on_request("manifest.json", [&] {
        // Holds the check's answer until the cached posts have been read, waiting about 10 s at
        // most.
        for (int i = 0; i < 10'000 && !seen; ++i) std::this_thread::sleep_for(1ms);
    });
    for (const bool good : {true, false}) {
        test::write_all(home() / "launcher" / "news.json.sig",
                        good ? peers::sign_hex(document) : peers::sign_hex(document + " "));
        seen = false;
        auto view = open(SignInState::needed, LauncherTab::home, std::nullopt);
        // The posts are read straight after opening, while the answer is still held back, so only
        // the cache can have filled them.
        EXPECT_EQ(view.read().body.posts.size(), good ? 1u : 0u);
        seen = true;
        wait_for([&] { return view.read().play.label != "Loading..."; });
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(Opener, TheUpdateCheckLogsWhatItFoundInOrder) {
    struct Case {
        std::optional<std::string> launcher;
        std::optional<std::string> game;
        std::optional<std::string> installed;
        Lines lines;  // after the news line
        PlayButtonKind kind;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt,
         {"[updates] Launcher 0.1.2 is up to date", "[updates] No game release has been published yet"},
         PlayButtonKind::none},
        {"0.1.2", std::nullopt, "1.0", {"[updates] Launcher 0.1.2 is up to date", "[updates] Tolvan 1.0 is up to date"},
         PlayButtonKind::build},
        {"0.1.2.0", "1.1", "1.0",
         {"[updates] Launcher 0.1.2 is up to date", "[updates] Tolvan 1.1 is available (installed: 1.0)"},
         PlayButtonKind::download},
        {"0.1.1", "1.1", std::nullopt,
         {"[updates] Launcher 0.1.2 is up to date", "[updates] Tolvan 1.1 is available"}, PlayButtonKind::download},
        {"0.1.2", "1.0", "1.0", {"[updates] Launcher 0.1.2 is up to date", "[updates] Tolvan 1.0 is up to date"},
         PlayButtonKind::build},
    };
    publish_news({{"2024-05-01", "One", "a"}, {"2024-04-01", "Two", "b"}});
    for (const Case& c : cases) {
        // Clears the previous case's install, so only this case's installed version is present.
        std::filesystem::remove_all(home() / "versions");
        if (c.installed) install_game(*c.installed);
        server.publish_manifest(c.launcher ? component(*c.launcher) : std::nullopt,
                                c.game ? component(*c.game) : std::nullopt);
        auto view = open_and_settle(SignInState::signed_in, LauncherTab::home, test::account_named("Alex"));
        Lines expected = {"[news] 2 update note(s)", "[updates] Release server answered; the signature is good"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(check_lines(view.read()), expected);
        EXPECT_EQ(view.read().play.kind, c.kind);
        EXPECT_EQ(view.read().body.posts.size(), 2u);
        // Only a download button carries the offered game release.
        EXPECT_EQ(view.read().play.offered_game.has_value(), c.kind == PlayButtonKind::download);
        // A single window means no self-update window was opened.
        EXPECT_EQ(app->windows().size(), 1u);  // no self-update offered
        window().remove();
        app->run_until_idle();
    }
}

TEST_F(Opener, ANewerLauncherIsAnnounced) {
    server.publish_manifest(component("0.2.0"), std::nullopt);
    auto view = open_and_settle(SignInState::needed, LauncherTab::home, std::nullopt);
    EXPECT_EQ(check_lines(view.read()),
              (Lines{"[news] 0 update note(s)", "[updates] Release server answered; the signature is good",
                     "[updates] Launcher 0.2.0 is available (this is 0.1.2)",
                     "[updates] No game release has been published yet"}));
    // The self-update window opens beside the launcher window, offering that release.
    const auto windows = app->windows();
    ASSERT_EQ(windows.size(), 2u);
    // The launcher window is listed first and the update window second.
    EXPECT_TRUE(windows[0] == window().handle());
    const ui::Window& update = *app->window(windows[1].id());
    EXPECT_EQ(update.options().title, "Tolvan Launcher Update");
    auto entity = std::dynamic_pointer_cast<ui::Entity<launcher::Update>>(update.root_view().entity());
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->value.release.version, "0.2.0");
}

TEST_F(Opener, ANewerLauncherWhoseWindowCannotOpenIsLoggedAndShownOnTheStatusLine) {
    // Recreates the app before anything is open, so that only the update window fails to open,
    // with the given reason.
    refuse_windows_titled("Tolvan Launcher Update", "no room for another window");
    server.publish_manifest(component("0.2.0"), component("1.1"));
    auto view = open_and_settle(SignInState::signed_in, LauncherTab::home, test::account_named("Alex"));
    // The error lands between the launcher line and the game line. The game result is still
    // checked and logged after the failure.
    EXPECT_EQ(check_lines(view.read()),
              (Lines{"[news] 0 update note(s)", "[updates] Release server answered; the signature is good",
                     "[updates] Launcher 0.2.0 is available (this is 0.1.2)",
                     "[error] Couldn't open the update window: no room for another window",
                     "[updates] Tolvan 1.1 is available"}));
    EXPECT_EQ(app->windows().size(), 1u);
    EXPECT_EQ(view.read().play.status, "Couldn't show launcher 0.2.0 (see the Tolvan Log)");
    // The main button still offers what the check found.
    EXPECT_EQ(view.read().play.kind, PlayButtonKind::download);
    EXPECT_EQ(view.read().play.label, "Download Tolvan 1.1");
}

TEST_F(Opener, NewsWithoutPostsEmptiesTheHomeTab) {
    const std::string document = peers::news_json({{"2024-05-01", "Cached", "From the last run"}});
    test::write_all(home() / "launcher" / "news.json", document);
    test::write_all(home() / "launcher" / "news.json.sig", peers::sign_hex(document));
    // An answer with no posts replaces the cached post, unlike the failed answer in
    // FailedNewsLeaveThePostsAsTheyWere.
    publish_news({});
    server.publish_manifest(std::nullopt, std::nullopt);
    auto view = open_and_settle(SignInState::needed, LauncherTab::home, std::nullopt);
    EXPECT_TRUE(view.read().body.posts.empty());
    EXPECT_EQ(check_lines(view.read()).front(), "[news] 0 update note(s)");
}

TEST_F(Opener, AFailedCheckIsLoggedAndShownButTheNewsStillArrive) {
    publish_news({{"2024-05-01", "One", "a"}});
    // Only the manifest request fails; the news request is still answered.
    server.fail("manifest.json", peers::Fault::server_error);
    auto view = open_and_settle(SignInState::signed_in, LauncherTab::home, test::account_named("Alex"));
    const Lines lines = check_lines(view.read());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[news] 1 update note(s)");
    EXPECT_TRUE(lines[1].starts_with("[error] Couldn't check for updates: ")) << lines[1];
    EXPECT_EQ(view.read().body.posts.size(), 1u);
    EXPECT_FALSE(view.read().play.offered_game);
    EXPECT_EQ(view.read().play.status, "Couldn't check for updates (see the Tolvan Log)");
    // With no manifest answer, the button falls back to Play and offers no game.
    EXPECT_EQ(view.read().play.label, "Play");
}

TEST_F(Opener, FailedNewsLeaveThePostsAsTheyWere) {
    const std::string document = peers::news_json({{"2024-05-01", "Cached", "From the last run"}});
    test::write_all(home() / "launcher" / "news.json", document);
    test::write_all(home() / "launcher" / "news.json.sig", peers::sign_hex(document));
    // A wrong signature turns the fetched news into an error, so the cached post is kept.
    server.publish_signed("news.json", peers::news_json({{"2024-06-01", "New", "x"}}), peers::Signature::wrong);
    server.publish_manifest(std::nullopt, std::nullopt);
    auto view = open_and_settle(SignInState::needed, LauncherTab::home, std::nullopt);
    const Lines lines = check_lines(view.read());
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("[error] Couldn't read the update notes: ")) << lines[0];
    ASSERT_EQ(view.read().body.posts.size(), 1u);
    EXPECT_EQ(view.read().body.posts[0].title, "Cached");
}

TEST_F(Opener, AWindowClosedBeforeTheCheckAnswersDropsTheOutcome) {
    const auto answer = std::make_shared<test::Gate>();
    server.on_request("manifest.json", [answer] { answer->wait(); });
    server.publish_manifest(std::nullopt, component("1.1"));
    auto view = open(SignInState::needed, LauncherTab::home, std::nullopt);
    const ui::WeakView<launcher::Launcher> weak = view.downgrade();
    // Dropping the test's handle and removing the window leaves nothing that owns the view, which
    // expired() then confirms.
    view = {};
    window().remove();
    app->run_until_idle();
    EXPECT_TRUE(weak.expired());
    answer->open();
    // The follower keeps looking until the job delivers, then ends without a view to apply it to.
    EXPECT_TRUE(wait_for([&] { return app->executor().live_tasks() == 0; }, 10s));
    // A single request shows the check was not asked again once the view was gone.
    EXPECT_EQ(server.request_count("manifest.json"), 1u);
}

TEST_F(Opener, OpeningRemovesWhatAnEarlierSelfUpdateLeft) {
    // The moved-aside launcher beside the running program, and the downloaded copy.
    const std::filesystem::path program = *platform::executable_path();
    const std::filesystem::path aside = platform::with_extension(program, "old");
    struct Remove {
        std::filesystem::path path;
        // Deletes the file when the scope ends, even if an expectation fails, so it is not left
        // beside the running program.
        ~Remove() { std::filesystem::remove(path); }
    } remove_on_exit{aside};
    test::write_all(aside, "the launcher before the update");
    const std::filesystem::path download = services::updates_dir() / "tolvan-launcher-0.1.3.exe";
    std::filesystem::create_directories(download.parent_path());
    test::write_all(download, "the new launcher");

    auto view = open(SignInState::needed, LauncherTab::home, std::nullopt);
    // Opening deletes the moved-aside copy and the whole updates folder but keeps the running
    // program.
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_FALSE(std::filesystem::exists(services::updates_dir()));
    EXPECT_TRUE(std::filesystem::exists(program));
    wait_for([&] { return view.read().play.label != "Loading..."; });
}

TEST_F(Opener, TheCardOffersEverySavedAccountInItsList) {
    const services::SavedAccount alex = test::account_named("Alex", 'a'), steve = test::account_named("Steve", 'b');
    // Steve is saved as the current account, so current_account hands him to the opener.
    services::save_accounts(steve.uuid, {alex, steve});
    auto view = open(SignInState::offered, LauncherTab::home, services::current_account());
    EXPECT_EQ(view.read().account, steve);
    EXPECT_EQ(view.read().sign_in.accounts, (std::vector<services::SavedAccount>{alex, steve}));
    ASSERT_TRUE(window().click("existing-user"));
    app->run_until_idle();
    // Two saved accounts give the rows account-0 and account-1 and no third row.
    ASSERT_TRUE(window().find("account-1"));
    EXPECT_FALSE(window().find("account-2"));
    EXPECT_EQ(window().find("account-0")->children().at(0).text(), "Alex");
    // The current account's row, Steve's at index 1, is drawn with text color 0xD34516.
    EXPECT_EQ(window().find("account-1")->look().text_color_, test::pixel_color(0xD34516));
    wait_for([&] {
        return view.read().play.label != "Loading..." && view.read().preview.skin_status == "No skin to show";
    });
}
