#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fs.hpp"
#include "services/data_files.hpp"
#include "services/font_sheet.hpp"
#include "services/game_files.hpp"
#include "services/paths_log.hpp"
#include "services/skins.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

class DataFiles : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv home_env{"TOLVAN_HOME", home.path().string()};

    static fs::path below_data(const fs::path& path) { return path.lexically_relative(services::data_dir()); }
};

}  // namespace

TEST_F(DataFiles, EveryPathTheServicesWriteIsTheLaunchers) {
    using platform::with_extension;
    const auto beside = [](fs::path path) { return path += ".part"; };
    const fs::path accounts = services::accounts_file_path();
    const fs::path servers = services::server_list_path();
    const fs::path news = services::news_cache_path();
    const fs::path update = services::updates_dir() / "tolvan-launcher-0.2.0.exe";
    const fs::path skins = services::skin_cache_dir(std::string(32, 'c'));
    const fs::path game = services::game_exe_path("0.2.0");
    const fs::path object = services::assets_dir() / "objects" / "ab" / ("ab" + std::string(38, '0'));
    const fs::path index = services::assets_dir() / "indexes" / "1.8.json";
    const fs::path written[] = {
        accounts, with_extension(accounts, "tmp"), with_extension(accounts, "lock"), services::account_file_path(),
        servers, with_extension(servers, "json.sig"), beside(servers), beside(with_extension(servers, "json.sig")),
        news, with_extension(news, "json.sig"), beside(news), beside(with_extension(news, "json.sig")),
        update, with_extension(update, "part"),
        skins / "skin.png", skins / "cape.png", skins / "model.txt",
        services::font_sheet_path(), with_extension(services::font_sheet_path(), "part"),
        game, with_extension(game, "part"),
        services::client_jar_path(), with_extension(services::client_jar_path(), "part"),
        index, with_extension(index, "part"), object, with_extension(object, "part"),
        services::built_marker_path(), with_extension(services::built_marker_path(), "part"),
    };
    for (const fs::path& path : written) {
        const fs::path relative = below_data(path);
        EXPECT_TRUE(services::is_launcher_data_file(relative)) << relative;
        for (fs::path folder = relative.parent_path(); !folder.empty(); folder = folder.parent_path())
            EXPECT_TRUE(services::leads_to_launcher_data(folder)) << folder;
    }

    // The log, opened twice as two openings of the launcher window leave it.
    services::init_log_file();
    services::log_write_line("first");
    services::init_log_file();
    services::log_write_line("second");
    std::size_t logs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        if (!entry.is_regular_file()) continue;
        ++logs;
        EXPECT_TRUE(services::is_launcher_data_file(below_data(entry.path()))) << entry.path();
    }
    EXPECT_EQ(logs, 2u);
}

TEST_F(DataFiles, TheGamesAndTheUsersFilesAreNot) {
    for (const char* relative :
         {"options.txt", "saves/world/level.dat", "crash-reports/crash-2024.txt", "logs/latest.log", "launcher/readme.txt",
          "launcher/skins/notes.txt", "launcher/skins/" "cccc/notes.txt", "versions/1.0/saves/world.dat",
          "versions/1.0/1.8.9.jar", "versions/1.8.9/options.txt", "assets/objects/icons/tolvan.png",
          "assets/objects/ab", "assets/style.css", "launcher", "launcher/updates/readme.txt", "fake-game-start"})
        EXPECT_FALSE(services::is_launcher_data_file(relative)) << relative;
    for (const char* folder : {"crash-reports", "saves", "versions/1.0/saves", "assets/objects/icons", "screenshots",
                               "launcher/accounts.json", "assets/tolvan-built"})
        EXPECT_FALSE(services::leads_to_launcher_data(folder)) << folder;
    for (const char* folder : {"logs", "launcher", "launcher/skins/cccc", "versions/1.0", "assets/objects/ab"})
        EXPECT_TRUE(services::leads_to_launcher_data(folder)) << folder;
}
