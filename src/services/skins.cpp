#include "services/skins.hpp"

#include <array>
#include <chrono>
#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/http.hpp"
#include "platform/json.hpp"
#include "platform/png.hpp"
#include "platform/text.hpp"
#include "services/build_settings.hpp"
#include "services/data_files.hpp"
#include "services/paths_log.hpp"

namespace tolvan::services {
namespace {

using platform::Json;

constexpr std::size_t body_limit = 1 << 20;
constexpr std::size_t model_limit = 64;  // "slim" or "classic"
constexpr std::uint32_t largest_texture = 1024;
constexpr std::int64_t fresh_ticks = 600LL * 10'000'000;  // ten minutes in 100 ns ticks
constexpr std::string_view no_skin = "this player has no skin set";

bool is_player_id(std::string_view id) {
    if (id.size() != 32) return false;
    for (char c : id) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}


// Fresh means written in the last ten minutes; a time in the future is not fresh, so a clock
// that was set back cannot pin an old skin forever.
bool cache_is_fresh(const fs::path& skin_file) {
    std::error_code ec;
    const fs::file_time_type written = fs::last_write_time(skin_file, ec);
    if (ec) return false;
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    const std::int64_t age = std::chrono::duration_cast<Ticks>(fs::file_time_type::clock::now() - written).count();
    return age >= 0 && age < fresh_ticks;
}

struct SkinAddresses {
    std::string skin;
    std::optional<std::string> cape;
    bool slim = false;
};

const Json* path_in(const Json& root, std::initializer_list<std::string_view> keys) {
    const Json* at = &root;
    for (auto key : keys) {
        at = platform::member(*at, key);
        if (!at) return nullptr;
    }
    return at;
}

// The profile's "textures" property holds base64 of another JSON document with the addresses.
std::expected<SkinAddresses, std::string> read_profile(std::string_view body) {
    auto profile = platform::parse_json(body);
    if (!profile) return std::unexpected(profile.error());
    const Json* properties = platform::member(*profile, "properties");
    if (!properties || !properties->is_array()) return std::unexpected(std::string(no_skin));
    const std::string* value = nullptr;
    for (const Json& property : *properties) {
        const std::string* name = platform::member_text(property, "name");
        if (name && *name == "textures") {
            value = platform::member_text(property, "value");
            break;
        }
    }
    if (!value) return std::unexpected(std::string(no_skin));
    auto decoded = decode_base64(*value);
    if (!decoded) return std::unexpected(std::string(no_skin));
    auto record = platform::parse_json(*decoded);
    if (!record) return std::unexpected(std::string(no_skin));

    const Json* skin = path_in(*record, {"textures", "SKIN", "url"});
    if (!skin || !skin->is_string()) return std::unexpected(std::string(no_skin));
    SkinAddresses addresses;
    addresses.skin = skin->get<std::string>();
    const Json* model = path_in(*record, {"textures", "SKIN", "metadata", "model"});
    addresses.slim = model && model->is_string() && model->get_ref<const std::string&>() == "slim";
    if (const Json* cape = path_in(*record, {"textures", "CAPE", "url"}); cape && cape->is_string())
        addresses.cape = cape->get<std::string>();
    return addresses;
}

// Every file step is best effort: a cache that could not be written only costs a later request.
void write_cache(const fs::path& dir, const std::string& skin, const std::optional<std::string>& cape, bool slim) {
    (void)platform::create_folders(dir);
    (void)platform::write_file(dir / data_names::skin, skin);
    (void)platform::write_file(dir / data_names::model, slim ? "slim" : "classic");
    if (cape) (void)platform::write_file(dir / data_names::cape, *cape);
    else (void)platform::remove_file(dir / data_names::cape);
}

std::expected<PlayerSkin, std::string> fetch_player_skin(std::string_view player_id) {
    auto body = fetch_bytes(fmt::format("https://{}/session/minecraft/profile/{}", build_settings::profile_host(),
                                        player_id));
    if (!body) return std::unexpected(body.error());
    auto addresses = read_profile(*body);
    if (!addresses) return std::unexpected(addresses.error());

    auto skin_bytes = fetch_texture(addresses->skin);
    if (!skin_bytes) return std::unexpected(skin_bytes.error());
    std::optional<std::string> cape_bytes;
    if (addresses->cape) {
        auto fetched = fetch_texture(*addresses->cape);
        if (!fetched) return std::unexpected(fetched.error());
        cape_bytes = std::move(*fetched);
    }

    write_cache(skin_cache_dir(player_id), *skin_bytes, cape_bytes, addresses->slim);

    PlayerSkin result;
    auto skin = decode_texture(*skin_bytes);
    if (!skin) return std::unexpected(skin.error());
    result.skin = std::move(*skin);
    if (cape_bytes) {
        auto cape = decode_texture(*cape_bytes);
        if (!cape) return std::unexpected(cape.error());
        result.cape = std::move(*cape);
    }
    result.slim = addresses->slim;
    return result;
}

}  // namespace

fs::path skin_cache_dir(std::string_view player_id) {
    return data_dir() / data_names::launcher / data_names::skins / fs::path(std::string(player_id));
}

std::expected<PlayerSkin, std::string> load_player_skin(std::string_view player_id) {
    if (!is_player_id(player_id)) return std::unexpected(std::string("not a player id"));
    if (cache_is_fresh(skin_cache_dir(player_id) / data_names::skin)) {
        if (auto cached = load_cached_skin(player_id)) return std::move(*cached);
    }
    auto fetched = fetch_player_skin(player_id);
    if (fetched) return fetched;
    if (auto cached = load_cached_skin(player_id)) return std::move(*cached);
    return fetched;
}

std::optional<PlayerSkin> load_cached_skin(std::string_view player_id) {
    const fs::path dir = skin_cache_dir(player_id);
    // Each file holds no more than its download could bring.
    auto bytes = platform::read_regular_file(dir / data_names::skin, body_limit);
    if (!bytes) return std::nullopt;
    auto skin = decode_texture(*bytes);
    if (!skin) return std::nullopt;

    PlayerSkin result;
    result.skin = std::move(*skin);
    if (auto cape_bytes = platform::read_regular_file(dir / data_names::cape, body_limit)) {
        if (auto cape = decode_texture(*cape_bytes)) result.cape = std::move(*cape);
    }
    if (auto model = platform::read_regular_file(dir / data_names::model, model_limit))
        result.slim = platform::trim_unicode_whitespace(*model) == "slim";
    return result;
}

std::expected<std::string, std::string> fetch_bytes(const std::string& address) {
    platform::http::Request request;
    request.url = address;
    request.timeout = std::chrono::seconds(20);
    request.extra_ca_file = build_settings::extra_ca_file();
    auto response = platform::http::fetch(request, body_limit);
    if (response) return std::move(response->body);
    const auto& failure = response.error();
    if (failure.stage == platform::http::Failure::Stage::body) return std::unexpected(failure.message);
    return std::unexpected(fmt::format("couldn't fetch {} ({})", address, failure.message));
}

std::expected<std::string, std::string> fetch_texture(std::string_view address) {
    const std::string host = build_settings::texture_host();
    for (std::string_view scheme : {"http://", "https://"}) {
        const std::string prefix = fmt::format("{}{}/", scheme, host);
        if (address.starts_with(prefix))
            return fetch_bytes(fmt::format("https://{}/{}", host, address.substr(prefix.size())));
    }
    return std::unexpected(std::string("the skin is not on Mojang's texture server"));
}

std::expected<platform::RgbaImage, std::string> decode_texture(std::string_view bytes) {
    // The size is looked at in the header, before a large image costs its whole decoding.
    auto size = platform::png_size(bytes);
    if (!size) return std::unexpected(size.error());
    if (size->width > largest_texture || size->height > largest_texture)
        return std::unexpected(std::string("the texture is too large"));
    platform::PngLimits limits;
    limits.max_width = limits.max_height = largest_texture;
    return platform::decode_png(bytes, limits);
}

std::optional<std::string> decode_base64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        std::uint32_t value;
        if (c >= 'A' && c <= 'Z') value = std::uint32_t(c - 'A');
        else if (c >= 'a' && c <= 'z') value = std::uint32_t(c - 'a') + 26;
        else if (c >= '0' && c <= '9') value = std::uint32_t(c - '0') + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=') continue;
        else return std::nullopt;
        bits = (bits << 6) | value;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

}  // namespace tolvan::services
