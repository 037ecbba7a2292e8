#include "services/game_files.hpp"

#include "services/paths_log.hpp"

namespace tolvan::services {

fs::path client_jar_path() {
    return data_dir() / "versions" / game_version / (std::string(game_version) + ".jar");
}

fs::path assets_dir() { return data_dir() / "assets"; }

fs::path built_marker_path() { return assets_dir() / "tolvan-built"; }

}  // namespace tolvan::services
