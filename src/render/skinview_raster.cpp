// The software renderer of the player preview.

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/wait_word.hpp"
#include "render/numeric.hpp"
#include "render/skinview.hpp"

namespace tolvan::render {
namespace {

constexpr float sin10 = 0.17364819f;
constexpr float cos10 = 0.98480773f;
constexpr float camera_distance = 90.0f;
constexpr float model_middle = 8.25f;
constexpr unsigned max_bands = 6;

struct Mat3 {
    std::array<Vec3, 3> rows;
};

float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec3 operator*(const Mat3& m, Vec3 v) { return {dot(m.rows[0], v), dot(m.rows[1], v), dot(m.rows[2], v)}; }

Mat3 operator*(const Mat3& a, const Mat3& b) {
    const Vec3 c0{b.rows[0].x, b.rows[1].x, b.rows[2].x};
    const Vec3 c1{b.rows[0].y, b.rows[1].y, b.rows[2].y};
    const Vec3 c2{b.rows[0].z, b.rows[1].z, b.rows[2].z};
    Mat3 out;
    for (std::size_t i = 0; i < 3; ++i) out.rows[i] = {dot(a.rows[i], c0), dot(a.rows[i], c1), dot(a.rows[i], c2)};
    return out;
}

Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }

Mat3 rotate_x(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {{Vec3{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 rotate_y(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {{Vec3{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 rotate_z(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {{Vec3{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

float radians(float degrees) { return degrees * 3.14159265f / 180.0f; }

// The cape hangs from the shoulders, turned to face backwards and tilted 6 degrees out.
const Mat3& cape_rotation() {
    static const Mat3 m = rotate_x(radians(6.0f)) * rotate_y(radians(180.0f));
    return m;
}

struct BoxPose {
    Mat3 rotation;
    Vec3 pivot;
};

// A gentle idle motion: the head nods and tilts, the shoulders breathe, the arms sway.
std::array<BoxPose, box_count> pose_boxes(const PlayerView& view) {
    const float t = view.rotation.time;
    const float b = 0.15f * std::sin(1.8f * t);
    const float t20 = 20.0f * t;
    const float p = 0.05f * std::sin(0.067f * t20);
    const float q = 0.05f * std::cos(0.09f * t20) + 0.05f;
    const Mat3 head = rotate_z(0.02f * std::sin(0.8f * t)) * rotate_y(0) * rotate_x(0.03f * std::sin(1.7f * t));
    const Mat3 right_arm = rotate_z(q) * rotate_y(0) * rotate_x(p);
    const Mat3 left_arm = rotate_z(-q) * rotate_y(0) * rotate_x(-p);
    const Mat3 still = rotate_z(0) * rotate_y(0) * rotate_x(0);

    std::array<BoxPose, box_count> poses;
    for (std::size_t i = 0; i < box_count; ++i) {
        Vec3 pivot = view.boxes[i].pivot;
        Mat3 rotation = still;
        switch (i) {
            case 0: case 6: rotation = head; pivot.y -= b; break;
            case 2: case 10: rotation = right_arm; pivot.y -= b; break;
            case 3: case 9: rotation = left_arm; pivot.y -= b; break;
            case 4: case 8: case 5: case 7: pivot.z = 0.1f; break;
            case cape_box: rotation = cape_rotation(); pivot = {0, 0, 2}; break;
            default: break;
        }
        poses[i] = {rotation, pivot};
    }
    return poses;
}

// World to camera space: (x, up, depth), the camera looking 10 degrees down at the model's middle.
Vec3 to_camera(Vec3 w) {
    const float y1 = w.y - model_middle;
    return {w.x, w.z * sin10 - y1 * cos10, w.z * cos10 + y1 * sin10 + camera_distance};
}

float frame_scale(std::uint32_t frame_width, std::uint32_t frame_height) {
    // Fits a region 22 units wide and 36 high into the frame.
    return std::min(float(frame_width) / 22.0f, float(frame_height) / 36.0f) * camera_distance;
}

RasterVertex to_screen(Vec3 camera, Vec2 uv, float scale, std::uint32_t frame_width, std::uint32_t frame_height) {
    const float z = 1.0f / camera.z;
    return {float(frame_width) * 0.5f + scale * camera.x / camera.z,
            float(frame_height) * 0.5f - scale * camera.y / camera.z, z, uv.u * z, uv.v * z};
}

// The first and last pixel whose centre lies within [lo, hi], limited to [first, last].
// Empty (first > last) when none does.
struct Span {
    std::int64_t first, last;
};

Span pixel_span(float lo, float hi, std::int64_t first, std::int64_t last) {
    // Clamped in float before the conversion, which would be undefined far outside the frame.
    const float limit_lo = float(first) - 1.0f, limit_hi = float(last) + 1.0f;
    const float a = std::clamp(std::ceil(lo - 0.5f), limit_lo, limit_hi);
    const float b = std::clamp(std::floor(hi - 0.5f), limit_lo, limit_hi);
    return {std::max(first, std::int64_t(a)), std::min(last, std::int64_t(b))};
}

// Texel coordinates are truncated, negative (and NaN) as 0, and held below this: anything past
// 2^30 is outside every texture, and the conversion of what is left cannot overflow.
constexpr float index_bound = 1073741824.0f;

// Clamped to [0, 255] and truncated, without branches.
std::uint8_t channel(float value) { return std::uint8_t(std::min(std::max(value, 0.0f), 255.0f)); }

}  // namespace

RasterVertex project_point(Vec3 world, std::uint32_t frame_width, std::uint32_t frame_height) {
    return to_screen(to_camera(world), {}, frame_scale(frame_width, frame_height), frame_width, frame_height);
}

std::vector<RasterTriangle> build_raster_triangles(const PlayerView& view, std::uint32_t frame_width,
                                                   std::uint32_t frame_height) {
    const auto poses = pose_boxes(view);
    const float yaw = view.rotation.yaw;
    const float cy = std::cos(yaw), sy = std::sin(yaw);
    const Mat3 turn{{Vec3{cy, 0, -sy}, {0, 1, 0}, {sy, 0, cy}}};
    const float scale = frame_scale(frame_width, frame_height);

    std::vector<RasterTriangle> triangles;
    triangles.reserve(box_count * 6 * 2);
    const std::size_t boxes = view.cape ? box_count : cape_box;
    for (std::size_t b = 0; b < boxes; ++b) {
        const Mat3 m = turn * poses[b].rotation;
        const Vec3 offset = turn * poses[b].pivot;
        const ModelTexture* texture = b == cape_box ? &*view.cape : &view.texture;
        for (std::size_t f = 0; f < 6; ++f) {
            if (view.blank_faces[b][f]) continue;
            const ModelQuad& quad = view.quads[b][f];
            std::array<Vec3, 4> camera;
            Vec3 centre;
            for (std::size_t i = 0; i < 4; ++i) {
                camera[i] = to_camera(m * quad.corners[i] + offset);
                centre = centre + camera[i];
            }
            centre = {centre.x / 4, centre.y / 4, centre.z / 4};
            const Vec3 n = m * quad.normal;
            const Vec3 n_camera{n.x, n.z * sin10 - n.y * cos10, n.z * cos10 + n.y * sin10};
            if (!(dot(n_camera, centre) < 0)) continue;  // facing away

            std::array<RasterVertex, 4> screen;
            for (std::size_t i = 0; i < 4; ++i)
                screen[i] = to_screen(camera[i], quad.uv[i], scale, frame_width, frame_height);
            const Vec2 clamp_min = quad.uv[1];
            const Vec2 clamp_max{quad.uv[0].u, quad.uv[2].v};
            const auto rank = std::uint8_t(triangles.size() + 1);  // at most 156 triangles
            triangles.push_back({texture, clamp_min, clamp_max, {screen[0], screen[1], screen[2]}, quad.shade, rank});
            triangles.push_back(
                {texture, clamp_min, clamp_max, {screen[0], screen[2], screen[3]}, quad.shade, std::uint8_t(rank + 1)});
        }
    }
    return triangles;
}

std::uint32_t rows_per_band(std::uint32_t frame_height, unsigned processors) {
    const unsigned bands = processors == 0 ? 2 : std::min(processors, max_bands);
    return (frame_height + bands - 1) / bands;
}

std::vector<std::uint32_t> shade_texels(const RgbaImage& image, float shade) {
    std::vector<std::uint32_t> out(image.pixels.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t* texel = image.pixels.data() + i * 4;
        if (texel[3] <= 25) continue;
        const std::uint32_t r = channel(float(texel[0]) * shade), g = channel(float(texel[1]) * shade);
        const std::uint32_t b = channel(float(texel[2]) * shade);
        out[i] = r | g << 8 | b << 16 | 0xFF000000u;
    }
    return out;
}

namespace {

// The low 32 bits of each lane's product.
__m128i multiply_lanes(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

template <bool ranked>
void fill_triangle(const RasterBand& band, const RasterTriangle& triangle) {
    const auto& [a, b, c] = triangle.vertices;
    const float area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    if (!(std::fabs(area) >= 0.000001f)) return;
    if (band.row_count == 0 || band.width == 0) return;
    // No texel lies inside an empty texture.
    if (triangle.texture->image.width == 0 || triangle.texture->image.height == 0) return;

    const Span columns = pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, band.width - 1);
    const std::int64_t band_first = band.first_row, band_last = band.first_row + band.row_count - 1;
    // The triangle's own first row, not the band's, is where the weights start, so that a
    // pixel's weights are the same wherever the bands split.
    const Span own_rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), 0, band_last);
    const std::int64_t row_first = std::max(own_rows.first, band_first), row_last = own_rows.last;
    if (columns.first > columns.last || row_first > row_last) return;

    const float inv = 1.0f / area;
    const float px = float(columns.first) + 0.5f, py = float(own_rows.first) + 0.5f;
    float wa_row = ((py - b.y) * (c.x - b.x) - (px - b.x) * (c.y - b.y)) * inv;
    float wb_row = ((py - c.y) * (a.x - c.x) - (px - c.x) * (a.y - c.y)) * inv;
    const float wa_dx = (c.y - b.y) * inv, wb_dx = (a.y - c.y) * inv;
    const float wa_dy = (c.x - b.x) * inv, wb_dy = (a.x - c.x) * inv;
    for (std::int64_t y = own_rows.first; y < row_first; ++y) {
        wa_row += wa_dy;
        wb_row += wb_dy;
    }

    const float za = a.z - c.z, zb = b.z - c.z;
    const float ua = a.uz - c.uz, ub = b.uz - c.uz;
    const float va = a.vz - c.vz, vb = b.vz - c.vz;
    // Copied out: the byte stores below could alias anything the compiler would otherwise reload.
    const std::uint8_t* const texels = triangle.texture->image.pixels.data();
    const std::uint32_t texture_width = triangle.texture->image.width;
    const std::uint32_t texture_height = triangle.texture->image.height;
    const float scale = triangle.texture->scale;
    const float u_lo = triangle.clamp_min.u, u_hi = triangle.clamp_max.u - 0.001f;
    const float v_lo = triangle.clamp_min.v, v_hi = triangle.clamp_max.v - 0.001f;
    const float shade = triangle.shade;
    const std::uint32_t* const shaded = triangle.shaded;
    constexpr float inside = -0.00001f;

    const std::uint8_t rank = triangle.rank;
    std::uint8_t* const band_kept = band.kept.data();
    float* const band_depth = band.depth.data();
    std::uint8_t* const band_colour = band.colour.data();
    const std::size_t width = band.width;
    // One sample that passed the depth test, given its depth and texel from the lane arithmetic
    // below, which is the same, operation for operation, as it would be for the sample alone.
    auto fill = [&](std::size_t row, std::int64_t x, float z, std::uint32_t tx, std::uint32_t ty) {
        float* const depth = band_depth + row;
        if (tx >= texture_width || ty >= texture_height) return;
        const std::size_t index = std::size_t(ty) * texture_width + tx;
        std::uint8_t* const colour = band_colour + (row + x) * colour_bytes;
        if (shaded) {
            const std::uint32_t texel = shaded[index];
            if (texel == 0) return;  // a hole
            depth[x] = z;
            if (ranked) band_kept[row + x] = rank;
            std::memcpy(colour, &texel, colour_bytes);
            return;
        }
        const std::uint8_t* texel = texels + index * 4;
        // Nearly transparent texels are holes: what lies behind them can still be drawn.
        if (texel[3] <= 25) return;
        // All three channels are read before any is written: a byte store could alias the
        // texture as far as the compiler knows, and would make it read them one by one.
        const float r = float(texel[0]) * shade, g = float(texel[1]) * shade, bl = float(texel[2]) * shade;
        depth[x] = z;
        if (ranked) band_kept[row + x] = rank;
        colour[0] = channel(r);
        colour[1] = channel(g);
        colour[2] = channel(bl);
    };

    // Four rows at a time, one to a lane: each lane steps its row's weights with the very
    // subtractions a row on its own would make, so every weight comes out the same, but the
    // steps of four rows cost one. Lanes past the last row hold NaN, which is never inside.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const __m128 step_a = _mm_set1_ps(wa_dx), step_b = _mm_set1_ps(wb_dx);
    const __m128 one = _mm_set1_ps(1.0f), limit = _mm_set1_ps(inside);
    const __m128 depth_a = _mm_set1_ps(za), depth_b = _mm_set1_ps(zb), depth_c = _mm_set1_ps(c.z);
    const __m128 tex_ua = _mm_set1_ps(ua), tex_ub = _mm_set1_ps(ub), tex_uc = _mm_set1_ps(c.uz);
    const __m128 tex_va = _mm_set1_ps(va), tex_vb = _mm_set1_ps(vb), tex_vc = _mm_set1_ps(c.vz);
    const __m128 clamp_u_lo = _mm_set1_ps(u_lo), clamp_u_hi = _mm_set1_ps(u_hi);
    const __m128 clamp_v_lo = _mm_set1_ps(v_lo), clamp_v_hi = _mm_set1_ps(v_hi);
    const __m128 tex_scale = _mm_set1_ps(scale), zero = _mm_setzero_ps(), index_limit = _mm_set1_ps(index_bound);
    const __m128i own_rank = _mm_set1_epi32(rank), none = _mm_setzero_si128();
    // Texel indices are below 2^30, so they compare as signed numbers.
    const __m128i texture_width4 = _mm_set1_epi32(int(texture_width));
    const __m128i texture_height4 = _mm_set1_epi32(int(texture_height));
    // Past the triangle's right edge a row can never come back in: wa and wb are stepped down by
    // a constant, and a rounded subtraction keeps their order, so a weight that falls under the
    // limit while it steps down stays under it; wc, computed from them, only falls when neither
    // of them rises. A lane counts as past the edge when one weight that only falls is under the
    // limit (a NaN lane always does), and a group whose four lanes are past it is done.
    const auto falls = [](bool f) { return _mm_castsi128_ps(_mm_set1_epi32(f ? -1 : 0)); };
    const __m128 falls_a = falls(wa_dx > 0), falls_b = falls(wb_dx > 0), falls_c = falls(wa_dx <= 0 && wb_dx <= 0);
    float unseen_depth = 0;
    std::uint8_t unseen_kept = 0, unseen_colour[colour_bytes];
    for (std::int64_t y = row_first; y <= row_last; y += 4) {
        const int lanes = int(std::min<std::int64_t>(4, row_last - y + 1));
        alignas(16) float start_a[4] = {nan, nan, nan, nan}, start_b[4] = {nan, nan, nan, nan};
        for (int lane = 0; lane < lanes; ++lane, wa_row += wa_dy, wb_row += wb_dy) {
            start_a[lane] = wa_row;
            start_b[lane] = wb_row;
        }
        std::size_t rows[4];
        for (int lane = 0; lane < 4; ++lane) rows[lane] = std::size_t(y + std::min(lane, lanes - 1) - band_first) * width;
        __m128 wa = _mm_load_ps(start_a), wb = _mm_load_ps(start_b);
        bool entered = false;
        for (std::int64_t x = columns.first; x <= columns.last;
             ++x, wa = _mm_sub_ps(wa, step_a), wb = _mm_sub_ps(wb, step_b)) {
            const __m128 wc = _mm_sub_ps(_mm_sub_ps(one, wa), wb);
            const __m128 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(wa, limit), _mm_cmpge_ps(wb, limit)),
                                         _mm_cmpge_ps(wc, limit));
            if (_mm_movemask_ps(in) == 0) {
                if (!entered) continue;
                const __m128 past = _mm_or_ps(_mm_or_ps(_mm_and_ps(falls_a, _mm_cmpnge_ps(wa, limit)),
                                                        _mm_and_ps(falls_b, _mm_cmpnge_ps(wb, limit))),
                                              _mm_and_ps(falls_c, _mm_cmpnge_ps(wc, limit)));
                if (_mm_movemask_ps(past) == 0xF) break;
                continue;
            }
            entered = true;
            // The depth test of the four at once (the lanes are four rows, so no two share a
            // sample): nearer, or at equal depth earlier in drawing order.
            const __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wa, depth_a), depth_c), _mm_mul_ps(wb, depth_b));
            const __m128 kept_z = _mm_set_ps(band_depth[rows[3] + x], band_depth[rows[2] + x],
                                             band_depth[rows[1] + x], band_depth[rows[0] + x]);
            __m128 wins = _mm_cmpgt_ps(z, kept_z);
            if constexpr (ranked) {
                const __m128 level = _mm_and_ps(in, _mm_cmpeq_ps(z, kept_z));
                if (_mm_movemask_ps(level) != 0) {
                    const __m128i kept_rank = _mm_set_epi32(band_kept[rows[3] + x], band_kept[rows[2] + x],
                                                            band_kept[rows[1] + x], band_kept[rows[0] + x]);
                    const __m128 earlier = _mm_castsi128_ps(_mm_cmplt_epi32(own_rank, kept_rank));
                    wins = _mm_or_ps(wins, _mm_and_ps(level, earlier));
                }
            }
            int mask = _mm_movemask_ps(_mm_and_ps(in, wins));
            if (mask == 0) continue;
            // The texture coordinates, clamped (a range that is empty or inverted, as on bottom
            // faces, still lands on one texel), then as texel indices, truncated, negative and
            // NaN as 0. max(lo, u) and min(hi, u) here pick exactly what std::max(u, lo) and
            // std::min(u, hi) would, NaN included.
            __m128 u = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wa, tex_ua), tex_uc), _mm_mul_ps(wb, tex_ub)), z);
            __m128 v = _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wa, tex_va), tex_vc), _mm_mul_ps(wb, tex_vb)), z);
            u = _mm_mul_ps(_mm_min_ps(clamp_u_hi, _mm_max_ps(clamp_u_lo, u)), tex_scale);
            v = _mm_mul_ps(_mm_min_ps(clamp_v_hi, _mm_max_ps(clamp_v_lo, v)), tex_scale);
            const __m128i tx = _mm_cvttps_epi32(_mm_min_ps(index_limit, _mm_max_ps(u, zero)));
            const __m128i ty = _mm_cvttps_epi32(_mm_min_ps(index_limit, _mm_max_ps(v, zero)));
            alignas(16) float lane_z[4];
            _mm_store_ps(lane_z, z);
            if (shaded) {
                // The four lanes are looked up at once; one that does not draw reads texel 0,
                // which every texture has, and is left out again below.
                const __m128i within =
                    _mm_and_si128(_mm_castps_si128(_mm_and_ps(in, wins)),
                                  _mm_and_si128(_mm_cmplt_epi32(tx, texture_width4), _mm_cmplt_epi32(ty, texture_height4)));
                alignas(16) std::uint32_t place[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(place),
                                _mm_and_si128(within, _mm_add_epi32(multiply_lanes(ty, texture_width4), tx)));
                const std::uint32_t texel[4] = {shaded[place[0]], shaded[place[1]], shaded[place[2]], shaded[place[3]]};
                // Put together in registers: four stores and one load of them would wait for the
                // stores to land.
                const __m128i texels4 = _mm_setr_epi32(int(texel[0]), int(texel[1]), int(texel[2]), int(texel[3]));
                const __m128i hole = _mm_cmpeq_epi32(texels4, none);
                const int draws = _mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(hole, within)));
                if (draws == 0xF) {
                    // Inside a face all four usually draw.
                    for (int lane = 0; lane < 4; ++lane) {
                        const std::size_t sample = rows[lane] + std::size_t(x);
                        band_depth[sample] = lane_z[lane];
                        if (ranked) band_kept[sample] = rank;
                        std::memcpy(band_colour + sample * colour_bytes, &texel[lane], colour_bytes);
                    }
                    continue;
                }
                // Otherwise without a branch on which of them draw, which follows no pattern the
                // processor could learn: one that does not writes to a place of its own, which no
                // one reads.
                for (int lane = 0; lane < 4; ++lane) {
                    const bool drawn = (draws >> lane & 1) != 0;
                    const std::size_t sample = rows[lane] + std::size_t(x);
                    float* const depth = drawn ? band_depth + sample : &unseen_depth;
                    std::uint8_t* const kept = drawn && ranked ? band_kept + sample : &unseen_kept;
                    std::uint8_t* const colour = drawn ? band_colour + sample * colour_bytes : unseen_colour;
                    *depth = lane_z[lane];
                    *kept = rank;
                    std::memcpy(colour, &texel[lane], colour_bytes);
                }
                continue;
            }
            alignas(16) std::uint32_t lane_tx[4], lane_ty[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lane_tx), tx);
            _mm_store_si128(reinterpret_cast<__m128i*>(lane_ty), ty);
            for (; mask != 0; mask &= mask - 1) {
                const int lane = std::countr_zero(unsigned(mask));
                fill(rows[lane], x, lane_z[lane], lane_tx[lane], lane_ty[lane]);
            }
        }
    }
}

}  // namespace

void rasterize_triangle(const RasterBand& band, const RasterTriangle& triangle) {
    if (band.kept.empty()) fill_triangle<false>(band, triangle);
    else fill_triangle<true>(band, triangle);
}

void raster_band_worker(const RasterBand& band, std::span<const RasterTriangle> triangles) {
    for (const RasterTriangle& triangle : triangles) rasterize_triangle(band, triangle);
}

BandWorkers::BandWorkers(Starter start) : start_(std::move(start)) {
    if (!start_) start_ = [](std::function<void()> work) { return std::thread(std::move(work)); };
    // Room for every worker up front: a thread already started is never lost to a failed push.
    threads_.reserve(max_bands - 1);
}

BandWorkers::~BandWorkers() {
    stopping_.store(true, std::memory_order_relaxed);
    announce(0);
    for (std::thread& thread : threads_) thread.join();
}

unsigned BandWorkers::reserve(unsigned wanted) {
    wanted = std::min(wanted, max_bands - 1);
    while (threads_.size() < wanted && !exhausted_) {
        try {
            // The round it starts from is read here, before any round it should take part in.
            const std::uint32_t round = round_.load(std::memory_order_relaxed);
            threads_.push_back(start_([this, index = unsigned(threads_.size()), round] { serve(index, round); }));
        } catch (const std::exception&) {
            // Out of threads or memory: trying again every frame would only fail again.
            exhausted_ = true;
        }
    }
    return std::min(wanted, unsigned(threads_.size()));
}

void BandWorkers::run(unsigned helpers, const std::function<void(unsigned)>& part) {
    helpers = std::min(helpers, unsigned(threads_.size()));
    if (helpers > 0) {
        part_ = &part;
        busy_.store(helpers, std::memory_order_relaxed);
        announce(helpers);
    }
    part(0);
    for (std::uint32_t busy; (busy = busy_.load(std::memory_order_acquire)) != 0;)
        platform::wait_while_equal(busy_, busy);
}

void BandWorkers::announce(unsigned helpers) {
    static_assert(max_bands - 1 < (1u << helper_bits), "the helper count fits in the low bits");
    const std::uint32_t round = round_.load(std::memory_order_relaxed) >> helper_bits;
    round_.store((round + 1) << helper_bits | helpers, std::memory_order_release);
    // One wake-up call for all of them, and no lock for them to queue on once awake.
    platform::wake_all(round_);
}

void BandWorkers::serve(unsigned index, std::uint32_t seen) {
    for (;;) {
        platform::wait_while_equal(round_, seen);
        seen = round_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_relaxed)) return;
        // A worker that wakes late may find the round after the one it was woken for: the helper
        // count comes with the round it reads, and `part_` stays until its helpers are done.
        if (index >= (seen & ((1u << helper_bits) - 1))) continue;
        (*part_)(index + 1);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) platform::wake_one(busy_);
    }
}

std::vector<std::uint32_t> balanced_band_starts(std::span<const RasterTriangle> triangles, std::uint32_t frame_width,
                                                std::uint32_t frame_height, std::uint32_t bands) {
    bands = std::max<std::uint32_t>(1, std::min(bands, frame_height));
    // Each row costs its clearing and reduction, about a quarter of a pass over it, and one step
    // per column of every pixel box that crosses it; kept as differences from row to row.
    std::vector<double> change(std::size_t(frame_height) + 1, 0.0);
    change[0] = frame_width / 4.0;
    for (const RasterTriangle& t : triangles) {
        const auto& [a, b, c] = t.vertices;
        if (frame_width == 0 || frame_height == 0) break;
        const Span columns = pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, frame_width - 1);
        const Span rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), 0, frame_height - 1);
        if (columns.first > columns.last || rows.first > rows.last) continue;
        const double width = double(columns.last - columns.first + 1);
        change[std::size_t(rows.first)] += width;
        change[std::size_t(rows.last) + 1] -= width;
    }
    double total = 0, per_row = 0;
    for (std::uint32_t y = 0; y < frame_height; ++y) total += (per_row += change[y]);
    std::vector<std::uint32_t> starts{0};
    double done = 0;
    per_row = 0;
    for (std::uint32_t y = 0; y < frame_height && starts.size() < bands; ++y) {
        // A band starts at the first row whose work before it reaches the next share, and at the
        // latest where each band after it still gets a row.
        const std::uint32_t latest = frame_height - (bands - std::uint32_t(starts.size()));
        if (y > starts.back() && (done >= total * double(starts.size()) / double(bands) || y == latest))
            starts.push_back(y);
        done += (per_row += change[y]);
    }
    return starts;
}

void rasterize_bands_parallel(BandWorkers& workers, std::span<const RasterBand> bands,
                              std::span<const RasterTriangle> triangles, const BandStep& before,
                              const BandStep& after, unsigned most_threads) {
    if (bands.empty()) return;
    // Each band touches only its own rows, so the threads need no lock.
    const auto count = unsigned(bands.size());
    const unsigned threads = workers.reserve(std::min(count, std::max(most_threads, 1u)) - 1) + 1;
    auto draw = [&](const RasterBand& band) {
        if (before) before(band);
        raster_band_worker(band, triangles);
        if (after) after(band);
    };
    // Each thread takes the next band not yet taken, so one that starts late leaves its band to
    // a thread that is free sooner, and bands whose workers could not be started are drawn all
    // the same.
    std::atomic<unsigned> next{0};
    const std::function<void(unsigned)> part = [&](unsigned) {
        for (unsigned i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) draw(bands[i]);
    };
    workers.run(threads - 1, part);
}

namespace {

// Output pixels [first, end) of output row y, from the frame rows 2 y and 2 y + 1; `out` starts
// all 0.
void downsample_row(std::span<const float> depth, std::span<const std::uint8_t> colour, RgbaImage& out,
                    std::uint32_t y, std::uint32_t first, std::uint32_t end) {
    static constexpr std::uint8_t coverage_alpha[5] = {0, 64, 128, 191, 255};
    // sum / k rounded down, as (sum x reciprocal[k]) >> 16: exact for sums up to 4 x 255. One
    // sample (65536) is its own sum.
    static constexpr std::uint32_t reciprocal[5] = {0, 65536, 32768, 21846, 16384};
    const std::size_t frame_width = std::size_t(out.width) * 2;
    const float* d0 = depth.data() + std::size_t(y) * 2 * frame_width;
    const float* d1 = d0 + frame_width;
    const std::uint8_t* c0 = colour.data() + std::size_t(y) * 2 * frame_width * colour_bytes;
    const std::uint8_t* c1 = c0 + frame_width * colour_bytes;
    std::uint8_t* pixels = out.pixels.data() + std::size_t(y) * out.width * 4;
    std::uint32_t x = first;
    // Four output pixels at once: a sample that is not covered is masked out of the sums.
    const __m128 zero = _mm_setzero_ps();
    const __m128i none = _mm_setzero_si128();
    for (; x + 4 <= end; x += 4) {
        const std::size_t s = std::size_t(x) * 2;
        const __m128 m0a = _mm_cmpgt_ps(_mm_loadu_ps(d0 + s), zero), m0b = _mm_cmpgt_ps(_mm_loadu_ps(d0 + s + 4), zero);
        const __m128 m1a = _mm_cmpgt_ps(_mm_loadu_ps(d1 + s), zero), m1b = _mm_cmpgt_ps(_mm_loadu_ps(d1 + s + 4), zero);
        // Per output pixel, minus its covered samples: the two rows, then each pair of columns.
        const __m128 rows_a = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(m0a), _mm_castps_si128(m1a)));
        const __m128 rows_b = _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(m0b), _mm_castps_si128(m1b)));
        const __m128i minus_covered =
            _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(rows_a, rows_b, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm_castps_si128(_mm_shuffle_ps(rows_a, rows_b, _MM_SHUFFLE(3, 1, 3, 1))));
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(minus_covered, none)) == 0xFFFF) continue;
        alignas(16) std::int32_t counts[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(counts), minus_covered);
        auto masked = [&](const std::uint8_t* c, __m128 m) {
            return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c)), _mm_castps_si128(m));
        };
        const __m128i t0a = masked(c0 + s * colour_bytes, m0a), t0b = masked(c0 + (s + 4) * colour_bytes, m0b);
        const __m128i t1a = masked(c1 + s * colour_bytes, m1a), t1b = masked(c1 + (s + 4) * colour_bytes, m1b);
        // Channels widened to 16 bits, the two rows added: samples 0 and 1, 2 and 3 (of the
        // first four), and so on; then each pixel's two columns.
        const __m128i s01 = _mm_add_epi16(_mm_unpacklo_epi8(t0a, none), _mm_unpacklo_epi8(t1a, none));
        const __m128i s23 = _mm_add_epi16(_mm_unpackhi_epi8(t0a, none), _mm_unpackhi_epi8(t1a, none));
        const __m128i s45 = _mm_add_epi16(_mm_unpacklo_epi8(t0b, none), _mm_unpacklo_epi8(t1b, none));
        const __m128i s67 = _mm_add_epi16(_mm_unpackhi_epi8(t0b, none), _mm_unpackhi_epi8(t1b, none));
        const __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
        const __m128i p23 = _mm_add_epi16(_mm_unpacklo_epi64(s45, s67), _mm_unpackhi_epi64(s45, s67));
        // The high half of sum x reciprocal; one sample keeps its sum.
        auto mean = [&](__m128i sums, std::int32_t minus_k0, std::int32_t minus_k1) {
            const auto r0 = std::uint16_t(reciprocal[-minus_k0]), r1 = std::uint16_t(reciprocal[-minus_k1]);
            const __m128i r = _mm_set_epi16(short(r1), short(r1), short(r1), short(r1), short(r0), short(r0),
                                            short(r0), short(r0));
            const __m128i one = _mm_set_epi16(short(-(minus_k1 == -1)), short(-(minus_k1 == -1)),
                                              short(-(minus_k1 == -1)), short(-(minus_k1 == -1)),
                                              short(-(minus_k0 == -1)), short(-(minus_k0 == -1)),
                                              short(-(minus_k0 == -1)), short(-(minus_k0 == -1)));
            return _mm_or_si128(_mm_and_si128(one, sums), _mm_andnot_si128(one, _mm_mulhi_epu16(sums, r)));
        };
        __m128i result = _mm_packus_epi16(mean(p01, counts[0], counts[1]), mean(p23, counts[2], counts[3]));
        auto alpha_of = [&](int i) { return int(std::uint32_t(coverage_alpha[-counts[i]]) << 24); };
        const __m128i alpha = _mm_set_epi32(alpha_of(3), alpha_of(2), alpha_of(1), alpha_of(0));
        result = _mm_or_si128(_mm_and_si128(result, _mm_set1_epi32(0x00FFFFFF)), alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + std::size_t(x) * 4), result);
    }
    for (; x < end; ++x) {
        const std::size_t s = std::size_t(x) * 2;
        const std::uint32_t m[4] = {0u - std::uint32_t(d0[s] > 0), 0u - std::uint32_t(d0[s + 1] > 0),
                                    0u - std::uint32_t(d1[s] > 0), 0u - std::uint32_t(d1[s + 1] > 0)};
        const std::uint32_t covered = (m[0] & 1) + (m[1] & 1) + (m[2] & 1) + (m[3] & 1);
        if (covered == 0) continue;
        const std::uint8_t* samples[4] = {c0 + s * colour_bytes, c0 + (s + 1) * colour_bytes, c1 + s * colour_bytes,
                                          c1 + (s + 1) * colour_bytes};
        std::uint8_t* pixel = pixels + std::size_t(x) * 4;
        for (int ch = 0; ch < 3; ++ch) {
            const std::uint32_t sum = (samples[0][ch] & m[0]) + (samples[1][ch] & m[1]) + (samples[2][ch] & m[2]) +
                                      (samples[3][ch] & m[3]);
            pixel[ch] = std::uint8_t((sum * reciprocal[covered]) >> 16);
        }
        pixel[3] = coverage_alpha[covered];
    }
}

// The columns of each frame row that the triangles' pixel boxes cross: all that their fill can
// touch.
void touched_spans(std::span<const RasterTriangle> triangles, std::uint32_t frame_width, std::vector<RowSpan>& spans) {
    std::fill(spans.begin(), spans.end(), RowSpan{});
    const auto frame_height = std::uint32_t(spans.size());
    if (frame_width == 0 || frame_height == 0) return;
    for (const RasterTriangle& t : triangles) {
        const auto& [a, b, c] = t.vertices;
        const Span columns = pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, frame_width - 1);
        const Span rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), 0, frame_height - 1);
        if (columns.first > columns.last) continue;
        for (std::int64_t y = rows.first; y <= rows.last; ++y) {
            RowSpan& span = spans[std::size_t(y)];
            if (span.first > span.last) span = {std::int32_t(columns.first), std::int32_t(columns.last)};
            span.first = std::min(span.first, std::int32_t(columns.first));
            span.last = std::max(span.last, std::int32_t(columns.last));
        }
    }
}

RowSpan joined(RowSpan a, RowSpan b) {
    if (a.first > a.last) return b;
    if (b.first > b.last) return a;
    return {std::min(a.first, b.first), std::max(a.last, b.last)};
}

}  // namespace

RgbaImage downsample_frame(std::span<const float> depth, std::span<const std::uint8_t> colour, std::uint32_t width,
                           std::uint32_t height) {
    RgbaImage out(width, height);
    for (std::uint32_t y = 0; y < height; ++y) downsample_row(depth, colour, out, y, 0, width);
    return out;
}

const std::uint32_t* SkinRenderer::shaded_texels(ShadedTexture& cache, const ModelTexture& texture, float shade) {
    for (const auto& [s, texels] : cache.shades)
        if (s == shade) return texels.data();
    return cache.shades.emplace_back(shade, shade_texels(texture.image, shade)).second.data();
}

std::uint64_t pixel_box_samples(std::span<const RasterTriangle> triangles, std::uint32_t frame_width,
                                std::uint32_t frame_height) {
    std::uint64_t samples = 0;
    if (frame_width == 0 || frame_height == 0) return 0;
    for (const RasterTriangle& t : triangles) {
        const auto& [a, b, c] = t.vertices;
        const Span columns = pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, frame_width - 1);
        const Span rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), 0, frame_height - 1);
        if (columns.first <= columns.last && rows.first <= rows.last)
            samples += std::uint64_t(columns.last - columns.first + 1) * std::uint64_t(rows.last - rows.first + 1);
    }
    return samples;
}

RgbaImage SkinRenderer::render(const PlayerView& view, std::uint32_t width, std::uint32_t height,
                               unsigned processors) {
    if (width == 0 || height == 0) return RgbaImage(width, height);
    const std::uint32_t frame_width = width * 2, frame_height = height * 2;
    // Filled in nearest first, most of what lies behind fails the depth test before its texture
    // is looked up; the ranks keep the drawing order's rule for equal depths, so the frame is
    // the same as one filled in drawing order.
    nearest_first_ = build_raster_triangles(view, frame_width, frame_height);
    auto nearest = [](const RasterTriangle& t) {
        return std::max({t.vertices[0].z, t.vertices[1].z, t.vertices[2].z});
    };
    std::sort(nearest_first_.begin(), nearest_first_.end(),
              [&](const RasterTriangle& a, const RasterTriangle& b) { return nearest(a) > nearest(b); });
    // The texels with each face's shade applied are made once for as long as the skin stays.
    const ModelTexture* textures[2] = {&view.texture, view.cape ? &*view.cape : nullptr};
    for (std::size_t i = 0; i < 2; ++i)
        if (textures[i] && !(shaded_[i].source == textures[i]->image)) shaded_[i] = {textures[i]->image, {}};
    for (RasterTriangle& t : nearest_first_) {
        const std::size_t i = t.texture == textures[0] ? 0 : 1;
        t.shaded = shaded_texels(shaded_[i], *t.texture, t.shade);
    }

    // The frame buffers stay from frame to frame: memory handed back and taken again every
    // frame costs more in page faults than the drawing itself.
    const std::size_t samples = std::size_t(frame_width) * frame_height;
    if (depth_.size() < samples) depth_.resize(samples);
    if (colour_.size() < samples * colour_bytes) colour_.resize(samples * colour_bytes);
    if (kept_.size() < samples) kept_.resize(samples);
    const std::span<float> depth_frame(depth_.data(), samples);
    const std::span<std::uint8_t> colour_frame(colour_.data(), samples * colour_bytes);
    const std::span<std::uint8_t> kept_frame(kept_.data(), samples);
    if (frame_width != frame_width_ || frame_height != frame_height_) {
        // Another size lays the samples out anew: nothing of the last frame is where its spans say.
        std::fill(depth_frame.begin(), depth_frame.end(), 0.0f);
        last_spans_.assign(frame_height, RowSpan{});
        spans_.resize(frame_height);
        frame_width_ = frame_width;
        frame_height_ = frame_height;
    }
    touched_spans(nearest_first_, frame_width, spans_);

    const std::uint32_t rows = rows_per_band(frame_height, processors);
    const auto starts = balanced_band_starts(nearest_first_, frame_width, frame_height, (frame_height + rows - 1) / rows);
    std::vector<RasterBand> bands;
    bands.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t first = starts[i], end = i + 1 < starts.size() ? starts[i + 1] : frame_height;
        const std::size_t offset = std::size_t(first) * frame_width, count = std::size_t(end - first) * frame_width;
        bands.push_back({first, end - first, frame_width, depth_frame.subspan(offset, count),
                         colour_frame.subspan(offset * colour_bytes, count * colour_bytes),
                         kept_frame.subspan(offset, count)});
    }

    // A helper costs its wake-up and a cold cache in every frame: a frame the calling thread
    // fills in well inside its period is cheaper drawn by that thread alone.
    const std::uint64_t work = pixel_box_samples(nearest_first_, frame_width, frame_height);
    const auto threads = unsigned(std::min<std::uint64_t>(max_bands, work / samples_per_thread_ + 1));

    RgbaImage out(width, height);
    auto reduce = [&](std::uint32_t y) {
        const RowSpan span = joined(spans_[std::size_t(y) * 2], spans_[std::size_t(y) * 2 + 1]);
        if (span.first <= span.last)
            downsample_row(depth_frame, colour_frame, out, y, std::uint32_t(span.first) / 2,
                           std::uint32_t(span.last) / 2 + 1);
    };
    // Each band clears what the last frame drew in its rows, and then reduces the output rows
    // whose samples all lie in it while they are still in its cache; a row that two bands share
    // is reduced once both are done.
    rasterize_bands_parallel(
        workers_, bands, nearest_first_,
        [&](const RasterBand& band) {
            for (std::uint32_t y = band.first_row; y < band.first_row + band.row_count; ++y) {
                const RowSpan span = last_spans_[y];
                if (span.first > span.last) continue;
                float* row = depth_frame.data() + std::size_t(y) * frame_width;
                std::fill(row + span.first, row + span.last + 1, 0.0f);
            }
        },
        [&](const RasterBand& band) {
            for (std::uint32_t y = (band.first_row + 1) / 2; y < (band.first_row + band.row_count) / 2; ++y) reduce(y);
        },
        threads);
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] % 2 == 1) reduce(starts[i] / 2);
    std::swap(last_spans_, spans_);
    return out;
}

namespace {

// The renderers no call is using, each with its workers and buffers, for the next calls.
class RendererShelf {
public:
    std::unique_ptr<SkinRenderer> take() {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<SkinRenderer> renderer = std::move(spare_.back());
                spare_.pop_back();
                return renderer;
            }
        }
        return std::make_unique<SkinRenderer>();
    }
    void put_back(std::unique_ptr<SkinRenderer> renderer) {
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(renderer));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<SkinRenderer>> spare_;
};

}  // namespace

RgbaImage render_skin(const PlayerView& view, std::uint32_t width, std::uint32_t height, unsigned processors) {
    // Lent for the call rather than kept in thread-local storage: in the Windows build a
    // thread-local's destructor runs after the thread's storage for it has been freed, and
    // under the threads library's lock, which the band workers it joins need in order to end,
    // so a background thread that had drawn with them could never end. Never destroyed: a call
    // still drawing when the program ends has somewhere to put its renderer back.
    static RendererShelf& shelf = *new RendererShelf;
    std::unique_ptr<SkinRenderer> renderer = shelf.take();
    RgbaImage frame = renderer->render(view, width, height, processors);
    shelf.put_back(std::move(renderer));
    return frame;
}

}  // namespace tolvan::render
