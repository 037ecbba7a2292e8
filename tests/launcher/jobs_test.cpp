/*
 * Exercises the launcher's background jobs when the system refuses to start a thread, and the
 * timing of the tasks that follow a job's result. RefusedThreads is scoped with braces or by the
 * whole test, so only the steps inside that scope run without threads. Each follower test starts a
 * task on a JobSlot the test owns, stores a failure into the slot at a chosen moment and checks
 * when the window reports it, using the app's fake clock. The Followed pair couples the way a
 * result is delivered with the way its report is seen.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "launcher/game_build.hpp"
#include "launcher/game_start.hpp"
#include "launcher/play_state.hpp"
#include "launcher/player_panel.hpp"
#include "launcher/update_window.hpp"
#include "launcher_fixture.hpp"
#include "support/refused_threads.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace std::chrono_literals;
using launcher::Launcher;
using launcher::PlayButtonKind;
using test::RefusedThreads;

namespace {

// The fixture adds a release to offer and a way to open the self-update window for it and read its
// state.
class Jobs : public test::LauncherTest {
protected:
    // Offers version 1.1. The download case puts it in play.offered_game, and update_window hands
    // it to the self-update window.
    static services::ReleaseEntry game_release() {
        services::ReleaseEntry e;
        e.version = "1.1";
        e.file = "files/tolvan-1.1.exe";
        e.sha256 = std::string(64, '0');
        e.size = 1000;
        return e;
    }

    // run_until_idle lets the window actually open before it is looked up. The new window is taken
    // as the last one in the app's list.
    ui::Window& update_window() {
        launcher::open_update_window(*app, game_release());
        app->run_until_idle();
        return *app->window(app->windows().back().id());
    }

    // If the window's root entity is not an Entity<Update>, the cast yields a null pointer inside
    // the view.
    static ui::View<launcher::Update> update_view(const ui::Window& w) {
        return ui::View<launcher::Update>(std::dynamic_pointer_cast<ui::Entity<launcher::Update>>(w.root_view().entity()));
    }
};

// How one follower is put to the test: it is started on a job of the test's own; `deliver` makes
// that job end in a failure with the given message, and `reported` tells whether the window shows it.
struct Followed {
    // Stores a failure carrying the given message into the job's slot.
    std::function<void(const std::string&)> deliver;
    // True once the window shows the failure for that message.
    std::function<bool(const std::string&)> reported;
};

}  // namespace

// The refusal lasts for the whole test, so every job the window starts on opening fails. A count
// of exactly one per line also catches a failure that gets reported twice.
TEST_F(Jobs, OpeningTheWindowWithNoThreadToBeHadReportsTheUpdateCheckAndTheSkinAsFailed) {
    RefusedThreads refused;
    const std::string m = RefusedThreads::message();
    auto view = open(launcher::SignInState::signed_in, launcher::LauncherTab::home, test::account_named("Alex"));
    const auto logged = messages(view.read());
    for (const std::string& line : {"[error] Couldn't read the update notes: " + m, "[error] Couldn't check for updates: " + m,
                                    "[skin] No skin to show: " + m})
        EXPECT_EQ(std::ranges::count(logged, line), 1) << line;
    EXPECT_EQ(view.read().preview.skin_status, "No skin to show");
    EXPECT_EQ(view.read().play.status, "Couldn't check for updates (see the Tolvan Log)");
}

TEST_F(Jobs, AMainButtonJobThatGetsNoThreadFailsAsThatJobWithTheSystemsMessage) {
    const std::string m = RefusedThreads::message();
    struct Case {
        const char* what;
        std::function<void(Launcher&)> prepare;
        std::string logged;
        std::string label;
        std::string status;
        PlayButtonKind kind;
    };
    // In this order, each a step further: a release to download, a game to build, one to play.
    const Case cases[] = {
        {"download", [](Launcher& l) { l.play.offered_game = game_release(); },
         "[error] Downloading Tolvan 1.1 failed: " + m, "Retry download of 1.1",
         "Downloading failed (see the Tolvan Log)", PlayButtonKind::download},
        {"build", [&](Launcher&) { install_game("1.0"); }, "[error] Building failed: " + m, "Retry build",
         "Building failed (see the Tolvan Log)", PlayButtonKind::build},
        {"play", [&](Launcher&) { mark_game_files_built(); }, "[error] Couldn't start Tolvan: " + m, "Play",
         "Couldn't start Tolvan (see the Tolvan Log)", PlayButtonKind::play},
    };
    // A fresh Launcher is made for each case, but the build and play lambdas ignore it and act on
    // the fixture's home. Because of that, each later case keeps the files that the earlier cases
    // set up.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Launcher l = signed_in();
        c.prepare(l);
        // The assertion proves the setup reached the intended button kind, so the click below
        // starts that case's job and no other.
        launcher::refresh_play_state(l, false);
        ASSERT_EQ(l.play.kind, c.kind);
        auto view = show(std::move(l));
        {
            // Only the click and the work it triggers run without threads. Leaving the braces lets
            // the checks and the next case run normally.
            RefusedThreads refused;
            ASSERT_TRUE(window().click("play"));
            app->run_until_idle();
        }
        EXPECT_FALSE(view.read().play.busy);
        EXPECT_EQ(messages(view.read()).back(), c.logged);
        EXPECT_EQ(view.read().play.label, c.label);
        EXPECT_EQ(view.read().play.status, c.status);
        EXPECT_EQ(view.read().play.kind, c.kind) << "the next click tries again";
        EXPECT_FALSE(view.read().game.process);
    }
}

// The window's status shows the refusal's message verbatim. The launcher must neither quit nor
// leave a task running.
TEST_F(Jobs, ASelfUpdateThatGetsNoThreadShowsTheSystemsMessageAndOffersConfirmAgain) {
    ui::Window& w = update_window();
    {
        RefusedThreads refused;
        ASSERT_TRUE(w.click("confirm"));
        app->run_until_idle();
    }
    EXPECT_EQ(update_view(w).read().status, RefusedThreads::message());
    EXPECT_FALSE(update_view(w).read().busy);
    EXPECT_FALSE(app->quitting());
    EXPECT_EQ(app->executor().live_tasks(), 0u);
}

// Every follower looks at its job's slot as soon as it runs, and then once a period: a result
// that arrives between two looks is seen at the next, never sooner and never later.
TEST_F(Jobs, EachFollowerLooksAtOnceAndThenOncePerItsPeriod) {
    auto view = show(signed_in());
    const ui::WeakView<Launcher> weak = view.downgrade();
    // The inner lambda copies `ending`, because the outer lambda's parameter is gone once it
    // returns. It holds the view by reference, which stays alive for the whole test.
    auto in_log = [&](const std::string& ending) { return [&view, ending](const std::string& m) {
        return has_line(view.read(), ending + m);
    }; };
    ui::Window& update = update_window();
    const ui::WeakView<launcher::Update> update_weak = update_view(update).downgrade();

    struct Case {
        const char* what;
        std::chrono::milliseconds period;
        std::function<Followed()> start;
    };
    const Case cases[] = {
        {"update check", 100ms,
         [&] {
             // deliver holds a copy of the slot while the spawned follower holds another. The test
             // relies on copies of a JobSlot sharing one result.
             services::JobSlot<launcher::UpdateCheckOutcome> slot;
             app->spawn(launcher::follow_update_check_task(slot, weak));
             return Followed{[slot](const std::string& m) { slot.store(launcher::UpdateCheckOutcome::failed(m)); },
                             in_log("[error] Couldn't check for updates: ")};
         }},
        {"skin", 100ms,
         [&] {
             services::JobSlot<launcher::SkinResult> slot;
             // The preview's skin_profile is set to the same "id" that the follower is started
             // with.
             view.update([](Launcher& l, ui::Context&) { l.preview.skin_profile = "id"; });
             app->spawn(launcher::follow_skin_task(slot, weak, "id"));
             return Followed{[slot](const std::string& m) { slot.store(std::unexpected(m)); },
                             in_log("[skin] No skin to show: ")};
         }},
        {"game start", 100ms,
         [&] {
             services::JobSlot<launcher::PlayResult> slot;
             app->spawn(launcher::follow_play_task(slot, weak));
             return Followed{[slot](const std::string& m) { slot.store(std::unexpected(m)); },
                             in_log("[error] Couldn't start Tolvan: ")};
         }},
        {"game download", 200ms,
         [&] {
             services::JobSlot<launcher::DownloadResult> slot;
             app->spawn(launcher::follow_game_download_task("1.1", slot, services::DownloadProgress(), 0, weak));
             return Followed{[slot](const std::string& m) { slot.store(std::unexpected(m)); },
                             in_log("[error] Downloading Tolvan 1.1 failed: ")};
         }},
        {"build", 200ms,
         [&] {
             services::JobSlot<launcher::BuildResult> slot;
             app->spawn(launcher::follow_build_task(slot, services::BuildStatus(), weak));
             return Followed{[slot](const std::string& m) { slot.store(std::unexpected(m)); },
                             in_log("[error] Building failed: ")};
         }},
        {"self-update", 150ms,
         [&] {
             services::JobSlot<launcher::LauncherDownload> slot;
             app->spawn(launcher::update_progress_task(update_weak, slot, services::DownloadProgress(), 0));
             return Followed{[slot](const std::string& m) { slot.store(std::unexpected(m)); },
                             [&update](const std::string& m) { return update_view(update).read().status == m; }};
         }},
    };
    // Worked example with a 100 ms period. The early result is stored before the first run, so the
    // look made at once sees it. The late follower looks at 0, 100 and 200 ms. The clock then
    // reaches 250 ms and the failure is stored. At 299 ms it is still unseen, and the look at 300
    // ms reports it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Followed early = c.start();
        early.deliver("early");
        app->run_until_idle();
        EXPECT_TRUE(early.reported("early")) << "the first look is made at once";

        const Followed late = c.start();
        app->run_until_idle();
        app->advance(2 * c.period + c.period / 2);
        EXPECT_FALSE(late.reported("late"));
        late.deliver("late");
        app->advance(c.period / 2 - 1ms);
        EXPECT_FALSE(late.reported("late")) << "seen before the next look";
        app->advance(1ms);
        EXPECT_TRUE(late.reported("late")) << "not seen at the look one period after the last";
        // Both followers of the case, early and late, must have ended once they reported.
        EXPECT_EQ(app->executor().live_tasks(), 0u) << "a follower ends with its job's result";
    }
}

// Unlike the followers, the watch makes no look at once. A line already waiting is first logged
// exactly 250 ms after the task starts.
TEST_F(Jobs, TheGameWatchLooksAQuarterOfASecondAfterItStarts) {
    auto view = show(signed_in());
    view.read().game.output.append("a line");
    app->spawn(launcher::watch_game_task(view.downgrade()));
    app->run_until_idle();
    app->advance(249ms);
    EXPECT_FALSE(has_line(view.read(), "[game] a line"));
    app->advance(1ms);
    EXPECT_TRUE(has_line(view.read(), "[game] a line"));
}
