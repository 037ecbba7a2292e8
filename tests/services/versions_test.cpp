/*
 * These tests check how version strings are compared and how installed games are found in the
 * versions folder of the data home. The comparison tests call version_newer, version_less,
 * parse_version_numbers and leading_digits directly. The InstalledGames fixture points TOLVAN_HOME
 * at a fresh temporary folder. That way newest_installed_game, has_game_exe,
 * installed_game_versions_next and game_update_offered only see the folders each test creates.
 */
#include <gtest/gtest.h>

#include "services/paths_log.hpp"
#include "services/versions.hpp"
#include "support/temp_dir.hpp"
#include "support/windows_build.hpp"

using namespace tolvan;
using services::version_newer;

TEST(VersionOrder, ComparesNumberByNumberIgnoringTrailingZeros) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"0.2.0", "0.1.2", true},
        {"0.1.2", "0.1.2", false},
        {"0.1.2.0", "0.1.2", false},
        {"0.1.2", "0.1.2.0", false},
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"2", "1.99.99", true},
        {"1.2.3-beta", "1.2.3", false},
        {"1.2.3", "1.2.3-beta", false},
        {"1.2.1", "1.2", true},
        {"1.99999999999999999999", "1", false},  // a part too large for 64 bits reads as 0
        {"1", "1.99999999999999999999", false},
        {"18446744073709551615", "18446744073709551614", true},
        {"", "0.0", false},
        {"beta", "0", false},
        {"0.0.1", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
        // version_less(b, a) must agree with version_newer(a, b) for every row, so a tie is false
        // both ways.
        EXPECT_EQ(services::version_less(c.b, c.a), c.newer) << c.b << " < " << c.a;
    }
}

TEST(VersionOrder, ReadsLeadingDigitsOfEveryPart) {
    using V = std::vector<std::uint64_t>;
    // An empty part between two dots reads as 0, and so does an empty last part after a trailing
    // dot.
    EXPECT_EQ(services::parse_version_numbers("1..2"), (V{1, 0, 2}));
    EXPECT_EQ(services::parse_version_numbers("1.2."), (V{1, 2, 0}));
    // An empty string still gives one part, 0, which is why "" ties with "0.0" in the table above.
    EXPECT_EQ(services::parse_version_numbers(""), (V{0}));
    // Reading stops at the first non-digit: "3-beta" gives 3, "12a7" gives 12, and "x9" gives 0
    // because it starts with a letter.
    EXPECT_EQ(services::parse_version_numbers("3-beta.12a7.x9"), (V{3, 12, 0}));
    // Leading zeros are dropped, and a part one past the 64-bit maximum falls to 0 instead of
    // wrapping or failing.
    EXPECT_EQ(services::parse_version_numbers("007.18446744073709551616"), (V{7, 0}));
    EXPECT_EQ(services::leading_digits("12a7"), "12");
    EXPECT_EQ(services::leading_digits("a1"), "");
}

namespace {

class InstalledGames : public ::testing::Test {
protected:
    test::TempDir home;
    // Declared after home, so the variable is set once the folder exists and is restored before
    // the folder is removed.
    test::ScopedEnv home_env{"TOLVAN_HOME", home.path().string()};

    // A version folder counts as installed only once the file at game_exe_path(version) exists.
    void install(const std::string& version) { test::write_all(services::game_exe_path(version), "game"); }
    void folder_without_game(const std::string& name) {
        std::filesystem::create_directories(home / "versions" / name);
    }
    static services::ReleaseInfo release_of(const std::string& version) {
        services::ReleaseInfo release;
        // Only the version matters to game_update_offered here, so the hash and notes stay empty.
        release.game = services::ReleaseEntry{.version = version, .file = "game/tolvan.exe", .sha256 = {}, .notes = {}};
        return release;
    }
};

}  // namespace

TEST_F(InstalledGames, NewestIsTheHighestFolderHoldingTheGame) {
    install("0.1.0");
    install("0.2.0");
    folder_without_game("0.3.0");
    folder_without_game("1.8.9");  // the vendor's client jar lives here
    EXPECT_EQ(services::newest_installed_game(), "0.2.0");
}

TEST_F(InstalledGames, NothingInstalledWhenNoFolderHoldsTheGame) {
    EXPECT_EQ(services::newest_installed_game(), std::nullopt) << "no versions folder";
    folder_without_game("1.8.9");
    test::write_all(home / "versions/stray.txt", "");
    // A directory named tolvan.exe does not count as the game.
    std::filesystem::create_directories(home / "versions/0.4.0/tolvan.exe");  // a folder, not a file
    EXPECT_EQ(services::newest_installed_game(), std::nullopt);
}

TEST_F(InstalledGames, LinksAreFollowedAndBadNamesSkipped) {
    if (test::windows_build()) GTEST_SKIP() << "symbolic links need a privilege on Windows";
    install("0.1.0");
    test::write_all(home / "elsewhere/tolvan.exe", "game");
    // The game is found through a linked folder, and that folder's name, 0.5.0, is the version.
    std::filesystem::create_directory_symlink(home / "elsewhere", home / "versions/0.5.0");
    // This folder name is not valid text, so it is skipped even though 0.9.0 would be the newest.
    test::write_all(home / "versions/0.9.0\xff/tolvan.exe", "game");  // not valid text
    EXPECT_EQ(services::newest_installed_game(), "0.5.0");
    EXPECT_TRUE(services::has_game_exe("0.5.0"));
    EXPECT_FALSE(services::has_game_exe("0.6.0"));
}

// "1.2" and "1.2.0" compare equal, so the winner depends on the directory listing order. The test
// reads that order itself and expects the equal folder listed later.
TEST_F(InstalledGames, OfEqualVersionsTheOneListedLaterWins) {
    install("1.2");
    install("1.2.0");
    install("1.1.9");
    std::string listed_last;
    for (const auto& entry : std::filesystem::directory_iterator(home / "versions"))
        if (entry.path().filename() != "1.1.9") listed_last = entry.path().filename().string();
    EXPECT_EQ(services::newest_installed_game(), listed_last);
}

TEST_F(InstalledGames, TheListingYieldsEachInstalledVersionOnce) {
    install("0.1.0");
    install("0.2.0");
    folder_without_game("0.3.0");
    // The caller owns the iterator. Each call advances it to the next folder holding the game, and
    // nullopt ends the loop. The listing order is not fixed, so the result is sorted before the
    // check.
    std::filesystem::directory_iterator listing(home / "versions");
    std::vector<std::string> seen;
    while (auto version = services::installed_game_versions_next(listing)) seen.push_back(*version);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"0.1.0", "0.2.0"}));
}

// The returned pointer must be the address of the given release's game entry, not a copy. It is
// returned when nothing is installed or the newest install is older. It is null when the install
// is equal or newer, or when the release publishes no game.
TEST_F(InstalledGames, AGameIsOfferedOnlyWhenNewerThanTheInstalledOne) {
    const auto release = release_of("0.2.0");
    EXPECT_EQ(services::game_update_offered(release), &*release.game) << "nothing installed";
    install("0.1.9");
    EXPECT_EQ(services::game_update_offered(release), &*release.game);
    install("0.2.0");
    EXPECT_EQ(services::game_update_offered(release), nullptr);
    install("0.3.0");
    EXPECT_EQ(services::game_update_offered(release), nullptr);
    EXPECT_EQ(services::game_update_offered(services::ReleaseInfo{}), nullptr) << "no game published";
}
