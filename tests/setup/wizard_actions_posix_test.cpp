/*
 * Drives the setup wizard's buttons and background tasks end to end in a headless application,
 * inside a sandbox whose environment and PATH programs each test controls. The fixture builds the
 * sandbox, applies its environment and then creates a WizardScene. Clicks go through click(),
 * which runs the application until idle, so handlers and redraws have settled before any
 * assertion. Long installs and uninstalls are followed with statuses_while, and held at a chosen
 * external call either by hold's gate files or by TV_STANDIN_HOLD with box.release_call. Only one
 * WizardScene lives at a time, so loops that need a new application call fresh_scene.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <csignal>
#include <sys/resource.h>
#include <system_error>
#include <thread>

#include "platform/fs.hpp"
#include "services/job_slot.hpp"
#include "setup/sandbox.hpp"
#include "setup/wizard_actions.hpp"
#include "setup/wizard_scene.hpp"
#include "support/flush_log.hpp"
#include "support/refused_threads.hpp"
#include "ui/executor.hpp"

using namespace tolvan;
using namespace tolvan::setup;
using namespace std::chrono_literals;
using test::Sandbox;
using test::WizardScene;

namespace {

// The only status texts an install may show; the install tests fail on any status seen outside
// this list.
const std::vector<std::string> install_steps = {"Starting", "Copying the launcher", "Creating shortcuts",
                                                "Adding Tolvan to Apps & features", "Finishing"};

// The wizard in a user's world of its own: stand-ins for Windows' programs on PATH, the
// sandbox's folders in the environment.
class WizardActions : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last: scene_ goes first, then world, then the sandbox
    // itself.
    Sandbox box;
    // Kept for the fixture's whole lifetime, so the sandbox's environment is in place while scene_
    // exists.
    std::vector<std::unique_ptr<test::ScopedEnv>> world = box.apply();
    // Constructed after world, so the wizard's application sees the sandbox's environment from its
    // start. It is optional so that fresh_scene can replace it.
    std::optional<WizardScene> scene_{std::in_place};
    // Where the default install puts the launcher; tests check that it is created, left as it was,
    // or never made.
    const fs::path target = box.default_install() / "tolvan-launcher.exe";

    // Reads the Wizard model behind the window's root view, which is the same model the wizard's
    // handlers change.
    const Wizard& state(const ui::Window& w) { return WizardScene::state(w); }

    void click(ui::Window& w, const char* id) {
        // On a missing id this fatal assertion returns only from this helper, not from the calling
        // test, which then goes on.
        ASSERT_TRUE(w.click(id)) << id;
        // Running until idle lets the click's handler, any work it starts at once, and the redraw
        // finish before the caller looks at state or pixels.
        scene().app().run_until_idle();
    }

    WizardScene& scene() { return *scene_; }
    // A new application in place of the old one: a thread has one at a time.
    WizardScene& fresh_scene() {
        scene_.reset();
        // Any ui::Window reference taken from the previous scene dangles after this call.
        return scene_.emplace();
    }

    // Runs until the wizard leaves `page`, keeping every status it showed meanwhile.
    std::vector<std::string> statuses_while(const ui::Window& w, WizardPage page) {
        std::vector<std::string> seen;
        EXPECT_TRUE(scene().app().run_until(
            [&] {
                // A status is stored only when it differs from the last one stored, so a status
                // held over many polls appears once. The check runs before the page test, so the
                // status shown on reaching the next page is kept as well.
                if (seen.empty() || seen.back() != state(w).status) seen.push_back(state(w).status);
                // A timeout after 60 s is reported as a failure, but whatever was seen up to then
                // is still returned.
                return state(w).page != page;
            },
            60s));
        return seen;
    }

    // Puts a stand-in in front of the program's own stand-in that notes its call in `gate` and
    // then waits (at most 30 s) until the test lets it go on.
    void hold(const std::string& program, const fs::path& gate) {
        // The old entry goes first, so that the wrapper written under the same name in bin() is
        // the one PATH finds.
        box.remove_standin(program);
        const fs::path wrapper = box.bin() / program;
        // The script creates at-<program> in the gate folder, then polls every 0.05 s for
        // go-<program>, giving up after 600 polls (30 s). It then runs the program's script from
        // the source tree with the same arguments, so the held call still does its work.
        test::write_all(wrapper, fmt::format("#!/bin/sh\n"
                                             ": > '{0}/at-{1}'\n"
                                             "i=0\n"
                                             "while [ ! -e '{0}/go-{1}' ] && [ $i -lt 600 ]; do\n"
                                             "    sleep 0.05\n"
                                             "    i=$((i + 1))\n"
                                             "done\n"
                                             "exec '{2}/tests/standins/{1}' \"$@\"\n",
                                             gate.string(), program, TOLVAN_SOURCE_DIR));
        // The shell needs the execute bit to run the wrapper from PATH.
        fs::permissions(wrapper, fs::perms(0755));
    }

    // Lets a call held by TV_STANDIN_HOLD go on at the end of the scope, whatever ends it.
    struct ReleasedAtEnd {
        // A fixture member, so it outlives every ReleasedAtEnd made inside a test.
        const Sandbox& box;
        std::string call;
        // Also runs when an ASSERT returns early, so a held call never waits out its own time
        // limit after the test has ended.
        ~ReleasedAtEnd() { box.release_call(call); }
    };

    // A program that notes that it ran, for Finish to start.
    fs::path recording_program() {
        const fs::path program = box.root() / "installed.sh";
        // "$0.ran" is the script's own path plus .ran, which is the exact mark that ran() looks
        // for.
        test::write_all(program, "#!/bin/sh\necho started > \"$0.ran\"\n");
        fs::permissions(program, fs::perms(0755));
        return program;
    }
    // Whether it ran within `patience`; a start takes a few milliseconds.
    static bool ran(const fs::path& program, std::chrono::milliseconds patience) {
        const fs::path mark = program.string() + ".ran";
        // Polls in 10 ms steps, so a patience of 300 ms gives at most 30 sleeps.
        for (auto waited = 0ms; waited < patience && !fs::exists(mark); waited += 10ms) std::this_thread::sleep_for(10ms);
        // Checked once more after the loop, so a mark that appears during the last sleep still
        // counts.
        return fs::exists(mark);
    }
};

}  // namespace

// Browse exists only on the folder page and portable only on the welcome page, so finding them
// confirms which page was drawn.
TEST_F(WizardActions, NextAndBackMoveBetweenTheFirstTwoPages) {
    ui::Window& w = scene().open(false);
    click(w, "next");
    EXPECT_EQ(state(w).page, WizardPage::folder);
    EXPECT_NE(w.find("browse"), nullptr);
    click(w, "back");
    EXPECT_EQ(state(w).page, WizardPage::welcome);
    EXPECT_NE(w.find("portable"), nullptr);
    EXPECT_FALSE(scene().app().quitting());
}

TEST_F(WizardActions, CancelAndCloseQuitTheApplication) {
    struct Case {
        bool uninstall;
        std::optional<WizardPage> page;
        const char* button;
    };
    // Covers Cancel on the welcome page, the folder page and the uninstall confirmation, and Close
    // on the failed and removed pages.
    for (const Case& c : {Case{false, std::nullopt, "cancel"}, Case{false, WizardPage::folder, "cancel"},
                          Case{true, std::nullopt, "cancel"}, Case{false, WizardPage::failed, "close"},
                          Case{true, WizardPage::removed, "close"}}) {
        // Each case needs its own application, because the previous one has already been told to
        // quit.
        WizardScene& fresh = fresh_scene();
        ui::Window& w = fresh.open(c.uninstall, c.page);
        // Clicked without running until idle: the click alone must set quitting.
        ASSERT_TRUE(w.click(c.button));
        EXPECT_TRUE(fresh.app().quitting()) << c.button;
    }
}

TEST_F(WizardActions, EachCheckBoxFlipsItsOwnFlag) {
    ui::Window& w = scene().open(false, WizardPage::folder);
    // Both boxes start ticked, so one click on start clears start_menu and leaves desktop_shortcut
    // set.
    click(w, "start");
    EXPECT_FALSE(state(w).start_menu);
    EXPECT_TRUE(state(w).desktop_shortcut);
    click(w, "desktop");
    click(w, "start");
    EXPECT_TRUE(state(w).start_menu);
    EXPECT_FALSE(state(w).desktop_shortcut);

    // A second window in the same scene, opened on the installed page, where launch_after starts
    // set.
    ui::Window& done = scene().open(false, WizardPage::installed);
    click(done, "launch");
    EXPECT_FALSE(state(done).launch_after);
    ui::Window& remove = scene().open(true);
    // Two clicks on data prove it toggles rather than only setting the flag.
    click(remove, "data");
    EXPECT_TRUE(state(remove).delete_data);
    click(remove, "data");
    EXPECT_FALSE(state(remove).delete_data);
}

TEST_F(WizardActions, BrowseAppendsTheFolderOrLeavesItWhenCancelled) {
    ui::Window& w = scene().open(false, WizardPage::folder);
    const fs::path before = state(w).install_dir;
    // With TV_STANDIN_PICK unset, the picker returns no folder, which is treated like a cancelled
    // dialog.
    click(w, "browse");
    EXPECT_EQ(state(w).install_dir, before);

    const test::ScopedEnv pick("TV_STANDIN_PICK", (box.root() / "Games").string());
    click(w, "browse");
    // The picked folder gets Tolvan appended, rather than being used as it is.
    EXPECT_EQ(state(w).install_dir, box.root() / "Games" / "Tolvan");
    // Text 3 is the folder line, after the title, the subtitle and the heading.
    EXPECT_EQ(WizardScene::texts(w).at(3), (box.root() / "Games" / "Tolvan").string());
    // One powershell call for each Browse, the cancelled one included.
    EXPECT_EQ(box.calls("powershell").size(), 2u);
}

TEST_F(WizardActions, AnInstallShowsItsStepsThenTheInstalledPage) {
    ui::Window& w = scene().open(false);
    click(w, "next");
    click(w, "desktop");
    click(w, "install");
    EXPECT_EQ(state(w).page, WizardPage::installing);
    // The installing page shows the current status with three dots after it.
    EXPECT_EQ(WizardScene::texts(w).at(3), state(w).status + "...");

    const auto seen = statuses_while(w, WizardPage::installing);
    ASSERT_FALSE(seen.empty());
    for (const std::string& status : seen)
        EXPECT_NE(std::find(install_steps.begin(), install_steps.end(), status), install_steps.end()) << status;
    EXPECT_EQ(state(w).page, WizardPage::installed);
    EXPECT_EQ(state(w).progress, 4);
    EXPECT_EQ(state(w).installed_exe, target);
    EXPECT_TRUE(fs::is_regular_file(target));
    EXPECT_TRUE(fs::exists(box.start_menu() / "Tolvan.lnk"));
    // The desktop box was cleared before Install, so only the Start menu shortcut is made.
    EXPECT_FALSE(fs::exists(box.shell_desktop() / "Tolvan.lnk")) << "the desktop box was cleared";
    EXPECT_EQ(box.registry().at("DisplayName"), "Tolvan Launcher");
    // The background install task has ended by the time the installed page shows.
    EXPECT_EQ(scene().app().executor().live_tasks(), 0u);
}

TEST_F(WizardActions, TheProgressBarMovesWithEachStepOfTheInstall) {
    const fs::path gate = box.root() / "gate";
    fs::create_directories(gate);
    const std::vector<std::string> held = {"powershell", "reg"};
    // Writes every go file when the test ends, even after a failed ASSERT, so held programs finish
    // at once. Declared after gate and held, so both references are still valid when it runs.
    struct Release {
        const fs::path& gate;
        const std::vector<std::string>& held;
        ~Release() {
            for (const std::string& program : held) test::write_all(gate / ("go-" + program), "");
        }
    } release_on_exit{gate, held};
    // Both wrappers are in place before the install starts, so neither call can slip past its
    // gate.
    for (const std::string& program : held) hold(program, gate);

    ui::Window& w = scene().open(false, WizardPage::folder);
    click(w, "install");
    struct Step {
        std::string program;  // held while the step is under way
        float steps;
        const char* status;
    };
    // Each step names the program held while it runs and the progress it must show then: the
    // powershell call is held at 2, the reg call at 3.
    for (const Step& step :
         {Step{"powershell", 2, "Creating shortcuts"}, Step{"reg", 3, "Adding Tolvan to Apps & features"}}) {
        SCOPED_TRACE(step.status);
        // Waits for both the held call and the matching progress, since the wrapper may be reached
        // before the wizard's next look at the progress.
        ASSERT_TRUE(scene().app().run_until(
            [&] { return fs::exists(gate / ("at-" + step.program)) && state(w).progress == step.steps; }, 20s));
        EXPECT_EQ(state(w).page, WizardPage::installing);
        EXPECT_EQ(state(w).status, step.status);
        // Draws a fresh frame before the text and pixels are read.
        scene().app().run_until_idle();
        EXPECT_EQ(WizardScene::texts(w).at(3), std::string(step.status) + "...");
        // The fill ends where the steps so far put it, inside the track's border.
        const int fill_end = 25 + int(progress_fill_width(step.steps));
        const ui::Color filled = w.pixel(fill_end - 1, 153);
        EXPECT_LE(std::abs(filled.r - 0xF2) + std::abs(filled.g - 0x6A) + std::abs(filled.b - 0x30), 12);
        EXPECT_EQ(w.pixel(fill_end, 153), ui::rgb(0x090807));
        // Lets the held program run on, so the install reaches its next step.
        test::write_all(gate / ("go-" + step.program), "");
    }
    // Drains the remaining steps; the statuses themselves are not checked here.
    statuses_while(w, WizardPage::installing);
    EXPECT_EQ(state(w).page, WizardPage::installed);
    EXPECT_EQ(state(w).progress, 4);
}

TEST_F(WizardActions, AnInstallOverALauncherInUseShowsWhyOnTheFailurePage) {
    // A non-empty directory at the .old name blocks setting the current launcher aside. The
    // message carries the system's reason in parentheses.
    fs::create_directories(box.default_install() / "tolvan-launcher.old");
    test::write_all(box.default_install() / "tolvan-launcher.old" / "inside", "");
    test::write_all(target, "running launcher");
    ui::Window& w = scene().open(false, WizardPage::folder);
    click(w, "install");
    statuses_while(w, WizardPage::installing);
    EXPECT_EQ(state(w).page, WizardPage::failed);
    EXPECT_EQ(state(w).error_text, "the installed launcher is in use (Is a directory); close it and try again; what "
                                   "was installed before was kept");
    scene().app().run_until_idle();
    EXPECT_EQ(WizardScene::texts(w).at(3), state(w).error_text);
    // The launcher in place keeps its contents.
    EXPECT_EQ(test::read_all(target), "running launcher");
    click(w, "close");
    EXPECT_TRUE(scene().app().quitting());
}

TEST_F(WizardActions, AnInstallThatCannotWriteTheWholeLauncherKeepsTheInstalledOne) {
    test::write_all(target, "installed launcher");
    ui::Window& w = scene().open(false, WizardPage::folder);
    {
        // While it installs, this process may write files of 64 KiB only, and a longer write
        // fails rather than ending it: its copy of itself stops half-way, as on a full disk.
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit limited = old;
        // Only the soft limit changes; the old values are kept so they can be restored. 65536
        // bytes is 64 KiB.
        limited.rlim_cur = 65536;
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead
        // of killing the test process.
        const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        click(w, "install");
        // The whole install runs under the limit; it is lifted only after the wizard has left the
        // installing page.
        statuses_while(w, WizardPage::installing);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, ignored);
    }
    EXPECT_EQ(state(w).page, WizardPage::failed);
    EXPECT_EQ(state(w).error_text,
              "couldn't copy the launcher to " + target.string() + " (File too large); what was installed before was kept");
    // Compared with == rather than EXPECT_EQ, so a long binary file is not printed on failure.
    EXPECT_TRUE(test::read_all(target) == "installed launcher") << "the launcher's name holds something else";
    // No half-written copy is left under the .new name.
    EXPECT_FALSE(fs::exists(box.default_install() / "tolvan-launcher.new"));
}

TEST_F(WizardActions, FinishStartsTheInstalledLauncherOnlyWhenAskedAndQuits) {
    for (bool launch : {true, false}) {
        WizardScene& fresh = fresh_scene();
        ui::Window& w = fresh.open(false, WizardPage::folder);
        const fs::path program = recording_program();
        // recording_program reuses the same path on each pass, so the first pass's mark must go,
        // or the second pass would see it.
        fs::remove(program.string() + ".ran");
        // Puts the wizard on the installed page with program as the installed exe, without running
        // an install.
        fresh.change(w, [&](Wizard& wizard, ui::Context& cx) { apply_install_result(wizard, cx, program); });
        EXPECT_EQ(state(w).page, WizardPage::installed);
        if (!launch) {
            // launch_after starts set, so one click clears it.
            ASSERT_TRUE(w.click("launch"));
        }
        ASSERT_TRUE(w.click("finish"));
        EXPECT_TRUE(fresh.app().quitting());
        // Up to 5 s is allowed for a start to show, and 300 ms to be fairly sure that none
        // happened.
        EXPECT_EQ(ran(program, launch ? 5000ms : 300ms), launch);
    }
}

TEST_F(WizardActions, FinishOnThePreviewPageOnlyQuits) {
    ui::Window& w = scene().open(false, WizardPage::installed);
    // Opened directly on the installed page, there is no installed exe, so Finish has nothing to
    // start.
    EXPECT_FALSE(state(w).installed_exe);
    click(w, "finish");
    EXPECT_TRUE(scene().app().quitting());
}

TEST_F(WizardActions, FinishWithALauncherThatWillNotStartStillQuits) {
    ui::Window& w = scene().open(false, WizardPage::folder);
    scene().change(w, [&](Wizard& wizard, ui::Context& cx) {
        // The path does not exist, so starting it fails; quitting must still happen.
        apply_install_result(wizard, cx, box.root() / "missing" / "tolvan-launcher.exe");
    });
    click(w, "finish");
    EXPECT_TRUE(scene().app().quitting());
}

TEST_F(WizardActions, UninstallKeepsItsPageUntilTheOutcomeThenSaysGoodbye) {
    // Makes the data folder exist, so its deletion can be seen.
    test::write_all(box.home() / "launcher" / "accounts.json", "{}");
    ui::Window& w = scene().open(true);
    click(w, "data");
    click(w, "remove");
    // Just after the click the page still shows remove; it changes only once the outcome arrives.
    EXPECT_EQ(state(w).page, WizardPage::remove);
    statuses_while(w, WizardPage::remove);
    EXPECT_EQ(state(w).page, WizardPage::removed);
    EXPECT_FALSE(fs::exists(box.home()));
    ASSERT_EQ(box.calls("reg").size(), 1u);
    EXPECT_EQ(box.calls("reg")[0].args.at(0), "delete");
    // The uninstall also hands part of the removal to a cmd call that finishes after the wizard's
    // own work; this waits for it.
    EXPECT_TRUE(box.wait_for_delayed_removal());
    click(w, "close");
    EXPECT_TRUE(scene().app().quitting());
}

TEST_F(WizardActions, AFailedUninstallShowsItsMessage) {
    // Without the cmd program, the uninstall cannot complete and must report a failure.
    box.remove_standin("cmd");
    ui::Window& w = scene().open(true);
    click(w, "remove");
    statuses_while(w, WizardPage::remove);
    EXPECT_EQ(state(w).page, WizardPage::failed);
    EXPECT_FALSE(state(w).error_text.empty());
    // The failed page uses the setup header, even in the uninstaller.
    EXPECT_EQ(WizardScene::texts(w).at(0), "Tolvan Setup");
    EXPECT_TRUE(fs::exists(box.home())) << "the data folder stays when it was not asked for";
}

TEST_F(WizardActions, AJobThatGetsNoThreadShowsTheSystemsMessage) {
    // Thread creation is refused for the whole loop, so neither job ever starts.
    test::RefusedThreads refused;
    for (const bool uninstall : {false, true}) {
        SCOPED_TRACE(uninstall ? "uninstall" : "install");
        WizardScene& fresh = fresh_scene();
        ui::Window& w = fresh.open(uninstall, uninstall ? WizardPage::remove : WizardPage::folder);
        click(w, uninstall ? "remove" : "install");
        // No run until idle is needed: the refusal sends the wizard to the failed page within the
        // click itself.
        EXPECT_EQ(state(w).page, WizardPage::failed);
        EXPECT_EQ(state(w).error_text, test::RefusedThreads::message());
        EXPECT_EQ(fresh.app().executor().live_tasks(), 0u);
        click(w, "close");
        EXPECT_TRUE(fresh.app().quitting());
    }
    EXPECT_FALSE(fs::exists(target));
    // Nothing was written, and no external program was called.
    EXPECT_TRUE(box.calls().empty());
}

// Times below are on the application's manual clock, which only advance moves.
TEST_F(WizardActions, TheTasksLookAtOnceAndThenEvery60Milliseconds) {
    ui::Window& w = scene().open(false, WizardPage::installing);
    const ui::WeakView<Wizard> view(std::dynamic_pointer_cast<ui::Entity<Wizard>>(w.root_view().entity()));
    ui::App& app = scene().app();

    // The install's progress is shown at every look, its result at the first look after it.
    const services::JobSlot<InstallResult> install;
    const InstallProgress progress;
    // The first look happens at 0 ms, then at 60, 120 and so on. The report at 30 ms shows only at
    // the look at 60 ms, which is why the status is unchanged at 59 ms.
    app.spawn(wizard_progress_task(view, install, progress));
    app.run_until_idle();
    EXPECT_EQ(state(w).status, "Starting") << "the first look is made at once";
    app.advance(30ms);
    progress.report("Copying the launcher");
    app.advance(29ms);
    EXPECT_EQ(state(w).status, "Starting");
    app.advance(1ms);
    EXPECT_EQ(state(w).status, "Copying the launcher");
    app.advance(30ms);
    // Stored at 90 ms, so the first look to see it is the one at 120 ms. The task then applies the
    // result and ends.
    install.store(std::unexpected("install went wrong"));
    app.advance(29ms);
    EXPECT_EQ(state(w).page, WizardPage::installing);
    app.advance(1ms);
    EXPECT_EQ(state(w).page, WizardPage::failed);
    EXPECT_EQ(state(w).error_text, "install went wrong");

    const services::JobSlot<UninstallResult> uninstall;
    // Spawned at 120 ms, it looks at once and then at 180 and 240 ms. The result stored at 210 ms
    // shows at 240 ms, not at 239, so its timing counts from its own start.
    app.spawn(wizard_uninstall_task(view, uninstall));
    app.run_until_idle();
    app.advance(90ms);
    uninstall.store({});
    app.advance(29ms);
    EXPECT_EQ(state(w).page, WizardPage::failed);
    app.advance(1ms);
    EXPECT_EQ(state(w).page, WizardPage::removed);
    EXPECT_EQ(app.executor().live_tasks(), 0u);
}

TEST_F(WizardActions, AFailedInstallTakesBackWhatItMadeAndSaysSo) {
    // The third powershell call fails, after the launcher and at least the first steps are already
    // in place, so the rollback has something to take back.
    const test::ScopedEnv fail("TV_STANDIN_FAIL", "powershell:3");
    ui::Window& w = scene().open(false, WizardPage::folder);
    click(w, "install");
    statuses_while(w, WizardPage::installing);
    EXPECT_EQ(state(w).page, WizardPage::failed);
    EXPECT_EQ(state(w).error_text, "powershell stand-in was told to fail call 3; nothing was left installed");
    // The install folder itself is gone, along with the Start menu shortcut and the registry
    // entry.
    EXPECT_FALSE(fs::exists(box.default_install()));
    EXPECT_FALSE(fs::exists(box.start_menu() / "Tolvan.lnk"));
    EXPECT_TRUE(box.registry().empty());
}

// The marker is rewritten before each shortcut; a kill at any moment must find on the disk a
// marker that names every shortcut already made, never one cut short by its own rewrite.
TEST_F(WizardActions, EachWriteOfTheMarkerReachesTheDiskWholeBeforeItTakesTheMarkersName) {
    // The marker lists what the install made, one path per line; it is written first to a .part
    // file and then takes the marker's name.
    const fs::path marker = box.default_install() / "tolvan-install.txt";
    const fs::path shortcuts[] = {box.start_menu() / "Tolvan.lnk", box.shell_desktop() / "Tolvan.lnk"};
    std::vector<std::string> written;
    test::FlushLog flushes;
    flushes.before_each([&](const test::FlushLog::Seen& seen) {
        // Only flushes of the marker's .part file are checked; every other flush is ignored.
        if (seen.path != platform::with_extension(marker, "part")) return;
        std::error_code ec;
        // The .part's contents at its flush are the next marker, so they are kept to compare with
        // the final one.
        const std::string next = fs::exists(seen.path, ec) ? test::read_all(seen.path) : std::string();
        written.push_back(next);
        // What a kill right now would leave: the marker as it stands, and the one about to replace it.
        const std::string standing = fs::exists(marker, ec) ? test::read_all(marker) : std::string();
        for (const fs::path& made : shortcuts) {
            if (!fs::exists(made, ec)) continue;
            for (const std::string& text : {standing, next})
                EXPECT_NE(text.find(made.string() + "\n"), std::string::npos) << made << " is missing from " << text;
        }
    });
    ui::Window& w = scene().open(false, WizardPage::folder);
    click(w, "install");
    statuses_while(w, WizardPage::installing);
    ASSERT_EQ(state(w).page, WizardPage::installed) << state(w).error_text;
    // An empty list would mean the .part file was never flushed.
    ASSERT_FALSE(written.empty()) << "the marker was written in place, not whole under another name first";
    // The marker left at the end is the last .part written.
    EXPECT_EQ(test::read_all(marker), written.back());
    EXPECT_FALSE(fs::exists(platform::with_extension(marker, "part")));
}

TEST_F(WizardActions, ClosingTheWindowDuringAnInstallWaitsForItsEnd) {
    // Holds the first powershell call; its gate file is at-powershell-1 under the sandbox's gate
    // folder.
    const test::ScopedEnv hold("TV_STANDIN_HOLD", "powershell:1");
    const ReleasedAtEnd release{box, "powershell:1"};
    ui::Window& w = scene().open(false, WizardPage::folder);
    click(w, "install");
    ASSERT_TRUE(scene().app().run_until([&] { return fs::exists(box.root() / "gate" / "at-powershell-1"); }, 30s));
    // A close request while the install runs must keep the window and the install going.
    w.request_close();
    scene().app().run_until_idle();
    ASSERT_EQ(scene().app().windows().size(), 1u) << "the window closed with its install under way";
    EXPECT_FALSE(scene().app().quitting());
    EXPECT_EQ(state(w).page, WizardPage::installing);

    box.release_call("powershell:1");
    // The close was remembered: once the install ends, the application quits without further
    // input.
    EXPECT_TRUE(scene().app().run_until([&] { return scene().app().quitting(); }, 60s));
    EXPECT_EQ(state(w).page, WizardPage::installed);
    EXPECT_TRUE(fs::exists(box.default_install() / "tolvan-install.txt")) << "the install went on to its end";
    EXPECT_EQ(scene().app().executor().live_tasks(), 0u);
}

TEST_F(WizardActions, CancelDuringAnUninstallWaitsForItAndASecondClickStartsNoOther) {
    const test::ScopedEnv hold("TV_STANDIN_HOLD", "reg:1");
    const ReleasedAtEnd release{box, "reg:1"};
    ui::Window& w = scene().open(true);
    click(w, "remove");
    ASSERT_TRUE(scene().app().run_until([&] { return fs::exists(box.root() / "gate" / "at-reg-1"); }, 30s));
    // A second click on remove while the uninstall is held must not start another uninstall; the
    // single reg call checked below proves this.
    click(w, "remove");
    // Cancel during the uninstall neither quits nor stops it.
    click(w, "cancel");
    EXPECT_FALSE(scene().app().quitting());
    w.request_close();
    scene().app().run_until_idle();
    ASSERT_EQ(scene().app().windows().size(), 1u);

    box.release_call("reg:1");
    EXPECT_TRUE(scene().app().run_until([&] { return scene().app().quitting(); }, 60s));
    EXPECT_EQ(state(w).page, WizardPage::removed);
    EXPECT_EQ(box.calls("reg").size(), 1u);
    EXPECT_TRUE(box.wait_for_delayed_removal());
    // The delayed removal still ran exactly once, after the held reg call.
    EXPECT_EQ(box.calls("cmd").size(), 1u);
}

TEST_F(WizardActions, WithNothingUnderWayTheWindowClosesAtOnce) {
    for (const WizardPage page : {WizardPage::folder, WizardPage::failed, WizardPage::removed}) {
        WizardScene& fresh = fresh_scene();
        // The removed page is opened as an uninstaller; the other two are opened as the installer.
        ui::Window& w = fresh.open(page == WizardPage::removed, page);
        w.request_close();
        fresh.app().run_until_idle();
        EXPECT_TRUE(fresh.app().windows().empty()) << int(page);
    }
}

TEST_F(WizardActions, TheRemovedPageSaysWhatOfTheDataFolderStayed) {
    ui::Window& w = scene().open(true);
    const fs::path held = box.home() / "launcher" / "accounts.json";
    scene().change(w, [&](Wizard& wizard, ui::Context& cx) {
        // One path is left behind, with its reason; the page names the path with the reason in
        // parentheses.
        apply_uninstall_result(wizard, cx, Uninstalled{{{held.string(), "Read-only file system"}}});
    });
    EXPECT_EQ(state(w).page, WizardPage::removed);
    const auto texts = WizardScene::texts(w);
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts.at(3), "Thanks for playing.");
    EXPECT_EQ(texts.at(4), "Not all of your Tolvan folder could be deleted. Still there: " + held.string() +
                               " (Read-only file system)");

    scene().change(w, [&](Wizard& wizard, ui::Context& cx) { apply_uninstall_result(wizard, cx, Uninstalled{}); });
    // With nothing left behind there is no message, so text 4 is the Close button.
    EXPECT_EQ(WizardScene::texts(w).at(4), "Close");
}
