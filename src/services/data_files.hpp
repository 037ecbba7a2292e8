#pragma once
// The names the launcher writes by below its data folder, and from them the list of what is the
// launcher's there. The services make their paths from these names, and `--remove-data` deletes
// from a folder the user named only what the list holds: a file a service starts writing under a
// new name belongs here, or it would silently outlive the removal.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvan::services {

namespace data_names {
inline constexpr std::string_view logs = "logs";
inline constexpr std::string_view log_file = "launcher.log";
inline constexpr std::string_view previous_log_file = "launcher-previous.log";
inline constexpr std::string_view launcher = "launcher";
inline constexpr std::string_view accounts = "accounts.json";
inline constexpr std::string_view older_account = "account.json";
inline constexpr std::string_view servers = "servers.json";
inline constexpr std::string_view news = "news.json";
inline constexpr std::string_view font_sheet = "ascii.png";
inline constexpr std::string_view updates = "updates";
// A downloaded launcher is this, its version and ".exe".
inline constexpr std::string_view launcher_update = "tolvan-launcher-";
inline constexpr std::string_view skins = "skins";
inline constexpr std::string_view skin = "skin.png";
inline constexpr std::string_view cape = "cape.png";
inline constexpr std::string_view model = "model.txt";
inline constexpr std::string_view versions = "versions";
inline constexpr std::string_view game_exe = "tolvan.exe";
inline constexpr std::string_view client_jar_extension = ".jar";
inline constexpr std::string_view assets = "assets";
inline constexpr std::string_view asset_indexes = "indexes";
inline constexpr std::string_view asset_objects = "objects";
inline constexpr std::string_view built_marker = "tolvan-built";
}  // namespace data_names

// What the launcher itself writes below the data folder, one pattern a file: names joined by
// "/", where "*" is any name, a name ending in "*" any name that begins so (a temporary, lock or
// signature file comes with its target's name) and "##" a name of two hexadecimal digits. The
// game's own files (its saves, options and crash reports) are not in it.
std::vector<std::string> launcher_data_files();

// Whether a path below the data folder names one of those files, and whether it names a folder
// on the way to one.
bool is_launcher_data_file(const std::filesystem::path& relative);
bool leads_to_launcher_data(const std::filesystem::path& relative);

}  // namespace tolvan::services
