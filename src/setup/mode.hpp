#pragma once
// Which face the program shows when no console command was given: the installer wizard, the
// uninstaller wizard or the launcher, and which screen the launcher opens on.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvan::setup {

namespace fs = std::filesystem;

enum class InstallMode : std::uint8_t {
    installer = 0,
    uninstaller = 1,
    launcher = 2,
};

// The argument after the first "--screen", taken as it stands; "login", not given, without one.
struct ScreenWord {
    std::string word = "login";
    bool given = false;
};

// `args` hold the program path first, then the arguments.
ScreenWord choose_screen_word(const std::vector<std::string>& args);

// What the choice depends on besides the arguments.
struct StartPlace {
    std::optional<fs::path> executable;  // the running program, when it can be found
    fs::path default_install_dir;
    bool home_set = false;  // TOLVAN_HOME names the data folder, whatever its value
};
StartPlace current_start_place();

InstallMode choose_install_mode(const std::vector<std::string>& args, const StartPlace& place);

// A folder of a build tree ("target", "deps", "target-...", "...-target") on the path.
bool in_development_folder(const fs::path& executable);

}  // namespace tolvan::setup
