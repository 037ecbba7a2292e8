#include "peers/textures.hpp"

#include <stdexcept>

#include "platform/json.hpp"
#include "platform/png.hpp"
#include "test_settings.hpp"

namespace tolvan::peers {

TexturePeer::TexturePeer() {
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(req.path);
        if (it == answers_.end()) {
            res.status = 404;
            return;
        }
        res.status = it->second.first;
        res.set_content(it->second.second, "application/octet-stream");
    });
    server_.start();
}

void TexturePeer::use_as_vendor() const {
    test_settings::set("profile_host", profile_host());
    test_settings::set("texture_host", texture_host());
}

std::string TexturePeer::profile_host() const { return server_.host(); }
std::string TexturePeer::texture_host() const { return "localhost:" + std::to_string(server_.port()); }

std::string TexturePeer::texture_url(std::string_view name, std::string_view scheme) const {
    return std::string(scheme) + "://" + texture_host() + "/texture/" + std::string(name);
}

void TexturePeer::answer(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    answers_[path] = {status, std::move(body)};
}

void TexturePeer::set_texture(std::string_view name, std::string bytes) {
    answer("/texture/" + std::string(name), std::move(bytes));
}

void TexturePeer::set_profile(std::string_view player_id, const std::string& textures_json) {
    answer("/session/minecraft/profile/" + std::string(player_id),
           profile_document(player_id, base64(textures_json)));
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = (unsigned char)bytes[i] << 16;
        if (rest == 2) v |= (unsigned char)bytes[i + 1] << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string textures_record(const std::string& skin_url, std::optional<std::string> model,
                            std::optional<std::string> cape_url) {
    platform::Json skin = {{"url", skin_url}};
    if (model) skin["metadata"] = {{"model", *model}};
    platform::Json textures = {{"SKIN", skin}};
    if (cape_url) textures["CAPE"] = {{"url", *cape_url}};
    return platform::dump_json({{"timestamp", 1700000000000}, {"profileName", "Tester"}, {"textures", textures}});
}

std::string profile_document(std::string_view player_id, const std::string& value) {
    platform::Json properties = platform::Json::array();
    properties.push_back({{"name", "other"}, {"value", "e30="}});
    properties.push_back({{"name", "textures"}, {"value", value}});
    return platform::dump_json({{"id", std::string(player_id)}, {"name", "Tester"}, {"properties", properties}});
}

platform::RgbaImage patterned_image(std::uint32_t width, std::uint32_t height, std::uint8_t mark,
                                    std::uint8_t alpha) {
    platform::RgbaImage image(width, height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.at(x, y);
            p[0] = std::uint8_t(x);
            p[1] = std::uint8_t(y);
            p[2] = mark;
            p[3] = alpha;
        }
    return image;
}

namespace {

struct BaseBox {
    int u, v, w, h, d;
};
// Texture origins and sizes of head, body, right arm, left arm, right leg and left leg.
constexpr BaseBox base_boxes[6] = {{0, 0, 8, 8, 8},   {16, 16, 8, 12, 4}, {40, 16, 4, 12, 4},
                                   {32, 48, 4, 12, 4}, {0, 16, 4, 12, 4},  {16, 48, 4, 12, 4}};

void fill(platform::RgbaImage& image, int scale, int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> rgb) {
    for (int y = y0 * scale; y < y1 * scale; ++y)
        for (int x = x0 * scale; x < x1 * scale; ++x) {
            if (std::uint32_t(x) >= image.width || std::uint32_t(y) >= image.height) continue;
            std::uint8_t* p = image.at(std::uint32_t(x), std::uint32_t(y));
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            p[3] = 255;
        }
}

}  // namespace

std::array<std::uint8_t, 3> face_colour(int box, int face) {
    return {std::uint8_t(40 + 40 * face), std::uint8_t(40 + 40 * box), 128};
}

platform::RgbaImage face_coloured_skin(std::uint32_t width, std::uint32_t height) {
    if (width % 64 != 0 || (height != width && height != width / 2))
        throw std::invalid_argument("face_coloured_skin: not a skin layout");
    platform::RgbaImage image(width, height);
    const int k = int(width / 64);
    for (int b = 0; b < 6; ++b) {
        const auto [u, v, w, h, d] = base_boxes[b];
        if (v * k >= int(height)) continue;  // the old layout has no left limbs
        const int rects[6][4] = {{u + d + w, v + d, u + 2 * d + w, v + d + h}, {u, v + d, u + d, v + d + h},
                                 {u + d, v, u + d + w, v + d},                 {u + d + w, v, u + d + 2 * w, v + d},
                                 {u + d, v + d, u + d + w, v + d + h},         {u + 2 * d + w, v + d, u + 2 * d + 2 * w, v + d + h}};
        for (int f = 0; f < 6; ++f) fill(image, k, rects[f][0], rects[f][1], rects[f][2], rects[f][3], face_colour(b, f));
    }
    return image;
}

platform::RgbaImage cape_image() {
    platform::RgbaImage image(64, 32);
    fill(image, 1, 0, 0, 22, 17, {90, 90, 90});
    fill(image, 1, 1, 1, 11, 17, {200, 30, 30});   // the side that faces away from the player
    fill(image, 1, 12, 1, 22, 17, {30, 30, 200});  // the side against the player's back
    return image;
}

std::string png_bytes(const platform::RgbaImage& image) {
    auto bytes = platform::encode_png(image);
    if (!bytes) throw std::runtime_error("png_bytes: " + bytes.error());
    return *bytes;
}

Pixel pixel_at(const platform::RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

std::string broken_png() {
    std::string bytes = png_bytes(patterned_image(8, 8));
    return bytes.substr(0, 8) + std::string(40, 'x');
}

}  // namespace tolvan::peers
