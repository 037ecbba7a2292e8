#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <numbers>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "peers/textures.hpp"
#include "platform/png.hpp"
#include "render/skinview.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;
using platform::RgbaImage;
using render::RasterTriangle;
using render::RasterVertex;

namespace {

using peers::Pixel;
using peers::pixel_at;

Pixel shaded(std::array<std::uint8_t, 3> rgb, float shade) {
    return {std::uint8_t(rgb[0] * shade), std::uint8_t(rgb[1] * shade), std::uint8_t(rgb[2] * shade), 255};
}

render::PlayerView figure(bool with_cape, float yaw, float time = 0) {
    std::optional<RgbaImage> cape;
    if (with_cape) cape = peers::cape_image();
    auto view = render::build_player_model({peers::face_coloured_skin(64, 64), std::move(cape), false});
    view.rotation.yaw = yaw;
    view.rotation.time = time;
    return view;
}

// A frame of its own for hand-made triangles.
struct Frame {
    std::uint32_t width, height;
    std::vector<float> depth;
    std::vector<std::uint8_t> colour;
    Frame(std::uint32_t w, std::uint32_t h)
        : width(w),
          height(h),
          depth(render::buffer_samples(w, h), 0.0f),
          colour(render::buffer_samples(w, h) * render::colour_bytes, 0) {}
    render::RasterBand band() { return {0, height, width, depth, colour}; }
    // A band that keeps the rank of each sample's triangle, so the triangles may come in any order.
    render::RasterBand ranked_band() { return {0, height, width, depth, colour, true}; }
    std::size_t index(std::uint32_t x, std::uint32_t y) const { return render::sample_index(width, x, y); }
    float& depth_at(std::uint32_t x, std::uint32_t y) { return depth[index(x, y)]; }
    std::array<std::uint8_t, 3> rgb(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = index(x, y) * render::colour_bytes;
        return {colour[i], colour[i + 1], colour[i + 2]};
    }
    std::uint8_t rank(std::uint32_t x, std::uint32_t y) const { return colour[index(x, y) * render::colour_bytes + 3]; }
};

// A one-texel texture of the given colour.
render::ModelTexture plain_texture(std::array<std::uint8_t, 4> rgba) {
    render::ModelTexture texture{RgbaImage(1, 1), 1};
    std::copy(rgba.begin(), rgba.end(), texture.image.pixels.begin());
    return texture;
}

// A triangle over the whole of a w x h frame at one depth, sampling texel (0, 0).
RasterTriangle covering(const render::ModelTexture& texture, float depth, std::uint32_t w, std::uint32_t h,
                        float shade = 1) {
    const float z = 1 / depth;
    const float big = float(std::max(w, h)) * 3;
    RasterTriangle t;
    t.texture = &texture;
    t.clamp_min = {0, 0};
    t.clamp_max = {1, 1};
    t.vertices = {RasterVertex{-1, -1, z, 0, 0}, RasterVertex{big, -1, z, 0, 0}, RasterVertex{-1, big, z, 0, 0}};
    t.shade = shade;
    return t;
}

}  // namespace

TEST(ProjectionTest, CameraFitsTheFigureIntoTheFrame) {
    struct Case {
        render::Vec3 world;
        float x, y, depth;
    };
    const Case cases[] = {
        {{0, 8.25f, 0}, 200, 300, 90},
        {{0, -8, 0}, 200, 24.65f, 87.178f},
        {{0, 24, 0}, 200, 550.89f, 92.735f},
        {{3, 8.25f, 0}, 250, 300, 90},  // 1500 pixels per unit at depth 1
    };
    for (const Case& c : cases) {
        const RasterVertex p = render::project_point(c.world, 400, 600);
        EXPECT_NEAR(p.x, c.x, 0.01f);
        EXPECT_NEAR(p.y, c.y, 0.01f);
        EXPECT_NEAR(1 / p.z, c.depth, 0.001f);
    }
    // A wide frame is fitted by its height, a tall one by its width.
    EXPECT_NEAR(render::project_point({3, 8.25f, 0}, 4000, 600).x, 2050, 0.01f);
    EXPECT_NEAR(render::project_point({3, 8.25f, 0}, 220, 6000).x, 110 + 30, 0.01f);
}

TEST(RasterTest, BandsAreCutFromTheProcessorCount) {
    struct Case {
        std::uint32_t frame_height;
        unsigned processors;
        std::uint32_t rows;
    };
    for (auto [height, processors, rows] : {Case{2, 2, 1}, Case{2, 1, 2}, Case{10, 6, 2}, Case{10, 8, 2}, Case{10, 0, 5},
                                            Case{600, 1, 600}, Case{600, 4, 150}, Case{580, 6, 97}})
        EXPECT_EQ(render::rows_per_band(height, processors), rows) << height << "/" << processors;
}

TEST(RasterTest, BandsShareOutTheRowsWork) {
    const auto texture = plain_texture({1, 2, 3, 255});
    // One triangle over the whole width of the top 100 of 1000 rows.
    RasterTriangle top = covering(texture, 5, 1000, 1000);
    top.vertices = {RasterVertex{0, 0, 0.2f, 0, 0}, RasterVertex{1000, 0, 0.2f, 0, 0}, RasterVertex{0, 100, 0.2f, 0, 0}};
    struct Case {
        std::vector<RasterTriangle> triangles;
        std::uint32_t height, bands;
        std::vector<std::uint32_t> starts;
    };
    const Case cases[] = {
        {{}, 1000, 4, {0, 250, 500, 750}},  // nothing drawn: rows of equal work
        {{}, 2, 2, {0, 1}},                 // a 1 x 1 request on two processors: a row each
        {{}, 3, 6, {0, 1, 2}},              // at most one band per row
        {{top}, 1000, 1, {0}},
        // Rows 0 to 99 cost 1000 + 250 (their clearing and reduction), the others 250: a third
        // of the 350,000 is reached at row 94, two thirds at row 534.
        {{top}, 1000, 3, {0, 94, 534}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(render::balanced_band_starts(c.triangles, 1000, c.height, c.bands), c.starts)
            << c.height << " rows in " << c.bands;
}

TEST(RasterTest, NothingIsDrawnForAnEmptyRequest) {
    const auto view = figure(true, 0);
    for (auto [w, h] : {std::pair{0u, 5u}, {5u, 0u}, {0u, 0u}}) {
        const RgbaImage image = render::render_skin(view, w, h);
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        EXPECT_TRUE(image.pixels.empty());
    }
}

TEST(RasterTest, CoverageOfTheFourSamplesGivesTheAlpha) {
    // Output pixel x has its first x samples covered, in this order: top left, top right, bottom
    // left, bottom right.
    Frame frame(10, 2);
    const std::uint8_t colours[4][3] = {{10, 20, 30}, {11, 20, 30}, {11, 21, 31}, {200, 0, 255}};
    for (std::uint32_t x = 0; x < 5; ++x)
        for (std::uint32_t k = 0; k < x; ++k) {
            const std::size_t i = frame.index(x * 2 + k % 2, k / 2);
            frame.depth[i] = 0.5f;
            std::copy_n(colours[k], 3, &frame.colour[i * render::colour_bytes]);
        }
    const RgbaImage out = render::downsample_frame(frame.depth, frame.colour, 5, 1);
    EXPECT_EQ(pixel_at(out, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(out, 1, 0), (Pixel{10, 20, 30, 64}));
    EXPECT_EQ(pixel_at(out, 2, 0), (Pixel{10, 20, 30, 128}));  // 21 / 2, rounded down
    EXPECT_EQ(pixel_at(out, 3, 0), (Pixel{10, 20, 30, 191}));  // 32 / 3, 61 / 3, 91 / 3
    EXPECT_EQ(pixel_at(out, 4, 0), (Pixel{58, 15, 86, 255}));
}

TEST(RasterTest, NearlyTransparentTexelsLetWhatIsBehindShowThrough) {
    const auto behind = plain_texture({0, 0, 250, 255});
    for (auto [alpha, drawn_near] : {std::pair{std::uint8_t(25), false}, {std::uint8_t(26), true}, {std::uint8_t(0), false}}) {
        const auto front = plain_texture({240, 100, 50, alpha});
        Frame frame(4, 4);
        const std::vector<RasterTriangle> list = {covering(front, 10, 4, 4), covering(behind, 20, 4, 4)};
        render::raster_band_worker(frame.band(), list);
        // A texel that is drawn is drawn at full strength: its alpha does not blend.
        EXPECT_EQ(frame.rgb(2, 2), (drawn_near ? std::array<std::uint8_t, 3>{240, 100, 50}
                                               : std::array<std::uint8_t, 3>{0, 0, 250}))
            << int(alpha);
        EXPECT_FLOAT_EQ(frame.depth_at(2, 2), drawn_near ? 0.1f : 0.05f);
    }
}

TEST(RasterTest, NearerSurfaceWinsAndAtEqualDepthTheFirstStays) {
    const auto red = plain_texture({200, 0, 0, 255});
    const auto green = plain_texture({0, 200, 0, 255});
    struct Case {
        float first_depth, second_depth;
        std::array<std::uint8_t, 3> seen;
    };
    for (const Case& c : {Case{20, 10, {0, 200, 0}}, Case{10, 20, {200, 0, 0}}, Case{15, 15, {200, 0, 0}}}) {
        Frame frame(3, 3);
        const std::vector<RasterTriangle> list = {covering(red, c.first_depth, 3, 3), covering(green, c.second_depth, 3, 3)};
        render::raster_band_worker(frame.band(), list);
        EXPECT_EQ(frame.rgb(1, 1), c.seen) << c.first_depth << " then " << c.second_depth;
        // Ranked, the same comes out when the second is filled in first.
        Frame ranked(3, 3);
        std::vector<RasterTriangle> reversed = {list[1], list[0]};
        reversed[0].rank = 2;
        reversed[1].rank = 1;
        render::raster_band_worker(ranked.ranked_band(), reversed);
        EXPECT_EQ(ranked.rgb(1, 1), c.seen) << c.first_depth << " then " << c.second_depth << ", ranked";
        EXPECT_EQ(ranked.rank(1, 1), c.seen[0] == 200 ? 1 : 2);
    }
    // The shade scales each channel and truncates.
    Frame frame(2, 2);
    const auto grey = plain_texture({101, 255, 3, 255});
    render::rasterize_triangle(frame.band(), covering(grey, 5, 2, 2, 0.55f));
    EXPECT_EQ(frame.rgb(0, 0), (std::array<std::uint8_t, 3>{55, 140, 1}));
}

TEST(RasterTest, DegenerateAndOffFrameTrianglesDrawNothing) {
    const auto texture = plain_texture({1, 2, 3, 255});
    Frame frame(8, 8);
    RasterTriangle flat = covering(texture, 5, 8, 8);
    flat.vertices[2] = {flat.vertices[1].x * 0.5f, -1, flat.vertices[0].z, 0, 0};  // all on one line
    RasterTriangle away = covering(texture, 5, 8, 8);
    for (auto& v : away.vertices) v.x += 1000;
    RasterTriangle huge = covering(texture, 5, 8, 8);
    huge.vertices[1].x = 1e30f;  // far outside: clipped, never converted out of range
    huge.vertices[2].y = std::numeric_limits<float>::infinity();
    render::rasterize_triangle(frame.band(), flat);
    render::rasterize_triangle(frame.band(), away);
    for (float d : frame.depth) EXPECT_EQ(d, 0.0f);
    render::rasterize_triangle(frame.band(), huge);
}

TEST(RasterTest, TexelsComeFromTheInterpolatedCoordinatesWithinTheClamp) {
    // A 4 x 1 texture addressed at scale 2 (texture coordinates 0 to 2): each frame column
    // of a 4-pixel-wide frame lands in its own texel.
    render::ModelTexture texture{peers::patterned_image(4, 1), 2};
    Frame frame(4, 1);
    RasterTriangle t;
    t.texture = &texture;
    t.clamp_min = {0, 0};
    t.clamp_max = {2, 1};
    const float z = 0.1f;
    t.vertices = {RasterVertex{0, -10, z, 0, 0}, RasterVertex{4, -10, z, 2 * z, 0}, RasterVertex{0, 30, z, 0, 0}};
    RasterTriangle t2 = t;
    t2.vertices = {RasterVertex{4, -10, z, 2 * z, 0}, RasterVertex{4, 30, z, 2 * z, 0}, RasterVertex{0, 30, z, 0, 0}};
    render::raster_band_worker(frame.band(), std::vector{t, t2});
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(frame.rgb(x, 0)[0], x) << x;
}

TEST(RasterTest, FigureFillsMostOfTheFrameHeight) {
    const RgbaImage image = render::render_skin(figure(false, 0), 200, 300);
    std::uint32_t top = 300, bottom = 0, left = 200, right = 0;
    for (std::uint32_t y = 0; y < 300; ++y)
        for (std::uint32_t x = 0; x < 200; ++x) {
            const std::uint8_t alpha = image.at(x, y)[3];
            ASSERT_TRUE(alpha == 0 || alpha == 64 || alpha == 128 || alpha == 191 || alpha == 255) << int(alpha);
            if (alpha == 0) continue;
            top = std::min(top, y), bottom = std::max(bottom, y);
            left = std::min(left, x), right = std::max(right, x);
        }
    // The head's top front edge at frame y 24.1 (output row 12), the toes' bottom edge, nearer
    // the camera than the feet's centre, at 561.5 (row 280).
    EXPECT_EQ(top, 12u);
    EXPECT_EQ(bottom, 280u);
    EXPECT_NEAR(left + right, 199, 2);  // symmetric about the centre at yaw 0
    EXPECT_GT(right - left, 120u);
}

TEST(RasterTest, FrontAndBackViewsShowTheRightFaces) {
    const float front_view = 0, back_view = std::numbers::pi_v<float>;
    // The middle of the body at output (100, 150): the body's front from the front, the cape
    // (its outer side) or the body's back from behind.
    EXPECT_EQ(pixel_at(render::render_skin(figure(false, front_view), 200, 300), 100, 150),
              shaded(peers::face_colour(1, 4), 0.85f));
    EXPECT_EQ(pixel_at(render::render_skin(figure(false, back_view), 200, 300), 100, 150),
              shaded(peers::face_colour(1, 5), 0.85f));
    EXPECT_EQ(pixel_at(render::render_skin(figure(true, back_view), 200, 300), 100, 150), shaded({200, 30, 30}, 0.85f));
    // The face, the head's front, just below the hat line.
    EXPECT_EQ(pixel_at(render::render_skin(figure(false, front_view), 200, 300), 100, 40),
              shaded(peers::face_colour(0, 4), 0.85f));
}

TEST(RasterTest, FrontFaceShowsTheTexturesRightEdgeOnTheRight) {
    // Texel x is the red channel: the head's front spans texels 8 to 15.
    auto view = render::build_player_model({peers::patterned_image(64, 64, 77, 0), std::nullopt, false});
    view.rotation.yaw = 0;
    const RgbaImage image = render::render_skin(view, 200, 300);
    const std::uint8_t left = image.at(80, 40)[0], right = image.at(120, 40)[0];
    EXPECT_LT(left, right);
    EXPECT_EQ(left, std::uint8_t(9 * 0.85f));
    EXPECT_EQ(right, std::uint8_t(14 * 0.85f));
}

TEST(RasterTest, CapeTrianglesUseTheCapeTexture) {
    // The cape leans 6 degrees out from the back, so its top is seen from in front only; a side
    // is seen once the model has turned.
    const std::pair<float, std::size_t> cases[] = {{0.0f, 4}, {0.43633232f, 6}, {2.0f, 6}, {std::numbers::pi_v<float>, 2}};
    for (auto [yaw, expected] : cases) {
        const auto without = figure(false, yaw);
        for (const RasterTriangle& t : render::build_raster_triangles(without, 400, 600))
            EXPECT_EQ(t.texture, &without.texture);
        const auto with = figure(true, yaw);
        std::size_t cape_triangles = 0;
        for (const RasterTriangle& t : render::build_raster_triangles(with, 400, 600)) {
            if (t.texture != &*with.cape) continue;
            ++cape_triangles;
            EXPECT_EQ(t.texture->scale, 1.0f);
        }
        EXPECT_EQ(cape_triangles, expected) << yaw;
    }
}

TEST(RasterTest, BottomFacesAreNeverDrawn) {
    // Only the bottom faces have their v clamp running backwards.
    for (float yaw = -3.1f; yaw < 3.2f; yaw += 0.35f)
        for (float time : {0.0f, 0.7f, 13.3f, 401.0f}) {
            const auto view = figure(true, yaw, time);
            const auto list = render::build_raster_triangles(view, 480, 580);
            EXPECT_LE(list.size(), 156u);
            for (const RasterTriangle& t : list) ASSERT_LE(t.clamp_min.v, t.clamp_max.v) << yaw << " at " << time;
        }
}

TEST(RasterTest, FacesWithoutDrawableTexelsArePassedOver) {
    // The head's front reaches texels 8 to 15 across and 8 to 15 down; at scale 2, 16 to 31.
    struct Case {
        std::uint32_t scale, x, y;
        std::uint8_t alpha;
        bool draws;
    };
    const Case cases[] = {
        {1, 8, 8, 26, true},  {1, 15, 15, 255, true}, {1, 12, 12, 25, false},
        {1, 16, 12, 255, false}, {1, 12, 7, 255, false}, {2, 31, 31, 26, true}, {2, 32, 20, 255, false},
    };
    for (const Case& c : cases) {
        render::ModelTexture texture{RgbaImage(64 * c.scale, 64 * c.scale), float(c.scale)};
        texture.image.at(c.x, c.y)[3] = c.alpha;
        const auto view = render::build_player_model({RgbaImage(64, 64), std::nullopt, false});
        EXPECT_EQ(render::face_texture_draws(texture, view.quads[0][4]), c.draws) << c.x << "," << c.y;
    }
    const auto view = render::build_player_model({peers::face_coloured_skin(64, 64), std::nullopt, false});
    EXPECT_FALSE(view.blank_faces[0][4]);
    EXPECT_TRUE(view.blank_faces[6][4]);     // the hat is transparent in this skin
    EXPECT_TRUE(view.blank_faces[12][4]);    // no cape
}

TEST(RasterTest, PassingOverBlankFacesChangesNoPixel) {
    RgbaImage skin = peers::face_coloured_skin(64, 64);
    skin.at(40, 9)[3] = 200;  // one hat texel, so the hat's front is not blank
    for (float yaw : {0.0f, 1.0f, 2.5f}) {
        auto view = render::build_player_model({skin, peers::cape_image(), false});
        view.rotation.yaw = yaw;
        auto every_face = view;
        every_face.blank_faces = {};
        EXPECT_TRUE(render::render_skin(view, 120, 145) == render::render_skin(every_face, 120, 145)) << yaw;
    }
}

TEST(RasterTest, BandSplitsGiveTheSameImage) {
    for (auto [w, h] : {std::pair{240u, 290u}, {37u, 53u}, {1u, 1u}}) {
        const auto view = figure(true, 2.4f, 5.3f);
        const RgbaImage one = render::render_skin(view, w, h, 1);
        // Each band on a thread of its own, as well as all of them on the calling thread.
        render::SkinRenderer threaded({}, 1);
        for (unsigned processors : {2u, 3u, 5u, 6u, 0u, 64u}) {
            EXPECT_TRUE(render::render_skin(view, w, h, processors) == one) << w << "x" << h << " on " << processors;
            EXPECT_TRUE(threaded.render(view, w, h, processors) == one) << w << "x" << h << " on " << processors;
        }
    }
}

namespace {

// What a frame of the face-coloured skin shows at a pixel: the box and face it came from, read
// back from the colour (blue is 128 before the face's shade), the cape's outer side, or nothing.
std::string seen_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.at(x, y);
    if (p[3] == 0) return "nothing";
    if (p[3] != 255) return "an edge";
    if (p[0] > 4 * p[1] && std::abs(p[1] - p[2]) <= 1) return "cape";
    const float shade = float(p[2]) / 128;
    if (shade < 0.3f) return "something else";
    const float r = float(p[0]) / shade, g = float(p[1]) / shade;
    const int face = int(std::lround((r - 40) / 40)), box = int(std::lround((g - 40) / 40));
    if (std::fabs(r - float(40 + 40 * face)) > 4 || std::fabs(g - float(40 + 40 * box)) > 4) return "something else";
    const char* boxes[] = {"head", "body", "right arm", "left arm", "right leg", "left leg"};
    const char* faces[] = {"+x side", "-x side", "top", "bottom", "front", "back"};
    if (box < 0 || box > 5 || face < 0 || face > 5) return "something else";
    return fmt::format("{} {}", boxes[box], faces[face]);
}

// Starts threads as the renderer's own starter would, counting the attempts, and fails the
// attempt numbered `fail_at` (from 0) and every one after it, as the system does when it is out
// of threads.
struct CountingStarter {
    std::shared_ptr<std::atomic<unsigned>> attempts = std::make_shared<std::atomic<unsigned>>(0);
    unsigned fail_at = ~0u;
    std::thread operator()(std::function<void()> work) const {
        if (attempts->fetch_add(1) >= fail_at) throw std::system_error(EAGAIN, std::generic_category(), "thread");
        return std::thread(std::move(work));
    }
};

// A frame from `renderer`, or nothing when it has not come within 30 s (the thread drawing it
// is then left behind, still holding the renderer).
std::optional<RgbaImage> render_within_bound(std::shared_ptr<render::SkinRenderer> renderer,
                                             const render::PlayerView& view, unsigned processors) {
    auto promise = std::make_shared<std::promise<RgbaImage>>();
    auto frame = promise->get_future();
    std::thread([renderer, view, processors, promise] {
        try {
            promise->set_value(renderer->render(view, 240, 290, processors));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    if (frame.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return frame.get();
}

}  // namespace

TEST(BandWorkersTest, ABandWhoseThreadCannotStartIsDrawnByTheCallingThread) {
    const auto view = figure(true, 2.4f, 5.3f);
    const RgbaImage one = render::render_skin(view, 240, 290, 1);
    for (unsigned fail_at : {0u, 1u, 4u}) {
        CountingStarter starter{.fail_at = fail_at};
        auto renderer = std::make_shared<render::SkinRenderer>(starter, 1);
        for (int frame = 0; frame < 3; ++frame) {
            std::optional<RgbaImage> image;
            ASSERT_NO_THROW(image = render_within_bound(renderer, view, 6)) << "failing start " << fail_at;
            ASSERT_TRUE(image) << "the frame never came with start " << fail_at << " failing";
            EXPECT_TRUE(*image == one) << "failing start " << fail_at << ", frame " << frame;
        }
        // The failed start is not tried again on every frame.
        EXPECT_EQ(starter.attempts->load(), fail_at + 1);
    }
}

TEST(BandWorkersTest, FramesStartNoThreadsOfTheirOwn) {
    const auto view = figure(true, 0.7f);
    CountingStarter starter;
    render::SkinRenderer renderer(starter, 1);
    const RgbaImage first = renderer.render(view, 120, 145, 6);
    EXPECT_EQ(starter.attempts->load(), 5u);  // one for each band but the calling thread's
    for (unsigned processors : {6u, 2u, 3u, 6u, 1u, 6u})
        EXPECT_TRUE(renderer.render(view, 120, 145, processors) == render::render_skin(view, 120, 145, processors));
    EXPECT_TRUE(renderer.render(view, 120, 145, 6) == first);
    EXPECT_EQ(starter.attempts->load(), 5u);
}

TEST(BandWorkersTest, OnlyAFrameWithMoreWorkThanOneThreadShouldDoGetsHelpers) {
    const auto view = figure(true, 0.7f);
    struct Case {
        std::uint32_t w, h;
        unsigned processors;
        bool helped;
    };
    // The launcher window's figure at scale 1 is about 0.3 million samples of pixel boxes, at
    // scale 4 (frames of 960 x 1160) about 5 million.
    for (auto [w, h, processors, helped] :
         {Case{240, 290, 6, false}, Case{960, 1160, 6, true}, Case{960, 1160, 1, false}}) {
        const auto triangles = render::build_raster_triangles(view, w * 2, h * 2);
        const std::uint64_t work = render::pixel_box_samples(triangles, w * 2, h * 2);
        EXPECT_EQ(work > render::SkinRenderer::default_samples_per_thread, w > 240) << w << "x" << h;
        CountingStarter starter;
        render::SkinRenderer renderer(starter);
        EXPECT_TRUE(renderer.render(view, w, h, processors) == render::render_skin(view, w, h, 1));
        EXPECT_EQ(starter.attempts->load() > 0, helped) << w << "x" << h << " on " << processors;
        EXPECT_LE(starter.attempts->load(), work / render::SkinRenderer::default_samples_per_thread);
    }
}

namespace {

// The frame as the plainest fill makes it: one sample at a time, one triangle after the other in
// drawing order, the whole frame as one band. The renderer's own fill must match it exactly.
RgbaImage plain_render(const render::PlayerView& view, std::uint32_t w, std::uint32_t h) {
    const std::uint32_t fw = w * 2, fh = h * 2;
    std::vector<float> depth(render::buffer_samples(fw, fh), 0.0f);
    std::vector<std::uint8_t> colour(depth.size() * render::colour_bytes, 0);
    auto span_of = [](float lo, float hi, std::int64_t first, std::int64_t last) {
        const float a = std::clamp(std::ceil(lo - 0.5f), float(first) - 1, float(last) + 1);
        const float b = std::clamp(std::floor(hi - 0.5f), float(first) - 1, float(last) + 1);
        return std::pair{std::max(first, std::int64_t(a)), std::min(last, std::int64_t(b))};
    };
    auto index = [](float c) { return std::uint32_t(std::min(std::max(0.0f, c), 1073741824.0f)); };
    for (const RasterTriangle& t : render::build_raster_triangles(view, fw, fh)) {
        const auto& [a, b, c] = t.vertices;
        const float area = (c.y - a.y) * (b.x - a.x) - (c.x - a.x) * (b.y - a.y);
        if (!(std::fabs(area) >= 0.000001f)) continue;
        const auto [x0, x1] = span_of(std::min({a.x, b.x, c.x}), std::max({a.x, b.x, c.x}), 0, fw - 1);
        const auto [y0, y1] = span_of(std::min({a.y, b.y, c.y}), std::max({a.y, b.y, c.y}), 0, fh - 1);
        if (x0 > x1 || y0 > y1) continue;
        const float inv = 1.0f / area, px = float(x0) + 0.5f, py = float(y0) + 0.5f;
        float wa_row = ((py - b.y) * (c.x - b.x) - (px - b.x) * (c.y - b.y)) * inv;
        float wb_row = ((py - c.y) * (a.x - c.x) - (px - c.x) * (a.y - c.y)) * inv;
        const float wa_dx = (c.y - b.y) * inv, wb_dx = (a.y - c.y) * inv;
        const float wa_dy = (c.x - b.x) * inv, wb_dy = (a.x - c.x) * inv;
        const RgbaImage& image = t.texture->image;
        for (std::int64_t y = y0; y <= y1; ++y, wa_row += wa_dy, wb_row += wb_dy) {
            float wa = wa_row, wb = wb_row;
            for (std::int64_t x = x0; x <= x1; ++x, wa -= wa_dx, wb -= wb_dx) {
                const float wc = 1.0f - wa - wb;
                if (!(wa >= -0.00001f && wb >= -0.00001f && wc >= -0.00001f)) continue;
                const std::size_t i = render::sample_index(fw, std::uint32_t(x), std::uint32_t(y));
                const float z = wa * (a.z - c.z) + c.z + wb * (b.z - c.z);
                if (!(z > depth[i])) continue;
                float u = (wa * (a.uz - c.uz) + c.uz + wb * (b.uz - c.uz)) / z;
                float v = (wa * (a.vz - c.vz) + c.vz + wb * (b.vz - c.vz)) / z;
                u = std::min(std::max(u, t.clamp_min.u), t.clamp_max.u - 0.001f);
                v = std::min(std::max(v, t.clamp_min.v), t.clamp_max.v - 0.001f);
                const std::uint32_t tx = index(u * t.texture->scale), ty = index(v * t.texture->scale);
                if (tx >= image.width || ty >= image.height || image.at(tx, ty)[3] <= 25) continue;
                depth[i] = z;
                for (int ch = 0; ch < 3; ++ch)
                    colour[i * render::colour_bytes + ch] =
                        std::uint8_t(std::clamp(float(image.at(tx, ty)[ch]) * t.shade, 0.0f, 255.0f));
            }
        }
    }
    return render::downsample_frame(depth, colour, w, h);
}

}  // namespace

TEST(RasterTest, FramesMatchThePlainFillInDrawingOrder) {
    // Opaque overlays (every face drawn, one surface just in front of another), overlays with
    // holes of every alpha, and the base skin alone; the arms' models alternate.
    RgbaImage holes = peers::patterned_image(64, 64);
    std::uint32_t state = 7;
    for (std::size_t i = 3; i < holes.pixels.size(); i += 4) {
        state = state * 1664525u + 1013904223u;
        holes.pixels[i] = std::uint8_t(state >> 24);
    }
    const RgbaImage skins[] = {peers::patterned_image(64, 64), holes, peers::face_coloured_skin(64, 64)};
    int shot = 0;
    for (const RgbaImage& skin : skins)
        for (float yaw : {-2.9f, -1.6f, -0.2f, 0.43633232f, 1.57079637f, 2.6f}) {
            auto view = render::build_player_model({skin, peers::cape_image(), shot % 2 == 0});
            view.rotation.yaw = yaw;
            view.rotation.time = float(shot++) * 3.7f;
            for (auto [w, h] : {std::pair{240u, 290u}, {61u, 37u}})
                for (unsigned processors : {1u, 2u, 6u})
                    ASSERT_TRUE(render::render_skin(view, w, h, processors) == plain_render(view, w, h))
                        << "yaw " << yaw << ", " << w << "x" << h << " on " << processors;
        }
}

TEST(RasterTest, EveryFrameOfARendererLooksAsIfItsBuffersWereNew) {
    // One renderer through frames that keep their size while the figure narrows and widens, the
    // cape comes and goes, the skin changes and the bands are cut anew: each frame as the plain
    // fill makes it from nothing.
    const RgbaImage skins[] = {peers::face_coloured_skin(64, 64), peers::patterned_image(64, 64)};
    struct Frame {
        float yaw;
        bool cape;
        int skin;
        unsigned processors;
        std::uint32_t w, h;
    };
    const Frame frames[] = {{0.43633232f, true, 0, 2, 240, 290}, {1.57079637f, true, 0, 2, 240, 290},
                            {1.57079637f, false, 0, 6, 240, 290}, {0.2f, false, 0, 1, 240, 290},
                            {0.2f, false, 1, 1, 240, 290},        {-2.6f, true, 1, 3, 240, 290},
                            {-2.6f, true, 0, 3, 61, 37},          {0.43633232f, true, 0, 6, 240, 290}};
    render::SkinRenderer renderer;
    int shot = 0;
    for (const Frame& f : frames) {
        std::optional<RgbaImage> cape;
        if (f.cape) cape = peers::cape_image();
        auto view = render::build_player_model({skins[f.skin], std::move(cape), false});
        view.rotation.yaw = f.yaw;
        view.rotation.time = float(shot) * 0.9f;
        EXPECT_TRUE(renderer.render(view, f.w, f.h, f.processors) == plain_render(view, f.w, f.h)) << "frame " << shot;
        ++shot;
    }
}

TEST(RasterTest, RendersAFigureToLookAt) {
    // Set TOLVAN_RENDER_OUT to a folder to keep the frames as PNG files.
    const char* out = std::getenv("TOLVAN_RENDER_OUT");
    test::TempDir temp;
    const std::filesystem::path folder = out ? std::filesystem::path(out) : temp.path();
    struct Probe {
        std::uint32_t x, y;
        const char* seen;
    };
    struct Shot {
        const char* name;
        float yaw;
        bool cape;
        std::vector<Probe> probes;
    };
    // Turned 25 degrees, the figure shows its front with the head's -x side on the viewer's left
    // and the right limbs on that side; from behind, the cape hides the body and the limbs swap.
    // Beside the head and beside the legs, where the arms reach out at shoulder height, the
    // background shows: the silhouette of a figure standing upright.
    const Shot shots[] = {
        {"front",
         0.43633232f,
         false,
         {{120, 50, "head front"}, {85, 50, "head -x side"}, {130, 130, "body front"}, {80, 130, "right arm front"},
          {60, 130, "right arm -x side"}, {170, 130, "left arm front"}, {110, 230, "right leg front"},
          {145, 230, "left leg front"}, {50, 50, "nothing"}, {190, 50, "nothing"}, {65, 230, "nothing"},
          {180, 230, "nothing"}, {120, 5, "nothing"}, {120, 285, "nothing"}}},
        {"back",
         2.8f,
         true,
         {{110, 50, "head back"}, {150, 50, "head -x side"}, {115, 130, "cape"}, {70, 130, "left arm back"},
          {170, 130, "right arm back"}, {100, 250, "left leg back"}, {135, 250, "right leg back"}, {50, 50, "nothing"},
          {190, 50, "nothing"}, {60, 250, "nothing"}, {180, 250, "nothing"}}},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        const RgbaImage image = render::render_skin(figure(shot.cape, shot.yaw, 1.3f), 240, 290);
        auto png = platform::encode_png(image);
        ASSERT_TRUE(png) << png.error();
        test::write_all(folder / (std::string("skin-") + shot.name + ".png"), *png);
        auto back = platform::decode_png(test::read_all(folder / (std::string("skin-") + shot.name + ".png")));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, image);
        for (const Probe& probe : shot.probes)
            EXPECT_EQ(seen_at(*back, probe.x, probe.y), probe.seen) << probe.x << ", " << probe.y;
    }
}
