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
#include <type_traits>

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

template <bool ranked, bool power_of_two_width>
void fill_triangle(const RasterBand& band, const RasterTriangle& triangle, RowCursor* cursor) {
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
    // The weights of a row further down are the first row's with one step added for each row
    // between, as many as from where an earlier band of the same frame left them.
    std::int64_t y = own_rows.first;
    if (cursor && cursor->row > y && cursor->row <= row_first) {
        y = cursor->row;
        wa_row = cursor->wa;
        wb_row = cursor->wb;
    }
    for (; y < row_first; ++y) {
        wa_row += wa_dy;
        wb_row += wb_dy;
    }

    const float za = a.z - c.z, zb = b.z - c.z;
    const float ua = a.uz - c.uz, ub = b.uz - c.uz;
    const float va = a.vz - c.vz, vb = b.vz - c.vz;
    // Copied out: the stores below could alias anything the compiler would otherwise reload.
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
    const std::size_t width = band.width;

    // Four rows at a time, one to a lane: each lane steps its row's weights with the very
    // subtractions a row on its own would make, so every weight comes out the same, but the
    // steps of four rows cost one. The lanes are the four rows of a group of the buffers, so a
    // column's four samples are one load and one store; a lane whose row the triangle does not
    // reach holds NaN, which is never inside, and keeps what its sample held.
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
    const __m128i rank_byte = _mm_set1_epi32(int(std::uint32_t(rank) << 24)), colour_part = _mm_set1_epi32(0x00FFFFFF);
    // Texel indices are below 2^30, so they compare as signed numbers.
    const __m128i texture_width4 = _mm_set1_epi32(int(texture_width));
    const __m128i texture_height4 = _mm_set1_epi32(int(texture_height));
    const __m128i width_shift = _mm_cvtsi32_si128(std::countr_zero(texture_width));
    // Past the triangle's right edge a row can never come back in: wa and wb are stepped down by
    // a constant, and a rounded subtraction keeps their order, so a weight that falls under the
    // limit while it steps down stays under it; wc, computed from them, only falls when neither
    // of them rises. A lane counts as past the edge when one weight that only falls is under the
    // limit (a NaN lane always does), and a group whose four lanes are past it is done.
    const auto falls = [](bool f) { return _mm_castsi128_ps(_mm_set1_epi32(f ? -1 : 0)); };
    const __m128 falls_a = falls(wa_dx > 0), falls_b = falls(wb_dx > 0), falls_c = falls(wa_dx <= 0 && wb_dx <= 0);
    for (std::int64_t group_row = row_first - row_first % group_rows; group_row <= row_last; group_row += group_rows) {
        alignas(16) float start_a[4] = {nan, nan, nan, nan}, start_b[4] = {nan, nan, nan, nan};
        for (std::int64_t lane = std::max<std::int64_t>(0, row_first - group_row);
             lane < 4 && group_row + lane <= row_last; ++lane, wa_row += wa_dy, wb_row += wb_dy) {
            start_a[lane] = wa_row;
            start_b[lane] = wb_row;
        }
        const std::size_t group = std::size_t((group_row - band_first) / group_rows) * width * group_rows;
        float* const depth = band.depth.data() + group;
        std::uint8_t* const colour = band.colour.data() + group * colour_bytes;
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
            float* const depth4 = depth + std::size_t(x) * group_rows;
            auto* const colour4 = reinterpret_cast<__m128i*>(colour + std::size_t(x) * group_rows * colour_bytes);
            // The depth test: nearer, or at equal depth earlier in drawing order.
            const __m128 z = _mm_add_ps(_mm_add_ps(_mm_mul_ps(wa, depth_a), depth_c), _mm_mul_ps(wb, depth_b));
            const __m128 kept_z = _mm_loadu_ps(depth4);
            __m128 wins = _mm_cmpgt_ps(z, kept_z);
            if constexpr (ranked) {
                const __m128 level = _mm_and_ps(in, _mm_cmpeq_ps(z, kept_z));
                if (_mm_movemask_ps(level) != 0) {
                    const __m128i kept_rank = _mm_srli_epi32(_mm_loadu_si128(colour4), 24);
                    const __m128 earlier = _mm_castsi128_ps(_mm_cmplt_epi32(own_rank, kept_rank));
                    wins = _mm_or_ps(wins, _mm_and_ps(level, earlier));
                }
            }
            const __m128 tested = _mm_and_ps(in, wins);
            if (_mm_movemask_ps(tested) == 0) continue;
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
            const __m128i within =
                _mm_and_si128(_mm_castps_si128(tested),
                              _mm_and_si128(_mm_cmplt_epi32(tx, texture_width4), _mm_cmplt_epi32(ty, texture_height4)));
            if (shaded) {
                // The four lanes are looked up at once; one that does not draw reads texel 0,
                // which every texture has, and is left out again below.
                const __m128i row_start =
                    power_of_two_width ? _mm_sll_epi32(ty, width_shift) : multiply_lanes(ty, texture_width4);
                alignas(16) std::uint32_t place[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(place), _mm_and_si128(within, _mm_add_epi32(row_start, tx)));
                // Put together in registers: four stores and one load of them would wait for the
                // stores to land.
                const __m128i texel4 = _mm_setr_epi32(int(shaded[place[0]]), int(shaded[place[1]]),
                                                      int(shaded[place[2]]), int(shaded[place[3]]));
                const __m128i draws = _mm_andnot_si128(_mm_cmpeq_epi32(texel4, none), within);
                const __m128i word = _mm_or_si128(_mm_and_si128(texel4, colour_part), rank_byte);
                if (_mm_movemask_epi8(draws) == 0xFFFF) {
                    // Inside a face all four usually draw: the colours they replace need not be
                    // read, which would wait for memory the stores do not.
                    _mm_storeu_ps(depth4, z);
                    _mm_storeu_si128(colour4, word);
                    continue;
                }
                // Otherwise without a branch on which lanes draw, which follows no pattern the
                // processor could learn: the lanes that do not keep what they held.
                const __m128 draws_f = _mm_castsi128_ps(draws);
                _mm_storeu_ps(depth4, _mm_or_ps(_mm_and_ps(draws_f, z), _mm_andnot_ps(draws_f, kept_z)));
                _mm_storeu_si128(colour4,
                                 _mm_or_si128(_mm_and_si128(draws, word), _mm_andnot_si128(draws, _mm_loadu_si128(colour4))));
                continue;
            }
            alignas(16) std::uint32_t lane_tx[4], lane_ty[4];
            alignas(16) float lane_z[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lane_tx), tx);
            _mm_store_si128(reinterpret_cast<__m128i*>(lane_ty), ty);
            _mm_store_ps(lane_z, z);
            for (int mask = _mm_movemask_ps(_mm_castsi128_ps(within)); mask != 0; mask &= mask - 1) {
                const int lane = std::countr_zero(unsigned(mask));
                const std::uint8_t* texel =
                    texels + (std::size_t(lane_ty[lane]) * texture_width + lane_tx[lane]) * 4;
                // Nearly transparent texels are holes: what lies behind them can still be drawn.
                if (texel[3] <= 25) continue;
                const float r = float(texel[0]) * shade, g = float(texel[1]) * shade, bl = float(texel[2]) * shade;
                depth4[lane] = lane_z[lane];
                const std::uint8_t sample[colour_bytes] = {channel(r), channel(g), channel(bl), rank};
                std::memcpy(colour + (std::size_t(x) * group_rows + std::size_t(lane)) * colour_bytes, sample,
                            colour_bytes);
            }
        }
    }
    if (cursor) *cursor = {row_last + 1, wa_row, wb_row};
}

}  // namespace

void rasterize_triangle(const RasterBand& band, const RasterTriangle& triangle, RowCursor* cursor) {
    const bool power_of_two = std::has_single_bit(triangle.texture->image.width);
    if (band.ranked) {
        if (power_of_two) fill_triangle<true, true>(band, triangle, cursor);
        else fill_triangle<true, false>(band, triangle, cursor);
    } else {
        if (power_of_two) fill_triangle<false, true>(band, triangle, cursor);
        else fill_triangle<false, false>(band, triangle, cursor);
    }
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

void rasterize_bands_parallel(BandWorkers& workers, std::span<const RasterBand> bands, const BandDraw& draw,
                              unsigned most_threads) {
    if (bands.empty()) return;
    // Each band touches only its own rows, so the threads need no lock.
    const auto count = unsigned(bands.size());
    const unsigned threads = workers.reserve(std::min(count, std::max(most_threads, 1u)) - 1) + 1;
    // Each thread takes the next band not yet taken, so one that starts late leaves its band to
    // a thread that is free sooner, and bands whose workers could not be started are drawn all
    // the same.
    std::atomic<unsigned> next{0};
    const std::function<void(unsigned)> part = [&](unsigned) {
        for (unsigned i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) draw(bands[i], i);
    };
    workers.run(threads - 1, part);
}

namespace {

// Output pixels [first, end) of output rows 2 g and 2 g + 1 (the second only where the image has
// it) from group g of the frame, whose four sample rows `depth` and `colour` start at; `out`
// starts all 0. With `clear`, the depth of the samples read is left 0, while it is in the cache.
template <bool clear>
void downsample_group(std::conditional_t<clear, float*, const float*> depth, const std::uint8_t* colour, RgbaImage& out, std::uint32_t g, std::uint32_t first,
                      std::uint32_t end) {
    static constexpr std::uint8_t coverage_alpha[5] = {0, 64, 128, 191, 255};
    // sum / k rounded down, as (sum x reciprocal[k]) >> 16: exact for sums up to 4 x 255. One
    // sample (65536) is its own sum.
    static constexpr std::uint32_t reciprocal[5] = {0, 65536, 32768, 21846, 16384};
    const std::uint32_t y = g * 2;
    const bool second_row = y + 1 < out.height;
    std::uint8_t* const top = out.pixels.data() + std::size_t(y) * out.width * 4;
    std::uint8_t* const bottom = second_row ? top + std::size_t(out.width) * 4 : nullptr;
    const __m128 zero = _mm_setzero_ps();
    const __m128i none = _mm_setzero_si128();
    // Output column x is sample columns 2 x and 2 x + 1, four rows each: rows 0 and 1 make the
    // top pixel, rows 2 and 3 the bottom one. Its channel sums, top pixel in the low half, and
    // minus the covered samples of each (lanes 0 and 2); a sample that is not covered is masked
    // out of the sums.
    struct Column {
        __m128i sums;
        __m128i minus_covered;
    };
    auto column = [&](std::uint32_t x) {
        const std::size_t s = std::size_t(x) * 2 * group_rows;
        const __m128 m0 = _mm_cmpgt_ps(_mm_loadu_ps(depth + s), zero);
        const __m128 m1 = _mm_cmpgt_ps(_mm_loadu_ps(depth + s + group_rows), zero);
        if constexpr (clear) {
            _mm_storeu_ps(depth + s, zero);
            _mm_storeu_ps(depth + s + group_rows, zero);
        }
        const auto* words = reinterpret_cast<const __m128i*>(colour + s * colour_bytes);
        const __m128i c0 = _mm_and_si128(_mm_loadu_si128(words), _mm_castps_si128(m0));
        const __m128i c1 = _mm_and_si128(_mm_loadu_si128(words + 1), _mm_castps_si128(m1));
        // Channels widened to 16 bits, the two columns added: rows 0 and 1, rows 2 and 3; then
        // each pixel's two rows.
        const __m128i upper = _mm_add_epi16(_mm_unpacklo_epi8(c0, none), _mm_unpacklo_epi8(c1, none));
        const __m128i lower = _mm_add_epi16(_mm_unpackhi_epi8(c0, none), _mm_unpackhi_epi8(c1, none));
        const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(upper, lower), _mm_unpackhi_epi64(upper, lower));
        const __m128i rows = _mm_add_epi32(_mm_castps_si128(m0), _mm_castps_si128(m1));
        return Column{sums, _mm_add_epi32(rows, _mm_shuffle_epi32(rows, _MM_SHUFFLE(2, 3, 0, 1)))};
    };
    // The high half of sum x reciprocal; one sample keeps its sum.
    auto mean = [&](__m128i sums, std::int32_t minus_k0, std::int32_t minus_k1) {
        const auto r0 = std::uint16_t(reciprocal[-minus_k0]), r1 = std::uint16_t(reciprocal[-minus_k1]);
        const __m128i r = _mm_set_epi16(short(r1), short(r1), short(r1), short(r1), short(r0), short(r0), short(r0),
                                        short(r0));
        const __m128i one = _mm_set_epi16(short(-(minus_k1 == -1)), short(-(minus_k1 == -1)), short(-(minus_k1 == -1)),
                                          short(-(minus_k1 == -1)), short(-(minus_k0 == -1)), short(-(minus_k0 == -1)),
                                          short(-(minus_k0 == -1)), short(-(minus_k0 == -1)));
        return _mm_or_si128(_mm_and_si128(one, sums), _mm_andnot_si128(one, _mm_mulhi_epu16(sums, r)));
    };
    auto alpha_of = [&](std::int32_t minus_k) { return int(std::uint32_t(coverage_alpha[-minus_k]) << 24); };
    // Two output columns at a time: four pixels, two in each row.
    for (std::uint32_t x = first; x < end; x += 2) {
        const bool pair = x + 1 < end;
        const Column left = column(x), right = pair ? column(x + 1) : Column{none, none};
        if (_mm_movemask_epi8(_mm_or_si128(left.minus_covered, right.minus_covered)) == 0) continue;
        alignas(16) std::int32_t k[2][4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k[0]), left.minus_covered);
        _mm_store_si128(reinterpret_cast<__m128i*>(k[1]), right.minus_covered);
        // Lanes: left top, left bottom, right top, right bottom; then each row's two together.
        __m128i result = _mm_packus_epi16(mean(left.sums, k[0][0], k[0][2]), mean(right.sums, k[1][0], k[1][2]));
        const __m128i alpha = _mm_set_epi32(alpha_of(k[1][2]), alpha_of(k[1][0]), alpha_of(k[0][2]), alpha_of(k[0][0]));
        result = _mm_or_si128(_mm_and_si128(result, _mm_set1_epi32(0x00FFFFFF)), alpha);
        result = _mm_shuffle_epi32(result, _MM_SHUFFLE(3, 1, 2, 0));
        const std::size_t at = std::size_t(x) * 4;
        if (pair) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(top + at), result);
            if (second_row) _mm_storel_epi64(reinterpret_cast<__m128i*>(bottom + at), _mm_srli_si128(result, 8));
        } else {
            const std::uint32_t top_pixel = std::uint32_t(_mm_cvtsi128_si32(result));
            std::memcpy(top + at, &top_pixel, 4);
            if (second_row) {
                const std::uint32_t bottom_pixel = std::uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(result, 8)));
                std::memcpy(bottom + at, &bottom_pixel, 4);
            }
        }
    }
}

// The columns of each group of four frame rows that the triangles' pixel boxes cross: all that
// their fill can touch there; and the rows of each triangle's box (empty where it has no column).
void touched_spans(std::span<const RasterTriangle> triangles, std::uint32_t frame_width, std::uint32_t frame_height,
                   std::vector<RowSpan>& spans, std::vector<RowSpan>& triangle_rows) {
    std::fill(spans.begin(), spans.end(), RowSpan{});
    triangle_rows.assign(triangles.size(), RowSpan{});
    if (frame_width == 0 || frame_height == 0) return;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const auto& [a, b, c] = triangles[i].vertices;
        const Span columns = pixel_span(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, frame_width - 1);
        const Span rows = pixel_span(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), 0, frame_height - 1);
        if (columns.first > columns.last) continue;
        triangle_rows[i] = {std::int32_t(rows.first), std::int32_t(rows.last)};
        for (std::int64_t g = rows.first / group_rows; rows.first <= rows.last && g <= rows.last / group_rows; ++g) {
            RowSpan& span = spans[std::size_t(g)];
            if (span.first > span.last) span = {std::int32_t(columns.first), std::int32_t(columns.last)};
            span.first = std::min(span.first, std::int32_t(columns.first));
            span.last = std::max(span.last, std::int32_t(columns.last));
        }
    }
}

}  // namespace

RgbaImage downsample_frame(std::span<const float> depth, std::span<const std::uint8_t> colour, std::uint32_t width,
                           std::uint32_t height) {
    RgbaImage out(width, height);
    const std::size_t group = std::size_t(width) * 2 * group_rows;
    for (std::uint32_t g = 0; g * 2 < height; ++g)
        downsample_group<false>(depth.data() + g * group, colour.data() + g * group * colour_bytes, out, g, 0, width);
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

    const std::uint32_t groups = (frame_height + group_rows - 1) / group_rows;
    const std::size_t group_samples = std::size_t(frame_width) * group_rows;
    if (frame_width != frame_width_ || frame_height != frame_height_) {
        spans_.resize(groups);
        frame_width_ = frame_width;
        frame_height_ = frame_height;
    }
    touched_spans(nearest_first_, frame_width, frame_height, spans_, triangle_rows_);

    // Bands start on a group of four rows, so that no two threads write one group.
    const std::uint32_t rows = rows_per_band(frame_height, processors);
    std::vector<std::uint32_t> starts;
    for (std::uint32_t start : balanced_band_starts(nearest_first_, frame_width, frame_height,
                                                    (frame_height + rows - 1) / rows)) {
        start -= start % group_rows;
        if (starts.empty() || start > starts.back()) starts.push_back(start);
    }
    std::vector<RasterBand> bands;
    bands.reserve(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint32_t first = starts[i], end = i + 1 < starts.size() ? starts[i + 1] : frame_height;
        bands.push_back({first, end - first, frame_width, {}, {}, true});
    }
    // The strip buffers stay from frame to frame: memory handed back and taken again every frame
    // costs more in page faults than the drawing itself.
    const std::size_t strip_samples = std::size_t(frame_width) * strip_rows;
    if (strips_.size() < bands.size()) strips_.resize(bands.size());
    for (Strip& strip : strips_)
        if (strip.depth.size() != strip_samples) {
            strip.depth.assign(strip_samples, 0.0f);
            strip.colour.resize(strip_samples * colour_bytes);
        }

    // A helper costs its wake-up and a cold cache in every frame: a frame the calling thread
    // fills in well inside its period is cheaper drawn by that thread alone.
    const std::uint64_t work = pixel_box_samples(nearest_first_, frame_width, frame_height);
    const auto threads = unsigned(std::min<std::uint64_t>(max_bands, work / samples_per_thread_ + 1));

    RgbaImage out(width, height);
    // A band is drawn a strip of rows at a time in buffers of its own, small enough to stay in
    // the cache while every triangle is filled into them and the strip is reduced. The reduction
    // leaves their depth 0 for the next strip: whatever one drew lies within its groups' spans.
    const auto draw = [&](const RasterBand& band, unsigned index) {
        Strip& strip = strips_[index];
        strip.cursors.assign(nearest_first_.size(), RowCursor{});
        const std::uint32_t band_end = band.first_row + band.row_count;
        for (std::uint32_t first = band.first_row; first < band_end; first += strip_rows) {
            const std::uint32_t count = std::min(strip_rows, band_end - first);
            const std::size_t samples = buffer_samples(frame_width, count);
            const RasterBand piece{first, count, frame_width, std::span(strip.depth.data(), samples),
                                   std::span(strip.colour.data(), samples * colour_bytes), true};
            const auto last = std::int32_t(first + count - 1);
            for (std::size_t t = 0; t < nearest_first_.size(); ++t)
                if (triangle_rows_[t].first <= last && triangle_rows_[t].last >= std::int32_t(first))
                    rasterize_triangle(piece, nearest_first_[t], &strip.cursors[t]);
            for (std::uint32_t g = first / group_rows; g * group_rows < first + count; ++g) {
                const RowSpan span = spans_[g];
                if (span.first > span.last) continue;
                const std::size_t offset = std::size_t(g - first / group_rows) * group_samples;
                downsample_group<true>(strip.depth.data() + offset, strip.colour.data() + offset * colour_bytes, out, g,
                                       std::uint32_t(span.first) / 2, std::uint32_t(span.last) / 2 + 1);
            }
        }
    };
    rasterize_bands_parallel(workers_, bands, draw, threads);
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
