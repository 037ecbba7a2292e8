// The launcher window in each of its faces, drawn headless. Each face must show the elements that
// make it; with TOLVAN_LAUNCHER_PICTURES naming a folder, the pictures are saved there to look at
// (script/launcher-pictures).

#include <gtest/gtest.h>

#include "launcher/player_panel.hpp"
#include "launcher_fixture.hpp"
#include "peers/textures.hpp"
#include "render/skinview.hpp"

using namespace tolvan;
using launcher::LauncherTab;
using launcher::SignInState;
using namespace std::chrono_literals;

namespace {

class Pictures : public test::LauncherTest {
protected:
    // Runs the app until idle so the window reflects the launcher just shown, then expects every
    // listed element id; a miss names both the face and the id. Only when TOLVAN_LAUNCHER_PICTURES
    // is set is the folder created and the frame saved as "<name>.png", and a failed save reports
    // its error. Removing the window and idling again leaves no window behind for the next show.
    void picture(const std::string& name, const std::vector<std::string>& ids) {
        app->run_until_idle();
        for (const std::string& id : ids) EXPECT_TRUE(window().find(id)) << name << ": no " << id;
        if (const char* folder = std::getenv("TOLVAN_LAUNCHER_PICTURES")) {
            std::filesystem::create_directories(folder);
            auto saved = window().save_png(std::filesystem::path(folder) / (name + ".png"));
            EXPECT_TRUE(saved) << saved.error();
        }
        window().remove();
        app->run_until_idle();
    }

    // A signed-in launcher whose card is forced into the given state, with the window icon as
    // logo. The three saved accounts get the distinct letters 'a', 'b' and 'c', so the open list
    // in the offered state has three rows.
    launcher::Launcher card(SignInState state) {
        launcher::Launcher l = signed_in(test::account_named("Alex"));
        // The result of decode_png is dereferenced, so the bundled icon is expected to decode.
        l.sign_in.logo = ui::make_display_image(*platform::decode_png(launcher::window_icon_png()));
        l.sign_in.state = state;
        l.sign_in.accounts = {test::account_named("Alex", 'a'), test::account_named("Steve", 'b'),
                      test::account_named("Notch_Fan_2009", 'c')};
        return l;
    }

    // The Home face with everything filled in: a ready Play button, two news posts and a figure.
    launcher::Launcher home_with_news() {
        launcher::Launcher l = signed_in(test::account_named("Alex"));
        l.play.kind = launcher::PlayButtonKind::play;
        l.play.label = "Play";
        l.play.status = "Tolvan 1.2 is ready";
        // The first post's body mixes a markdown link, a bulleted list and a bare URL, so the
        // notes face shows links in both forms.
        l.body.posts = {{"2026-12-05", "Tolvan 1.2",
                    "Faster chunk loading and a new [launcher page](https://tolvan.example/launcher) with the "
                    "release notes.\n\n- Smoother water at long view distances\n- Fixed a crash when the "
                    "window is resized while loading (see https://tolvan.example/issues/12)."},
                   {"2026-11-20", "Welcome", "The first release of Tolvan is out. Have fun!"}};
        // The third field is false, matching the non-slim model that figure() builds in the panel
        // tests.
        l.preview.player_view =
            render::build_player_model({peers::face_coloured_skin(64, 64), peers::cape_image(), false});
        return l;
    }
};

}  // namespace

// The offered state must also show the existing account's name, play and sign-out controls, and
// the open list must show one row per saved account, numbered from 0.
TEST_F(Pictures, TheSignInCardInEachState) {
    show(card(SignInState::needed));
    picture("card-needed", {"microsoft"});
    show(card(SignInState::signing_in));
    picture("card-signing-in", {"microsoft"});
    auto failed = card(SignInState::failed);
    show(std::move(failed));
    picture("card-failed", {"microsoft"});
    show(card(SignInState::offered));
    picture("card-offered", {"existing-user", "existing-play", "existing-out", "microsoft"});
    auto open_list = card(SignInState::offered);
    open_list.sign_in.account_list_open = true;
    show(std::move(open_list));
    picture("card-offered-list", {"account-0", "account-1", "account-2"});
}

TEST_F(Pictures, TheSignedInWindowOnBothTabs) {
    // The figure only appears once the spawned loop has installed a rendered frame, so the picture
    // waits up to 10 seconds for preview.skin_frame.
    auto view = show(home_with_news());
    app->spawn(launcher::skin_view_tick_task(window().handle(), view.downgrade()));
    ASSERT_TRUE(wait_for([&] { return view.read().preview.skin_frame != nullptr; }, 10s));
    picture("home", {"Home", "Tolvan Log", "notes", "player", "news-link-1", "news-link-2", "news-link-3", "play",
                     "discord", "switch-user"});

    auto log = home_with_news();
    log.body.tab = LauncherTab::log;
    for (int i = 0; i < 40; ++i)
        log.log.lines.push_back(fmt::format("[12:00:{:02}] [{}] line {}", i, i % 7 == 3 ? "error" : "game", i));
    show(std::move(log));
    picture("log", {"log", "Home"});

    // The Home face with nothing loaded: no posts, no figure, no Play button, and a status longer
    // than its column, drawn in a 420 x 300 window.
    auto empty = home_with_news();
    empty.body.posts.clear();
    empty.preview.player_view.reset();
    empty.preview.skin_status = "Loading your skin...";
    empty.play.kind = launcher::PlayButtonKind::none;
    empty.play.status = "Downloading Tolvan 1.2: 45% (31.5 of 70.0 MB)";  // wider than its column
    show(std::move(empty), {420, 300});
    picture("home-small-empty", {"notes", "player", "play"});
}
