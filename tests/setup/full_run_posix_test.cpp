// A whole life of the launcher in one data folder the user named: sign-in, news, a skin, the
// self-update's download, the game's download, build and play, and the log of two openings of
// the launcher window; then `--remove-data`, which must leave nothing of the launcher's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "peers/microsoft.hpp"
#include "peers/release_server.hpp"
#include "peers/textures.hpp"
#include "peers/vendor.hpp"
#include "platform/image.hpp"
#include "services/accounts.hpp"
#include "services/font_sheet.hpp"
#include "services/game_files.hpp"
#include "services/paths_log.hpp"
#include "services/sign_in.hpp"
#include "services/skins.hpp"
#include "setup/sandbox.hpp"
#include "test_settings.hpp"

using namespace tolvan;
using test::lines_of;
using test::read_all;
using test::write_all;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// Every file below `folder`, by its path there.
std::set<std::string> files_below(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(folder).generic_string());
    return files;
}

class FullRun : public ::testing::Test {
protected:
    FullRun() {
        // The peers point this process's settings at themselves; the program gets them by file.
        box.setting("release_server", server.base_url());
        for (const char* name : {"metadata_host", "asset_base"}) box.setting(name, test_settings::get(name));
        textures.use_as_vendor();
    }
    ~FullRun() override { test_settings::reset(); }

    // The program as the user runs it, with what every console run must be: nothing on standard
    // error and exit status 0. Its lines.
    Lines run(const Lines& args, const fs::path& program = TOLVAN_TEST_LAUNCHER) {
        const auto run = box.run(args, program);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        return lines_of(run.out);
    }

    peers::ReleaseServer server;
    peers::VendorPeer vendor;
    peers::MicrosoftPeer microsoft;
    peers::TexturePeer textures;
    test::Sandbox box;
    const fs::path data = box.home();
};

}  // namespace

TEST_F(FullRun, RemovingTheDataLeavesOnlyTheUsersAndTheGamesFiles) {
    server.publish_signed("servers.json", peers::servers_json({server.base_url()}));
    server.publish_signed("news.json", peers::news_json({{"2024-05-01", "Season two", "It is here."}}));
    const std::string game = read_all(fs::path(TOLVAN_TEST_PROGRAM_DIR) / "fake_game");
    server.publish_manifest(
        server.publish_release("0.2.0", "launcher/0.2.0/tolvan-launcher.exe", "#!/bin/sh\necho 'Tolvan Launcher 0.2.0'\n"),
        server.publish_release("1.0", "game/1.0/tolvan.exe", game));
    for (int i = 0; i < 12; ++i) vendor.add_object("sounds/" + std::to_string(i) + ".ogg", "object " + std::to_string(i));
    // The user's own file, and what the game keeps here: its script, what it writes, a crash report.
    write_all(data / "notes.txt", "the user's");
    write_all(data / "fake-game-script", "out hello\\n\n");
    write_all(data / "crash-reports" / "crash-2024-05-01.txt", "the game's");

    {
        // What the launcher window does in this process: the sign-in, the skin, the font sheet
        // once the game is built, and the log of two openings.
        const auto world = box.apply();
        auto started = services::start_device_sign_in();
        ASSERT_TRUE(started) << started.error().message.value_or("cancelled");
        services::CancelFlag cancel{0};
        auto signed_in = services::poll_device_token(*started, cancel, {[](std::chrono::milliseconds) {},
                                                                        [] { return std::chrono::system_clock::now(); }});
        ASSERT_TRUE(signed_in) << signed_in.error().message.value_or("cancelled");
        services::store_account(*signed_in);
        textures.set_texture("skin", peers::png_bytes(platform::RgbaImage(64, 64)));
        textures.set_profile(signed_in->uuid, peers::textures_record(textures.texture_url("skin")));
        auto skin = services::load_player_skin(signed_in->uuid);
        ASSERT_TRUE(skin) << skin.error();
        services::init_log_file();
        services::log_write_line("[12:00:00] [launcher] first opening");
    }
    EXPECT_EQ(run({"--check-updates"}), (Lines{"launcher: 0.2.0 is available (this is 0.1.2)",
                                              "game: 1.0 is available (none installed)"}));
    EXPECT_EQ(run({"--news"}), (Lines{"1 post(s)", "2024-05-01  Season two"}));
    const fs::path app = box.root() / "app" / "tolvan-launcher.exe";
    fs::create_directories(app.parent_path());
    fs::copy_file(TOLVAN_TEST_LAUNCHER, app);
    Lines updated = run({"--self-update"}, app);
    std::ranges::sort(updated);
    EXPECT_EQ(updated, (Lines{"Tolvan Launcher 0.2.0", "updated 0.1.2 -> 0.2.0; started the new launcher"}));
    EXPECT_EQ(run({"--update-game"}), Lines{"installed " + (data / "versions" / "1.0" / "tolvan.exe").string()});
    EXPECT_EQ(run({"--build"}).back(), "built");
    EXPECT_EQ(run({"--play"}), (Lines{"[game] hello", "game exited: exit code: 0"}));
    {
        const auto world = box.apply();
        ASSERT_TRUE(services::extract_font_sheet(services::client_jar_path()));
        services::init_log_file();
        services::log_write_line("[12:00:01] [launcher] second opening");
    }

    // The run wrote what a real one does, so that the check below means something.
    const std::set<std::string> written = files_below(data);
    for (const char* file :
         {"logs/launcher.log", "logs/launcher-previous.log", "launcher/accounts.json", "launcher/servers.json",
          "launcher/servers.json.sig", "launcher/news.json", "launcher/news.json.sig", "launcher/ascii.png",
          "launcher/updates/tolvan-launcher-0.2.0.exe", "versions/1.0/tolvan.exe", "versions/1.8.9/1.8.9.jar",
          "assets/indexes/1.8.json", "assets/tolvan-built", "fake-game-start"})
        EXPECT_TRUE(written.contains(file)) << file;
    const std::string skin_folder = "launcher/skins/" + std::string(peers::MicrosoftPeer::device_player) + "/";
    EXPECT_TRUE(written.contains(skin_folder + "skin.png"));
    EXPECT_TRUE(std::ranges::any_of(written, [](const std::string& f) { return f.starts_with("assets/objects/"); }));

    EXPECT_EQ(run({"--uninstall", "--silent", "--remove-data"}), Lines{"removed"});
    EXPECT_EQ(files_below(data), (std::set<std::string>{"crash-reports/crash-2024-05-01.txt", "fake-game-script",
                                                         "fake-game-start", "notes.txt"}))
        << "a file the launcher writes is missing from its list of data files";
    for (const char* emptied : {"launcher", "logs", "versions", "assets"}) EXPECT_FALSE(fs::exists(data / emptied)) << emptied;
    EXPECT_TRUE(box.wait_for_delayed_removal());
}
