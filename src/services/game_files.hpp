#pragma once
// Minecraft 1.8.9's client jar and the assets of the index "1.8", fetched from the game vendor's
// servers into the data folder and verified against the vendor's SHA-1 digests.

#include <filesystem>

namespace tolvan::services {

namespace fs = std::filesystem;

inline constexpr const char* game_version = "1.8.9";
inline constexpr const char* asset_index_id = "1.8";

// data folder / versions / 1.8.9 / 1.8.9.jar
fs::path client_jar_path();
// data folder / assets
fs::path assets_dir();
// data folder / assets / tolvan-built
fs::path built_marker_path();

}  // namespace tolvan::services
