// The software renderer of the player preview.

#include <algorithm>
#include <cmath>
#include <memory>
#include <thread>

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
        for (const ModelQuad& quad : view.quads[b]) {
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
            triangles.push_back({texture, clamp_min, clamp_max, {screen[0], screen[1], screen[2]}, quad.shade});
            triangles.push_back({texture, clamp_min, clamp_max, {screen[0], screen[2], screen[3]}, quad.shade});
        }
    }
    return triangles;
}

std::uint32_t rows_per_band(std::uint32_t frame_height, unsigned processors) {
    const unsigned bands = processors == 0 ? 2 : std::min(processors, max_bands);
    return (frame_height + bands - 1) / bands;
}

void rasterize_triangle(const RasterBand& band, const RasterTriangle& triangle) {
    const auto& [a, b, c] = triangle.vertices;
    const float area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
    if (!(std::fabs(area) >= 0.000001f)) return;
    if (band.row_count == 0 || band.width == 0) return;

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
    const RgbaImage& image = triangle.texture->image;
    const float scale = triangle.texture->scale;
    const float u_lo = triangle.clamp_min.u, u_hi = triangle.clamp_max.u - 0.001f;
    const float v_lo = triangle.clamp_min.v, v_hi = triangle.clamp_max.v - 0.001f;
    const float shade = triangle.shade;
    constexpr float inside = -0.00001f;

    for (std::int64_t y = row_first; y <= row_last; ++y, wa_row += wa_dy, wb_row += wb_dy) {
        const std::size_t row = std::size_t(y - band_first) * band.width;
        float* depth = band.depth.data() + row;
        std::uint8_t* colour = band.colour.data() + row * 3;
        float wa = wa_row, wb = wb_row;
        for (std::int64_t x = columns.first; x <= columns.last; ++x, wa -= wa_dx, wb -= wb_dx) {
            const float wc = 1.0f - wa - wb;
            if (wa < inside || wb < inside || wc < inside) continue;
            const float z = wa * za + c.z + wb * zb;
            if (!(z > depth[x])) continue;  // at equal depth the earlier triangle stays
            float u = (wa * ua + c.uz + wb * ub) / z;
            float v = (wa * va + c.vz + wb * vb) / z;
            // A clamp range that is empty or inverted (bottom faces) still lands on one texel.
            u = std::min(std::max(u, u_lo), u_hi);
            v = std::min(std::max(v, v_lo), v_hi);
            const std::uint32_t tx = saturating_u32(std::trunc(u * scale));
            const std::uint32_t ty = saturating_u32(std::trunc(v * scale));
            if (tx >= image.width || ty >= image.height) continue;
            const std::uint8_t* texel = image.at(tx, ty);
            // Nearly transparent texels are holes: what lies behind them can still be drawn.
            if (texel[3] <= 25) continue;
            depth[x] = z;
            for (int i = 0; i < 3; ++i)
                colour[x * 3 + i] = std::uint8_t(std::clamp(float(texel[i]) * shade, 0.0f, 255.0f));
        }
    }
}

void raster_band_worker(const RasterBand& band, std::span<const RasterTriangle> triangles) {
    for (const RasterTriangle& triangle : triangles) rasterize_triangle(band, triangle);
}

void rasterize_bands_parallel(std::span<float> depth, std::span<std::uint8_t> colour, std::uint32_t frame_width,
                              std::uint32_t band_rows, std::span<const RasterTriangle> triangles) {
    if (frame_width == 0 || band_rows == 0) return;
    const std::uint32_t frame_height = std::uint32_t(depth.size() / frame_width);
    // Each band owns its rows of both buffers, so the threads need no lock.
    std::vector<std::jthread> threads;
    threads.reserve((frame_height + band_rows - 1) / band_rows);
    for (std::uint32_t first = 0; first < frame_height; first += band_rows) {
        const std::uint32_t rows = std::min(band_rows, frame_height - first);
        const std::size_t start = std::size_t(first) * frame_width, count = std::size_t(rows) * frame_width;
        RasterBand band{first, rows, frame_width, depth.subspan(start, count), colour.subspan(start * 3, count * 3)};
        threads.emplace_back([band, triangles] { raster_band_worker(band, triangles); });
    }
}

RgbaImage downsample_frame(std::span<const float> depth, std::span<const std::uint8_t> colour, std::uint32_t width,
                           std::uint32_t height) {
    static constexpr std::uint8_t coverage_alpha[5] = {0, 64, 128, 191, 255};
    RgbaImage out(width, height);
    const std::size_t frame_width = std::size_t(width) * 2;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t top = std::size_t(y) * 2 * frame_width;
        std::uint8_t* pixel = out.at(0, y);
        for (std::uint32_t x = 0; x < width; ++x, pixel += 4) {
            const std::size_t i = top + std::size_t(x) * 2;
            unsigned covered = 0, sum[3] = {0, 0, 0};
            for (std::size_t s : {i, i + 1, i + frame_width, i + frame_width + 1}) {
                if (!(depth[s] > 0)) continue;
                ++covered;
                for (int ch = 0; ch < 3; ++ch) sum[ch] += colour[s * 3 + ch];
            }
            if (covered == 0) continue;  // already transparent black
            for (int ch = 0; ch < 3; ++ch) pixel[ch] = std::uint8_t(sum[ch] / covered);
            pixel[3] = coverage_alpha[covered];
        }
    }
    return out;
}

RgbaImage render_skin(const PlayerView& view, std::uint32_t width, std::uint32_t height, unsigned processors) {
    if (width == 0 || height == 0) return RgbaImage(width, height);
    const std::uint32_t frame_width = width * 2, frame_height = height * 2;
    const auto triangles = build_raster_triangles(view, frame_width, frame_height);
    const std::size_t samples = std::size_t(frame_width) * frame_height;
    std::vector<float> depth(samples, 0.0f);
    std::vector<std::uint8_t> colour(samples * 3, 0);
    rasterize_bands_parallel(depth, colour, frame_width, rows_per_band(frame_height, processors), triangles);
    return downsample_frame(depth, colour, width, height);
}

}  // namespace tolvan::render
