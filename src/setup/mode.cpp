#include "setup/mode.hpp"

#include <algorithm>

#include "platform/os.hpp"
#include "platform/path_text.hpp"
#include "platform/text.hpp"
#include "setup/installer.hpp"

namespace tolvan::setup {
namespace {

bool has_argument(const std::vector<std::string>& args, std::string_view option) {
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), option) != args.end();
}

// An installed copy outside the default folder (chosen with Browse or --dir) is known by the
// install marker the installer leaves beside it.
bool is_installed_copy(const StartPlace& place) {
    const fs::path& exe = *place.executable;
    if (same_path(exe, place.default_install_dir / installed_exe_name)) return true;
    return exe.filename() == installed_exe_name && is_install_folder(exe.parent_path());
}

}  // namespace

ScreenWord choose_screen_word(const std::vector<std::string>& args) {
    if (args.size() < 2) return {};
    auto at = std::find(args.begin() + 1, args.end(), "--screen");
    if (at == args.end() || std::next(at) == args.end()) return {};
    return {*std::next(at), true};
}

StartPlace current_start_place() {
    StartPlace place;
    if (auto exe = platform::executable_path()) place.executable = std::move(*exe);
    place.default_install_dir = default_install_dir();
    place.home_set = platform::env_var("TOLVAN_HOME").has_value();
    return place;
}

InstallMode choose_install_mode(const std::vector<std::string>& args, const StartPlace& place) {
    if (has_argument(args, "--uninstall")) return InstallMode::uninstaller;
    if (place.executable && is_installed_copy(place)) return InstallMode::launcher;
    if (place.home_set) return InstallMode::launcher;
    if (has_argument(args, "--portable") || has_argument(args, "--screen")) return InstallMode::launcher;
    if (!place.executable) return InstallMode::installer;
    if (in_development_folder(*place.executable)) return InstallMode::launcher;
    return InstallMode::installer;
}

bool in_development_folder(const fs::path& executable) {
    return std::ranges::any_of(executable, [](const fs::path& component) {
        const std::string name = platform::path_to_utf8(component);
        return name == "target" || name == "deps" ||
               (name.size() >= 7 && (name.starts_with("target-") || name.ends_with("-target")));
    });
}

}  // namespace tolvan::setup
