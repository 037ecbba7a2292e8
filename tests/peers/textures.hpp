#pragma once
// The game vendor's player-profile service and texture server in one HTTPS peer on loopback,
// and the skin and cape images the tests have it serve.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "peers/server.hpp"
#include "platform/image.hpp"

namespace tolvan::peers {

class TexturePeer {
public:
    // Started at once; answers 404 for every path it has not been given.
    TexturePeer();

    // Points the build settings `profile_host` and `texture_host` at this peer. The texture host
    // is named "localhost:PORT" so that its letter case can be got wrong.
    void use_as_vendor() const;

    std::string profile_host() const;  // "127.0.0.1:PORT"
    std::string texture_host() const;  // "localhost:PORT"
    // The address of a texture on this peer: "https://localhost:PORT/texture/NAME".
    std::string texture_url(std::string_view name, std::string_view scheme = "https") const;

    // Any path, any status, any bytes.
    void answer(const std::string& path, std::string body, int status = 200);
    void set_texture(std::string_view name, std::string bytes);
    // The profile document of a player whose textures record is `textures_json`.
    void set_profile(std::string_view player_id, const std::string& textures_json);

    std::size_t request_count(const std::string& path) const { return server_.request_count(path); }
    std::size_t total_requests() const { return server_.requests().size(); }
    void clear_requests() { server_.clear_requests(); }

private:
    Server server_{Server::Scheme::https};
    mutable std::mutex mutex_;
    std::map<std::string, std::pair<int, std::string>> answers_;
};

std::string base64(std::string_view bytes);

// A textures record as the profile service writes it (before base64).
std::string textures_record(const std::string& skin_url, std::optional<std::string> model = std::nullopt,
                            std::optional<std::string> cape_url = std::nullopt);
// A profile document whose "textures" property holds `value` as it stands.
std::string profile_document(std::string_view player_id, const std::string& value);

// Fixture images. Every texel of `patterned_image` has its own colour: R = x, G = y, B = a
// fixed mark, so a test can read back where a pixel was sampled from.
platform::RgbaImage patterned_image(std::uint32_t width, std::uint32_t height, std::uint8_t mark = 77,
                                    std::uint8_t alpha = 255);
// A skin whose base faces each have one colour of their own (`face_colour`) and whose overlay
// layers are transparent; 64 x 64, or the old 64 x 32 layout, or either at a larger scale.
platform::RgbaImage face_coloured_skin(std::uint32_t width, std::uint32_t height);
// The colour a base box's face has in `face_coloured_skin`: box 0 to 5, face in the model's face
// order (+x, -x, top, bottom, front, back).
std::array<std::uint8_t, 3> face_colour(int box, int face);
// A 64 x 32 cape: front in one colour, back in another, the edges in a third.
platform::RgbaImage cape_image();
std::string png_bytes(const platform::RgbaImage& image);
using Pixel = std::array<std::uint8_t, 4>;
Pixel pixel_at(const platform::RgbaImage& image, std::uint32_t x, std::uint32_t y);
// Bytes that begin like a PNG and then stop making sense.
std::string broken_png();

}  // namespace tolvan::peers
