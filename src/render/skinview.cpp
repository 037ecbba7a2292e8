// The player model and its spin; the renderer is in skinview_raster.cpp.

#include <algorithm>
#include <cmath>

#include "render/numeric.hpp"
#include "render/skinview.hpp"

namespace tolvan::render {
namespace {

constexpr std::uint32_t layout = 64;

// A rectangle in 64-pixel texels; callers multiply by the texture's scale.
struct Area {
    std::uint32_t x0, y0, x1, y1;
};

void copy_pixel(RgbaImage& image, std::uint32_t to_x, std::uint32_t to_y, std::uint32_t from_x, std::uint32_t from_y) {
    std::copy_n(image.at(from_x, from_y), 4, image.at(to_x, to_y));
}

bool hat_area_opaque(const RgbaImage& skin, std::uint32_t k) {
    for (std::uint32_t y = 0; y < 16 * k; ++y)
        for (std::uint32_t x = 32 * k; x < 64 * k; ++x)
            if (skin.at(x, y)[3] < 128) return false;
    return true;
}

struct Mirror {
    std::uint32_t sx, sy, w, h, dx, dy;
};

// The left leg and the left arm of the old layout are the right ones seen in a mirror.
constexpr Mirror old_layout_mirrors[] = {
    {4, 16, 4, 4, 20, 48},   {8, 16, 4, 4, 24, 48},   {0, 20, 4, 12, 24, 52},  {4, 20, 4, 12, 20, 52},
    {8, 20, 4, 12, 16, 52},  {12, 20, 4, 12, 28, 52}, {44, 16, 4, 4, 36, 48},  {48, 16, 4, 4, 40, 48},
    {40, 20, 4, 12, 40, 52}, {44, 20, 4, 12, 36, 52}, {48, 20, 4, 12, 32, 52}, {52, 20, 4, 12, 44, 52},
};

RgbaImage convert_old_layout(const RgbaImage& skin) {
    const std::uint32_t s = skin.width;
    const std::uint32_t k = s / layout;
    RgbaImage texture(s, s);
    std::copy(skin.pixels.begin(), skin.pixels.end(), texture.pixels.begin());
    // An old skin that fills its whole hat area with opaque pixels meant no hat at all.
    if (hat_area_opaque(skin, k)) {
        for (std::uint32_t y = 0; y < 16 * k; ++y) std::fill_n(texture.at(32 * k, y), 32 * k * 4, std::uint8_t(0));
    }
    for (const Mirror& m : old_layout_mirrors)
        for (std::uint32_t i = 0; i < m.h * k; ++i)
            for (std::uint32_t j = 0; j < m.w * k; ++j)
                copy_pixel(texture, m.dx * k + j, m.dy * k + i, m.sx * k + m.w * k - 1 - j, m.sy * k + i);
    return texture;
}

RgbaImage resample(const RgbaImage& skin) {
    RgbaImage texture(layout, layout);
    if (skin.width == 0 || skin.height == 0) return texture;
    for (std::uint32_t y = 0; y < layout; ++y) {
        // Exact in single precision for every size up to 1024, which is all a skin can be.
        const std::uint32_t sy = std::min(saturating_u32(std::floor((float(y) + 0.5f) * float(skin.height) / 64.0f)),
                                          skin.height - 1);
        for (std::uint32_t x = 0; x < layout; ++x) {
            const std::uint32_t sx = std::min(
                saturating_u32(std::floor((float(x) + 0.5f) * float(skin.width) / 64.0f)), skin.width - 1);
            std::copy_n(skin.at(sx, sy), 4, texture.at(x, y));
        }
    }
    return texture;
}

// Base layers are drawn opaque whatever the skin says, so no hole shows through the body.
constexpr Area opaque_areas[] = {{0, 0, 32, 16}, {0, 16, 64, 32}, {16, 48, 48, 64}};

void make_base_opaque(RgbaImage& texture, std::uint32_t k) {
    for (const Area& a : opaque_areas)
        for (std::uint32_t y = a.y0 * k; y < a.y1 * k; ++y)
            for (std::uint32_t x = a.x0 * k; x < a.x1 * k; ++x) texture.at(x, y)[3] = 255;
}

constexpr float step_seconds = 0.008333334f;
constexpr float two_pi = 6.2831855f;
constexpr float rest_yaw = 0.43633232f;
constexpr float radians_per_pixel = 0.013962635f;
constexpr float velocity_follow = 0.18806368f;
constexpr float spin_damping = 0.97938216f;
constexpr float ease_back = 0.009950161f;
constexpr float ease_after = 3.0f;

float finite_or_zero(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

ModelTexture prepare_skin_texture(const RgbaImage& skin) {
    const std::uint32_t w = skin.width, h = skin.height;
    const bool whole_layout = w >= layout && w % layout == 0;
    ModelTexture texture;
    if (whole_layout && h == w) texture.image = skin;
    else if (whole_layout && h == w / 2) texture.image = convert_old_layout(skin);
    else texture.image = resample(skin);
    const std::uint32_t k = texture.image.width / layout;
    texture.scale = float(k);
    make_base_opaque(texture.image, k);
    return texture;
}

std::array<ModelBox, box_count> player_boxes(bool slim) {
    const float arm_origin = slim ? -2.0f : -3.0f;
    const std::int32_t arm_width = slim ? 3 : 4;
    const float arm_pivot_y = slim ? 2.5f : 2.0f;
    auto box = [](std::int32_t u, std::int32_t v, Vec3 origin, std::array<std::int32_t, 3> size, float inflate,
                  Vec3 pivot) { return ModelBox{u, v, origin, size, inflate, pivot}; };
    return {
        box(0, 0, {-4, -8, -4}, {8, 8, 8}, 0, {0, 0, 0}),                                      // head
        box(16, 16, {-4, 0, -2}, {8, 12, 4}, 0, {0, 0, 0}),                                    // body
        box(40, 16, {arm_origin, -2, -2}, {arm_width, 12, 4}, 0, {-5, arm_pivot_y, 0}),        // right arm
        box(32, 48, {-1, -2, -2}, {arm_width, 12, 4}, 0, {5, arm_pivot_y, 0}),                 // left arm
        box(0, 16, {-2, 0, -2}, {4, 12, 4}, 0, {-1.9f, 12, 0}),                                // right leg
        box(16, 48, {-2, 0, -2}, {4, 12, 4}, 0, {1.9f, 12, 0}),                                // left leg
        box(32, 0, {-4, -8, -4}, {8, 8, 8}, 0.5f, {0, 0, 0}),                                  // hat
        box(0, 48, {-2, 0, -2}, {4, 12, 4}, 0.25f, {1.9f, 12, 0}),                             // left trouser layer
        box(0, 32, {-2, 0, -2}, {4, 12, 4}, 0.25f, {-1.9f, 12, 0}),                            // right trouser layer
        box(48, 48, {-1, -2, -2}, {arm_width, 12, 4}, 0.25f, {5, arm_pivot_y, 0}),             // left sleeve
        box(40, 32, {arm_origin, -2, -2}, {arm_width, 12, 4}, 0.25f, {-5, arm_pivot_y, 0}),    // right sleeve
        box(16, 32, {-4, 0, -2}, {8, 12, 4}, 0.25f, {0, 0, 0}),                                // jacket
        box(0, 0, {-5, 0, -1}, {10, 16, 1}, 0, {0, 0, 0}),                                     // cape
    };
}

std::array<Vec3, 8> box_corners(const ModelBox& box) {
    const float g = box.inflate;
    const float x0 = box.origin.x - g, x1 = box.origin.x + float(box.box_size[0]) + g;
    const float y0 = box.origin.y - g, y1 = box.origin.y + float(box.box_size[1]) + g;
    const float z0 = box.origin.z - g, z1 = box.origin.z + float(box.box_size[2]) + g;
    return {Vec3{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
            Vec3{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
}

std::array<BoxFace, 6> box_faces(const ModelBox& box) {
    const float u = float(box.tex_u), v = float(box.tex_v);
    const float w = float(box.box_size[0]), h = float(box.box_size[1]), d = float(box.box_size[2]);
    return {
        BoxFace{{5, 1, 2, 6}, u + d + w, v + d, u + 2 * d + w, v + d + h, {1, 0, 0}, 0.7f},      // +x
        BoxFace{{0, 4, 7, 3}, u, v + d, u + d, v + d + h, {-1, 0, 0}, 0.7f},                     // -x
        BoxFace{{5, 4, 0, 1}, u + d, v, u + d + w, v + d, {0, -1, 0}, 1.0f},                     // top
        BoxFace{{2, 3, 7, 6}, u + d + w, v + d, u + d + 2 * w, v, {0, 1, 0}, 0.55f},             // bottom
        BoxFace{{1, 0, 3, 2}, u + d, v + d, u + d + w, v + d + h, {0, 0, -1}, 0.85f},            // front
        BoxFace{{4, 5, 6, 7}, u + 2 * d + w, v + d, u + 2 * d + 2 * w, v + d + h, {0, 0, 1}, 0.85f},  // back
    };
}

ModelQuad face_to_quad(const BoxFace& face, const std::array<Vec3, 8>& corners) {
    ModelQuad quad;
    quad.uv = {Vec2{face.ub, face.va}, {face.ua, face.va}, {face.ua, face.vb}, {face.ub, face.vb}};
    for (std::size_t i = 0; i < 4; ++i) quad.corners[i] = corners[face.corners[i]];
    quad.normal = face.normal;
    quad.shade = face.shade;
    return quad;
}

PlayerView build_player_model(services::PlayerSkin skin) {
    PlayerView view;
    view.texture = prepare_skin_texture(skin.skin);
    view.boxes = player_boxes(skin.slim);
    for (std::size_t b = 0; b < box_count; ++b) {
        const auto corners = box_corners(view.boxes[b]);
        const auto faces = box_faces(view.boxes[b]);
        for (std::size_t f = 0; f < faces.size(); ++f) view.quads[b][f] = face_to_quad(faces[f], corners);
    }
    if (skin.cape) {
        const float scale = float(std::max<std::uint32_t>(1, skin.cape->width / layout));
        view.cape = ModelTexture{std::move(*skin.cape), scale};
    }
    for (std::size_t b = 0; b < box_count; ++b) {
        const ModelTexture* texture = b == cape_box ? (view.cape ? &*view.cape : nullptr) : &view.texture;
        for (std::size_t f = 0; f < 6; ++f)
            view.blank_faces[b][f] = !texture || !face_texture_draws(*texture, view.quads[b][f]);
    }
    return view;
}

bool face_texture_draws(const ModelTexture& texture, const ModelQuad& quad) {
    // The renderer clamps a lookup into [low, high - 0.001] (onto high - 0.001 when the range is
    // inverted) and truncates it times the scale: the texels between the ends are all it reaches.
    auto reach = [&](float low, float high) {
        const float top = high - 0.001f;
        return std::pair{saturating_u32(std::trunc(std::min(low, top) * texture.scale)),
                         saturating_u32(std::trunc(top * texture.scale))};
    };
    const auto [x0, x1] = reach(quad.uv[1].u, quad.uv[0].u);
    const auto [y0, y1] = reach(quad.uv[1].v, quad.uv[2].v);
    const RgbaImage& image = texture.image;
    for (std::uint32_t y = y0; y <= y1 && y < image.height; ++y)
        for (std::uint32_t x = x0; x <= x1 && x < image.width; ++x)
            if (image.at(x, y)[3] > 25) return true;
    return false;
}

float wrap_angle(float angle) { return angle - std::round(angle / two_pi) * two_pi; }

void step_view_rotation(PlayerView& view, float elapsed, float drag, bool dragging) {
    ViewRotation& r = view.rotation;
    r.accumulator += std::clamp(finite_or_zero(elapsed), 0.0f, 30.0f);
    r.pending_drag += finite_or_zero(drag);
    const std::uint32_t steps = saturating_u32(r.accumulator / step_seconds);
    r.accumulator -= float(steps) * step_seconds;
    if (steps == 0) return;  // the drag waits in `pending_drag` for the next call

    if (dragging) {
        r.idle = 0;
        // The drag is spread evenly over this call's steps and used up by the last of them.
        for (std::uint32_t left = steps; left > 0; --left) {
            const float part = r.pending_drag / float(left);
            r.pending_drag -= part;
            r.time += step_seconds;
            const float turn = part * radians_per_pixel;
            r.yaw += turn;
            r.velocity += (turn / step_seconds - r.velocity) * velocity_follow;
            r.yaw = wrap_angle(r.yaw);
        }
        return;
    }
    for (std::uint32_t left = steps; left > 0; --left) {
        r.idle += step_seconds;
        r.yaw += r.velocity * step_seconds;
        r.velocity *= spin_damping;
        if (r.idle > ease_after) r.yaw += wrap_angle(rest_yaw - r.yaw) * ease_back;
        r.pending_drag -= r.pending_drag / float(left);  // a drag without a press has no effect
        r.time += step_seconds;
        r.yaw = wrap_angle(r.yaw);
    }
}

}  // namespace tolvan::render
