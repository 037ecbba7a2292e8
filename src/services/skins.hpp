#pragma once
// A player's look, from the game vendor's profile and texture servers, with a copy on disk per
// player that answers while it is fresh and whenever the network path fails.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image.hpp"

namespace tolvan::services {

namespace fs = std::filesystem;

struct PlayerSkin {
    platform::RgbaImage skin;                 // at most 1024 pixels each way
    std::optional<platform::RgbaImage> cape;  // at most 1024 pixels each way
    bool slim = false;                        // three-pixel arms
};

// Blocks for up to three requests. The only message that skips the cache is "not a player id".
std::expected<PlayerSkin, std::string> load_player_skin(std::string_view player_id);

// The cache folder's skin, cape and arm model, whatever their age; none when the skin won't load.
std::optional<PlayerSkin> load_cached_skin(std::string_view player_id);

// launcher/skins/<player id> in the data folder, the id's letter case kept.
fs::path skin_cache_dir(std::string_view player_id);

// One GET, 20 s overall, body at most 1 MiB.
std::expected<std::string, std::string> fetch_bytes(const std::string& address);

// Only addresses on the texture host, always fetched over https.
std::expected<std::string, std::string> fetch_texture(std::string_view address);

// PNG to RGBA; more than 1024 pixels either way is "the texture is too large".
std::expected<platform::RgbaImage, std::string> decode_texture(std::string_view bytes);

// Standard-alphabet base64 where "=" is skipped wherever it stands and every other character
// outside the alphabet (white space too) fails; leftover bits are dropped.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tolvan::services
