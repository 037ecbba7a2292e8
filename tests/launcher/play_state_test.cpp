/*
 * Checks refresh_play_state, which sets the play button's kind, label and status from five inputs:
 * whether an account is signed in, the offered release, the installed game, whether its files are
 * built, and whether the update check failed. The table lists cases in the order they take
 * precedence, and each case starts from an empty home folder, so no install carries over. A second
 * test checks that versions are ranked as numbers, not as text.
 */
#include <gtest/gtest.h>

#include "launcher/play_state.hpp"
#include "launcher_fixture.hpp"

using namespace tolvan;
using launcher::PlayButtonKind;

namespace {

class PlayState : public test::LauncherTest {};

// A release entry for the given version, with a file path under files/game and a hash 64
// characters long, the length of a hex SHA-256.
services::ReleaseEntry release(const std::string& version) {
    services::ReleaseEntry e;
    e.version = version;
    e.file = "files/game/tolvan-" + version + ".exe";
    e.sha256 = std::string(64, '0');
    return e;
}

}  // namespace

// Read top to bottom, the rows show the precedence: a missing account beats everything, even a
// built install or a failed check. An offered release beats an installed one, and a failed check
// does not hide a built install.
TEST_F(PlayState, FollowsTheFirstRowThatMatches) {
    struct Case {
        bool account;
        std::optional<std::string> offered;
        std::optional<std::string> installed;
        bool built;
        bool check_failed;
        PlayButtonKind kind;
        const char* label;
        const char* status;
    };
    const Case cases[] = {
        {false, "1.1", "1.0", true, false, PlayButtonKind::none, "Log in to play", "Log in to download & play Tolvan"},
        {false, std::nullopt, std::nullopt, false, true, PlayButtonKind::none, "Log in to play",
         "Log in to download & play Tolvan"},
        {true, "1.1", std::nullopt, false, false, PlayButtonKind::download, "Download Tolvan 1.1",
         "Ready to download & play Tolvan"},
        // An offered release wins over an older version that could be played.
        {true, "1.1", "1.0", true, false, PlayButtonKind::download, "Download Tolvan 1.1", "Tolvan 1.1 is available"},
        {true, std::nullopt, std::nullopt, false, false, PlayButtonKind::none, "Play", "No game release published yet"},
        {true, std::nullopt, std::nullopt, false, true, PlayButtonKind::none, "Play",
         "Couldn't check for updates (see the Tolvan Log)"},
        {true, std::nullopt, "1.0", true, true, PlayButtonKind::play, "Play", "Tolvan 1.0 is ready"},
        {true, std::nullopt, "1.0", false, false, PlayButtonKind::build, "Build Tolvan",
         "Tolvan 1.0 needs Minecraft 1.8.9's files"},
    };
    for (const Case& c : cases) {
        // Clears installs and built markers left by the previous case.
        std::filesystem::remove_all(home());
        if (c.installed) install_game(*c.installed);
        if (c.built) mark_game_files_built();
        launcher::Launcher l;
        if (c.account) l.account = test::account_named("Alex");
        if (c.offered) l.play.offered_game = release(*c.offered);
        launcher::refresh_play_state(l, c.check_failed);
        // Names the failing row by its expected status.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(l.play.kind, c.kind);
        EXPECT_EQ(l.play.label, c.label);
        EXPECT_EQ(l.play.status, c.status);
    }
}

// As text "1.10" sorts before "1.9". The status naming 1.10 shows that version parts are compared
// as numbers.
TEST_F(PlayState, TheNewestInstalledVersionIsTheOneNamed) {
    install_game("1.9");
    install_game("1.10");
    mark_game_files_built();
    launcher::Launcher l;
    l.account = test::account_named("Alex");
    launcher::refresh_play_state(l, false);
    EXPECT_EQ(l.play.status, "Tolvan 1.10 is ready");
}
