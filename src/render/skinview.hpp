#pragma once
// The player preview: a skin turned into 13 textured boxes, the spin that drags give it, and a
// software renderer that draws it with a depth test and 2 x 2 supersampling on row bands.
//
// Model space: x to the model's left, y down (head -8 to 0, feet at 24), z backwards (the face
// looks towards -z). One unit is one texel of a 64-pixel skin.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/image.hpp"
#include "platform/os.hpp"
#include "services/skins.hpp"

namespace tolvan::render {

using platform::RgbaImage;

struct Vec2 {
    float u = 0, v = 0;
    bool operator==(const Vec2&) const = default;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vec3&) const = default;
};

// `scale` is texels of `image` per texel of the 64-pixel layout.
struct ModelTexture {
    RgbaImage image;
    float scale = 1;
};

struct ModelBox {
    std::int32_t tex_u = 0, tex_v = 0;  // top-left of the box's texture layout, 64-pixel texels
    Vec3 origin;                        // minimum corner relative to the pivot
    std::array<std::int32_t, 3> box_size{};
    float inflate = 0;  // growth on every side; the texture rectangles do not grow with it
    Vec3 pivot;
};

// One face of a box, its texture rectangle running from (ua, va) to (ub, vb).
struct BoxFace {
    std::array<std::uint8_t, 4> corners{};  // indices into `box_corners`
    float ua = 0, va = 0, ub = 0, vb = 0;
    Vec3 normal;
    float shade = 1;
};

struct ModelQuad {
    std::array<Vec2, 4> uv;
    std::array<Vec3, 4> corners;  // relative to the box's pivot
    Vec3 normal;
    float shade = 1;
};

struct ViewRotation {
    float time = 0;          // simulated seconds; drives the idle animation
    float accumulator = 0;   // seconds not yet used up by whole steps
    float pending_drag = 0;  // pointer pixels not yet applied
    float yaw = 0.43633232f;  // radians, kept in [-pi, pi]
    float velocity = 0;       // radians per second
    float idle = 3.0f;        // seconds since the last drag step
};

inline constexpr std::size_t box_count = 13;
inline constexpr std::size_t cape_box = 12;

struct PlayerView {
    ModelTexture texture;  // square, 64 x scale pixels each way
    std::array<std::array<ModelQuad, 6>, box_count> quads;
    std::optional<ModelTexture> cape;
    std::array<ModelBox, box_count> boxes;
    ViewRotation rotation;
    // Faces whose texture area holds no texel that draws: they cannot change a frame, so the
    // renderer passes them over. Set by `build_player_model`.
    std::array<std::array<bool, 6>, box_count> blank_faces{};
};

// The skin as a square texture in the current layout with opaque base areas.
ModelTexture prepare_skin_texture(const RgbaImage& skin);
// Head, body, arms, legs, the five overlay layers and the cape, in the arm model asked for.
std::array<ModelBox, box_count> player_boxes(bool slim);
// Corners c0 to c7: c0 (x0, y0, z0), c1 (x1, y0, z0), c2 (x1, y1, z0), c3 (x0, y1, z0), then
// c4 to c7 the same at z1.
std::array<Vec3, 8> box_corners(const ModelBox& box);
// +x, -x, top, bottom, front (-z), back (+z).
std::array<BoxFace, 6> box_faces(const ModelBox& box);
ModelQuad face_to_quad(const BoxFace& face, const std::array<Vec3, 8>& corners);

PlayerView build_player_model(services::PlayerSkin skin);
// Whether a texel that the quad's texture lookups can reach has an alpha above 25.
bool face_texture_draws(const ModelTexture& texture, const ModelQuad& quad);

// Advances the spin in whole steps of 1/120 s; allocates nothing.
void step_view_rotation(PlayerView& view, float elapsed, float drag, bool dragging);
// The angle brought into [-pi, pi].
float wrap_angle(float angle);

// Renderer.

struct RasterVertex {
    float x = 0, y = 0;     // frame pixels, y down
    float z = 0;            // 1 / depth
    float uz = 0, vz = 0;   // texture coordinates times z
};

struct RasterTriangle {
    const ModelTexture* texture = nullptr;
    Vec2 clamp_min, clamp_max;  // lookups stay inside, 0.001 short of the maximum
    std::array<RasterVertex, 3> vertices;
    float shade = 1;
    // 1 + its place in the drawing order: at equal depth the lower one stays, in whatever order
    // the triangles are filled in. Used only by a ranked band.
    std::uint8_t rank = 0;
    // When given, the texture's texels already times `shade` (see `shade_texels`), looked up in
    // place of the texture's own.
    const std::uint32_t* shaded = nullptr;
};

// Each texel of `image` as the fill draws it with `shade`: R, G and B (each times the shade,
// clamped to [0, 255] and truncated) in the low three bytes, and 0xFF in the top byte, or 0 for a
// texel whose alpha is 25 or less (a hole).
std::vector<std::uint32_t> shade_texels(const RgbaImage& image, float shade);

// Bytes of one sample in a colour buffer: R, G, B and the rank of the triangle that drew it, so
// that a sample is one 32-bit word.
inline constexpr std::size_t colour_bytes = 4;

// The frame buffers keep each four rows together, column by column: the four rows a fill steps
// through at once are next to each other, and the next column's follow. Sample (x, y) of a
// frame `width` samples wide is number ((y / 4) x width + x) x 4 + y % 4.
inline constexpr std::uint32_t group_rows = 4;
inline std::size_t sample_index(std::uint32_t width, std::uint32_t x, std::uint32_t y) {
    return (std::size_t(y / group_rows) * width + x) * group_rows + y % group_rows;
}
// The samples of buffers for width x height: whole groups of four rows.
inline std::size_t buffer_samples(std::uint32_t width, std::uint32_t height) {
    return std::size_t(width) * ((std::size_t(height) + group_rows - 1) / group_rows * group_rows);
}

// One band of frame rows, starting on a group of four; `depth` and `colour` hold only its rows
// (`buffer_samples(width, row_count)` floats and `colour_bytes` times as many bytes).
struct RasterBand {
    std::uint32_t first_row = 0;
    std::uint32_t row_count = 0;
    std::uint32_t width = 0;
    std::span<float> depth;
    std::span<std::uint8_t> colour;
    // With `ranked`, at equal depth the triangle of the lower rank stays, in whatever order they
    // are filled in. Without, they must come in drawing order: at equal depth the one filled in
    // first stays.
    bool ranked = false;
};

// A world point in frame pixels (x, y) and 1 / depth (z).
RasterVertex project_point(Vec3 world, std::uint32_t frame_width, std::uint32_t frame_height);
// The posed, turned and culled model as triangles in drawing order.
std::vector<RasterTriangle> build_raster_triangles(const PlayerView& view, std::uint32_t frame_width,
                                                   std::uint32_t frame_height);
std::uint32_t rows_per_band(std::uint32_t frame_height, unsigned processors);

// The threads that help one renderer draw its bands: started when first needed and kept until
// the renderer goes, so a frame starts none. A thread that cannot be started is not asked for
// again; the calling thread draws what it would have drawn.
class BandWorkers {
public:
    // Starts a thread running the given work; throws as std::thread does when it cannot.
    using Starter = std::function<std::thread(std::function<void()>)>;

    explicit BandWorkers(Starter start = {});
    ~BandWorkers();
    BandWorkers(const BandWorkers&) = delete;
    BandWorkers& operator=(const BandWorkers&) = delete;

    // Starts threads until `wanted` are running or one fails; returns how many help, at most
    // `wanted`.
    unsigned reserve(unsigned wanted);
    // Runs part(0) on the calling thread and part(1) to part(helpers) on as many workers at
    // once; returns when all have ended. `helpers` is at most what `reserve` gave.
    void run(unsigned helpers, const std::function<void(unsigned)>& part);

private:
    void serve(unsigned index, std::uint32_t seen);

    Starter start_;
    std::vector<std::thread> threads_;
    bool exhausted_ = false;
    // A new round (or the end) is announced by counting up the round in `round_`, whose low
    // bits say how many helpers it wants; `part_` is written before and read after that, and
    // stays until `busy_`, the helpers still at work, comes to 0.
    static constexpr unsigned helper_bits = 3;
    void announce(unsigned helpers);
    std::atomic<std::uint32_t> round_{0};
    std::atomic<std::uint32_t> busy_{0};
    std::atomic<bool> stopping_{false};
    const std::function<void(unsigned)>* part_ = nullptr;
};

// Draws band number i of a frame.
using BandDraw = std::function<void(const RasterBand&, unsigned i)>;
// Where `bands` bands of the frame start (the first at row 0, each at least one row) so that
// each has about the same share of the triangles' pixel boxes to walk: the figure's rows are
// not equally busy, and bands of equal height would leave some threads waiting for others.
// As many bands as asked, or one per row when the frame has fewer rows.
std::vector<std::uint32_t> balanced_band_starts(std::span<const RasterTriangle> triangles, std::uint32_t frame_width,
                                                std::uint32_t frame_height, std::uint32_t bands);
// Each band is drawn by the calling thread or one of the workers (one per other band, at most
// `most_threads` threads in all, those that could be started), whichever takes it first;
// returns when all have ended. No band waits for another.
void rasterize_bands_parallel(BandWorkers& workers, std::span<const RasterBand> bands, const BandDraw& draw,
                              unsigned most_threads = ~0u);
// The samples of the triangles' pixel boxes within the frame: what their fill walks.
std::uint64_t pixel_box_samples(std::span<const RasterTriangle> triangles, std::uint32_t frame_width,
                                std::uint32_t frame_height);
void raster_band_worker(const RasterBand& band, std::span<const RasterTriangle> triangles);
// Where a triangle's fill stopped: its weights at the start of `row`, the row after the last one
// it filled, so that a band below carries on from there.
struct RowCursor {
    std::int64_t row = -1;
    float wa = 0, wb = 0;
};
// Fills the part of one triangle that lies in the band. With a cursor, the weights are taken
// from it where it is no further than the band's first row, and it is left at the band's end.
void rasterize_triangle(const RasterBand& band, const RasterTriangle& triangle, RowCursor* cursor = nullptr);
// Each output pixel from its 2 x 2 samples, of a frame of 2 w x 2 h in the buffers' layout: the
// mean colour of the covered ones, and an alpha of 64, 128, 191 or 255 for one to four covered.
// The colour of a sample that is not covered is not looked at.
RgbaImage downsample_frame(std::span<const float> depth, std::span<const std::uint8_t> colour, std::uint32_t width,
                           std::uint32_t height);

// The columns [first, last] of one group of frame rows that a frame's triangles may touch; empty
// when first > last.
struct RowSpan {
    std::int32_t first = 0, last = -1;
};

// Draws frames, one at a time, with its own band workers and frame buffers, both kept from
// frame to frame.
class SkinRenderer {
public:
    // About a million samples of pixel boxes, one to two milliseconds of filling, for each thread
    // that draws: a frame at the window's opening size is drawn by the calling thread alone.
    static constexpr std::uint64_t default_samples_per_thread = 1u << 20;

    explicit SkinRenderer(BandWorkers::Starter start = {},
                          std::uint64_t samples_per_thread = default_samples_per_thread)
        : workers_(std::move(start)), samples_per_thread_(std::max<std::uint64_t>(samples_per_thread, 1)) {}
    // One frame of w x h pixels, drawn at twice that size in up to six bands, by one thread for
    // each `samples_per_thread` samples of the triangles' pixel boxes.
    RgbaImage render(const PlayerView& view, std::uint32_t width, std::uint32_t height,
                     unsigned processors = platform::processor_count());

private:
    // A texture's shaded texels, kept while the frames bring the same pixels.
    struct ShadedTexture {
        RgbaImage source;
        std::vector<std::pair<float, std::vector<std::uint32_t>>> shades;
    };
    const std::uint32_t* shaded_texels(ShadedTexture& cache, const ModelTexture& texture, float shade);

    BandWorkers workers_;
    std::uint64_t samples_per_thread_;
    std::vector<RasterTriangle> nearest_first_;
    std::array<ShadedTexture, 2> shaded_;  // the skin's, the cape's
    // A band's buffers for a strip of `strip_rows` rows, and where each triangle's fill stopped.
    // Between strips every depth is 0, each strip's reduction clearing what it read; a sample's
    // colour and rank count only where its depth is above 0, so they are never cleared.
    static constexpr std::uint32_t strip_rows = 4 * group_rows;
    struct Strip {
        std::vector<float> depth;
        std::vector<std::uint8_t> colour;
        std::vector<RowCursor> cursors;
    };
    std::vector<Strip> strips_;
    // The spans of the frame being drawn, of `frame_width_` x `frame_height_`, and its triangles'
    // rows.
    std::vector<RowSpan> spans_;
    std::vector<RowSpan> triangle_rows_;
    std::uint32_t frame_width_ = 0, frame_height_ = 0;
};

// One frame from a renderer lent for the call, kept with its workers and buffers for later calls.
RgbaImage render_skin(const PlayerView& view, std::uint32_t width, std::uint32_t height,
                      unsigned processors = platform::processor_count());

}  // namespace tolvan::render
