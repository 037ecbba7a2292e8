#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "peers/textures.hpp"
#include "render/skinview.hpp"

using namespace tolvan;
using platform::RgbaImage;
using render::Vec2;
using render::Vec3;

namespace {

using peers::Pixel;
using peers::pixel_at;

// Inside one of the three base areas that are made opaque (64-pixel coordinates).
bool in_base_area(std::uint32_t x, std::uint32_t y) {
    return (x < 32 && y < 16) || (y >= 16 && y < 32) || (x >= 16 && x < 48 && y >= 48);
}

render::PlayerView view_of(RgbaImage skin, bool slim = false, std::optional<RgbaImage> cape = std::nullopt) {
    return render::build_player_model({std::move(skin), std::move(cape), slim});
}

// The mirrored copies of the old layout, written out once more as the test's own reference.
struct Mirror {
    std::uint32_t sx, sy, w, h, dx, dy;
};
constexpr Mirror mirrors[] = {
    {4, 16, 4, 4, 20, 48},   {8, 16, 4, 4, 24, 48},   {0, 20, 4, 12, 24, 52},  {4, 20, 4, 12, 20, 52},
    {8, 20, 4, 12, 16, 52},  {12, 20, 4, 12, 28, 52}, {44, 16, 4, 4, 36, 48},  {48, 16, 4, 4, 40, 48},
    {40, 20, 4, 12, 40, 52}, {44, 20, 4, 12, 36, 52}, {48, 20, 4, 12, 32, 52}, {52, 20, 4, 12, 44, 52},
};

bool mirrored_destination(std::uint32_t x, std::uint32_t y) {
    for (const Mirror& m : mirrors)
        if (x >= m.dx && x < m.dx + m.w && y >= m.dy && y < m.dy + m.h) return true;
    return false;
}

}  // namespace

TEST(SkinTextureTest, CurrentLayoutIsKeptWithOpaqueBaseAreas) {
    const RgbaImage skin = peers::patterned_image(64, 64, 9, 0);
    const auto texture = render::prepare_skin_texture(skin);
    ASSERT_EQ(texture.image.width, 64u);
    ASSERT_EQ(texture.image.height, 64u);
    EXPECT_EQ(texture.scale, 1.0f);
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            Pixel expected = pixel_at(skin, x, y);
            expected[3] = in_base_area(x, y) ? 255 : 0;
            ASSERT_EQ(pixel_at(texture.image, x, y), expected) << x << "," << y;
        }
}

TEST(SkinTextureTest, OldLayoutGetsMirroredLeftLimbsAndTransparentOverlays) {
    RgbaImage skin = peers::patterned_image(64, 32);
    skin.at(40, 3)[3] = 127;  // one see-through hat pixel: the hat is kept as drawn
    const auto texture = render::prepare_skin_texture(skin);
    ASSERT_EQ(texture.image.width, 64u);
    ASSERT_EQ(texture.image.height, 64u);
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            Pixel expected = pixel_at(skin, x, y);
            if (in_base_area(x, y)) expected[3] = 255;
            ASSERT_EQ(pixel_at(texture.image, x, y), expected) << x << "," << y;
        }
    for (const Mirror& m : mirrors)
        for (std::uint32_t i = 0; i < m.h; ++i)
            for (std::uint32_t j = 0; j < m.w; ++j)
                ASSERT_EQ(pixel_at(texture.image, m.dx + j, m.dy + i), pixel_at(skin, m.sx + m.w - 1 - j, m.sy + i))
                    << m.dx + j << "," << m.dy + i;
    for (std::uint32_t y = 32; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            if (mirrored_destination(x, y)) continue;
            const std::uint8_t alpha = in_base_area(x, y) ? 255 : 0;
            ASSERT_EQ(pixel_at(texture.image, x, y), (Pixel{0, 0, 0, alpha})) << x << "," << y;
        }
}

TEST(SkinTextureTest, OldLayoutWithAFullyOpaqueHatShowsNoHat) {
    for (std::uint8_t alpha : {std::uint8_t(128), std::uint8_t(255)}) {
        RgbaImage skin = peers::patterned_image(64, 32);
        skin.at(63, 15)[3] = alpha;
        const auto texture = render::prepare_skin_texture(skin);
        for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 32; x < 64; ++x)
                ASSERT_EQ(pixel_at(texture.image, x, y), (Pixel{0, 0, 0, 0})) << int(alpha) << ": " << x << "," << y;
        EXPECT_EQ(pixel_at(texture.image, 31, 0), (Pixel{31, 0, 77, 255}));  // the head is untouched
    }
}

TEST(SkinTextureTest, LargerOldLayoutIsConvertedAtItsOwnScale) {
    const RgbaImage skin = peers::patterned_image(128, 64);
    const auto texture = render::prepare_skin_texture(skin);
    ASSERT_EQ(texture.image.width, 128u);
    ASSERT_EQ(texture.image.height, 128u);
    EXPECT_EQ(texture.scale, 2.0f);
    for (const Mirror& m : mirrors)
        for (std::uint32_t i = 0; i < m.h * 2; ++i)
            for (std::uint32_t j = 0; j < m.w * 2; ++j)
                ASSERT_EQ(pixel_at(texture.image, m.dx * 2 + j, m.dy * 2 + i),
                          pixel_at(skin, m.sx * 2 + m.w * 2 - 1 - j, m.sy * 2 + i));
    EXPECT_EQ(pixel_at(texture.image, 20, 100), (Pixel{0, 0, 0, 0}));   // left trouser layer
    EXPECT_EQ(pixel_at(texture.image, 36, 100), (Pixel{0, 0, 0, 255}));  // left leg base, never drawn
}

TEST(SkinTextureTest, OtherSizesAreResampledTo64Pixels) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{32, 32}, {100, 100}, {128, 100}, {64, 48}, {96, 96}, {1, 1000}};
    for (auto [w, h] : sizes) {
        const RgbaImage skin = peers::patterned_image(w, h, 5, 200);
        const auto texture = render::prepare_skin_texture(skin);
        ASSERT_EQ(texture.image.width, 64u) << w << "x" << h;
        ASSERT_EQ(texture.image.height, 64u);
        EXPECT_EQ(texture.scale, 1.0f);
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x) {
                Pixel expected = pixel_at(skin, std::uint32_t((x + 0.5) * w / 64), std::uint32_t((y + 0.5) * h / 64));
                if (in_base_area(x, y)) expected[3] = 255;
                ASSERT_EQ(pixel_at(texture.image, x, y), expected) << w << "x" << h << " at " << x << "," << y;
            }
    }
    // Half size: every skin pixel becomes a 2 x 2 block.
    const RgbaImage small = peers::patterned_image(32, 32);
    const auto texture = render::prepare_skin_texture(small);
    EXPECT_EQ(pixel_at(texture.image, 13, 7), pixel_at(small, 6, 3));
}

TEST(SkinTextureTest, EmptySkinGivesOpaqueBlackBaseAreas) {
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 64}, {64, 0}, {0, 0}}) {
        const auto texture = render::prepare_skin_texture(RgbaImage(w, h));
        ASSERT_EQ(texture.image.width, 64u);
        for (std::uint32_t y = 0; y < 64; ++y)
            for (std::uint32_t x = 0; x < 64; ++x)
                ASSERT_EQ(pixel_at(texture.image, x, y), (Pixel{0, 0, 0, std::uint8_t(in_base_area(x, y) ? 255 : 0)}));
    }
}

TEST(SkinTextureTest, LargeSquareSkinKeepsItsResolution) {
    const RgbaImage skin = peers::patterned_image(1024, 1024, 1, 0);
    const auto texture = render::prepare_skin_texture(skin);
    ASSERT_EQ(texture.image.width, 1024u);
    EXPECT_EQ(texture.scale, 16.0f);
    EXPECT_EQ(pixel_at(texture.image, 512, 255)[3], 0);     // hat
    EXPECT_EQ(pixel_at(texture.image, 511, 256)[3], 255);   // body band
    EXPECT_EQ(pixel_at(texture.image, 767, 1023)[3], 255);  // left arm
    EXPECT_EQ(pixel_at(texture.image, 768, 1023)[3], 0);    // left sleeve
}

TEST(PlayerModelTest, QuadsSampleTheFaceRectanglesOfTheLayout) {
    const auto view = view_of(peers::patterned_image(64, 64));
    struct Case {
        std::size_t box, face;
        std::array<Vec2, 4> uv;
    };
    const Case cases[] = {
        {0, 4, {Vec2{16, 8}, {8, 8}, {8, 16}, {16, 16}}},    // head front
        {0, 2, {Vec2{16, 0}, {8, 0}, {8, 8}, {16, 8}}},      // head top
        {0, 3, {Vec2{24, 8}, {16, 8}, {16, 0}, {24, 0}}},    // head bottom: v runs upwards
        {0, 0, {Vec2{24, 8}, {16, 8}, {16, 16}, {24, 16}}},  // head +x
        {0, 1, {Vec2{8, 8}, {0, 8}, {0, 16}, {8, 16}}},      // head -x
        {0, 5, {Vec2{32, 8}, {24, 8}, {24, 16}, {32, 16}}},  // head back
        {2, 4, {Vec2{48, 20}, {44, 20}, {44, 32}, {48, 32}}},  // right arm front
        {6, 4, {Vec2{48, 8}, {40, 8}, {40, 16}, {48, 16}}},  // hat front: inflation does not widen it
        {12, 4, {Vec2{11, 1}, {1, 1}, {1, 17}, {11, 17}}},   // cape front
    };
    for (const Case& c : cases) EXPECT_EQ(view.quads[c.box][c.face].uv, c.uv) << c.box << "/" << c.face;

    const auto slim = view_of(peers::patterned_image(64, 64), true);
    EXPECT_EQ(slim.quads[2][4].uv, (std::array<Vec2, 4>{Vec2{47, 20}, {44, 20}, {44, 32}, {47, 32}}));
}

TEST(PlayerModelTest, QuadCornersNormalsAndShadesFollowTheFaceTable) {
    const auto view = view_of(peers::patterned_image(64, 64));
    const auto& front = view.quads[0][4];
    EXPECT_EQ(front.corners, (std::array<Vec3, 4>{Vec3{4, -8, -4}, {-4, -8, -4}, {-4, 0, -4}, {4, 0, -4}}));
    const Vec3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
    const float shades[6] = {0.7f, 0.7f, 1.0f, 0.55f, 0.85f, 0.85f};
    for (std::size_t b = 0; b < render::box_count; ++b)
        for (std::size_t f = 0; f < 6; ++f) {
            EXPECT_EQ(view.quads[b][f].normal, normals[f]);
            EXPECT_EQ(view.quads[b][f].shade, shades[f]);
            // Every corner lies on the face's own side of the box.
            for (const Vec3& c : view.quads[b][f].corners) {
                const auto all = render::box_corners(view.boxes[b]);
                const float extreme = f == 0 ? all[1].x : f == 1 ? all[0].x : f == 2 ? all[0].y
                                    : f == 3 ? all[2].y : f == 4 ? all[0].z : all[4].z;
                const float coordinate = f < 2 ? c.x : f < 4 ? c.y : c.z;
                EXPECT_EQ(coordinate, extreme) << b << "/" << f;
            }
        }
    // The hat grows by half a unit on every side.
    const auto hat = render::box_corners(view.boxes[6]);
    EXPECT_EQ(hat[0], (Vec3{-4.5f, -8.5f, -4.5f}));
    EXPECT_EQ(hat[6], (Vec3{4.5f, 0.5f, 4.5f}));
}

TEST(PlayerModelTest, ArmsHaveTheClassicOrSlimWidth) {
    struct Case {
        bool slim;
        float right_min, right_max, left_min, left_max;
    };
    for (const Case& c : {Case{false, -8, -4, 4, 8}, Case{true, -7, -4, 4, 7}}) {
        const auto boxes = render::player_boxes(c.slim);
        // Arms and sleeves: the sleeves' inflation aside, they span the same model x.
        const std::tuple<std::size_t, float, float> arms[] = {{2, c.right_min, c.right_max}, {10, c.right_min, c.right_max},
                                                              {3, c.left_min, c.left_max}, {9, c.left_min, c.left_max}};
        for (auto [arm, min, max] : arms) {
            const auto corners = render::box_corners(boxes[arm]);
            const float g = boxes[arm].inflate;
            EXPECT_FLOAT_EQ(boxes[arm].pivot.x + corners[0].x + g, min) << c.slim << " " << arm;
            EXPECT_FLOAT_EQ(boxes[arm].pivot.x + corners[1].x - g, max) << c.slim << " " << arm;
        }
        EXPECT_FLOAT_EQ(boxes[2].pivot.y, c.slim ? 2.5f : 2.0f);
    }
}

TEST(PlayerModelTest, CapeIsKeptWithItsScale) {
    EXPECT_FALSE(view_of(peers::patterned_image(64, 64)).cape);
    for (auto [w, h, scale] : {std::tuple{64u, 32u, 1.0f}, {22u, 17u, 1.0f}, {128u, 64u, 2.0f}, {200u, 100u, 3.0f}}) {
        const RgbaImage cape = peers::patterned_image(w, h, 3, 10);
        const auto view = view_of(peers::patterned_image(64, 64), false, cape);
        ASSERT_TRUE(view.cape);
        EXPECT_EQ(view.cape->image, cape);  // unchanged, alpha too
        EXPECT_EQ(view.cape->scale, scale) << w;
    }
}

TEST(ViewRotationTest, NewViewRestsAtTwentyFiveDegrees) {
    auto view = view_of(peers::patterned_image(64, 64));
    const render::ViewRotation& r = view.rotation;
    EXPECT_EQ(r.time, 0.0f);
    EXPECT_EQ(r.accumulator, 0.0f);
    EXPECT_EQ(r.pending_drag, 0.0f);
    EXPECT_FLOAT_EQ(r.yaw, 25.0f * 3.14159265f / 180.0f);
    EXPECT_EQ(r.velocity, 0.0f);
    EXPECT_EQ(r.idle, 3.0f);
    render::step_view_rotation(view, 1.0f, 0, false);
    EXPECT_FLOAT_EQ(view.rotation.yaw, 0.43633232f);
    EXPECT_NEAR(view.rotation.time, 1.0f, 0.01f);
}

TEST(ViewRotationTest, TimeIsUsedUpInWholeStepsOf1Over120Second) {
    auto view = view_of(peers::patterned_image(64, 64));
    render::step_view_rotation(view, 0.005f, 0, false);
    EXPECT_EQ(view.rotation.time, 0.0f);
    EXPECT_FLOAT_EQ(view.rotation.accumulator, 0.005f);
    render::step_view_rotation(view, 0.005f, 0, false);
    EXPECT_FLOAT_EQ(view.rotation.time, 0.008333334f);
    EXPECT_NEAR(view.rotation.accumulator, 0.0016667f, 1e-6);
}

TEST(ViewRotationTest, DragIsSpreadEvenlyOverTheStepsOfACall) {
    auto view = view_of(peers::patterned_image(64, 64));
    const float start = view.rotation.yaw;
    render::step_view_rotation(view, 3.5f * 0.008333334f, 12, true);
    EXPECT_FLOAT_EQ(view.rotation.yaw, start + 12 * 0.013962635f);
    EXPECT_FLOAT_EQ(view.rotation.pending_drag, 0.0f);
    EXPECT_EQ(view.rotation.idle, 0.0f);
    EXPECT_FLOAT_EQ(view.rotation.time, 3 * 0.008333334f);
    // Four pixels' worth per step; the velocity follows each step's turn rate.
    const float rate = 4 * 0.013962635f / 0.008333334f;
    float velocity = 0;
    for (int i = 0; i < 3; ++i) velocity += (rate - velocity) * 0.18806368f;
    EXPECT_FLOAT_EQ(view.rotation.velocity, velocity);
}

TEST(ViewRotationTest, DragWaitsForAWholeStep) {
    auto view = view_of(peers::patterned_image(64, 64));
    const float start = view.rotation.yaw;
    render::step_view_rotation(view, 0.004f, 5, true);
    EXPECT_EQ(view.rotation.yaw, start);
    EXPECT_EQ(view.rotation.pending_drag, 5.0f);
    EXPECT_EQ(view.rotation.idle, 3.0f);
    render::step_view_rotation(view, 0.005f, 5, true);
    EXPECT_FLOAT_EQ(view.rotation.yaw, start + 10 * 0.013962635f);
}

TEST(ViewRotationTest, DragWithoutAPressIsDrainedWithoutEffect) {
    auto view = view_of(peers::patterned_image(64, 64));
    const float start = view.rotation.yaw;
    render::step_view_rotation(view, 0.05f, 40, false);
    EXPECT_FLOAT_EQ(view.rotation.yaw, start);
    EXPECT_FLOAT_EQ(view.rotation.pending_drag, 0.0f);
    EXPECT_EQ(view.rotation.velocity, 0.0f);
}

TEST(ViewRotationTest, SpinSlowsAndEasesBackThreeSecondsAfterTheDrag) {
    auto view = view_of(peers::patterned_image(64, 64));
    render::step_view_rotation(view, 0.1f, 30, true);
    const float velocity = view.rotation.velocity;
    ASSERT_GT(velocity, 0.0f);
    const float yaw = view.rotation.yaw;
    view.rotation.accumulator = 0;
    render::step_view_rotation(view, 0.009f, 0, false);  // one step: coasts on, slower
    EXPECT_FLOAT_EQ(view.rotation.yaw, render::wrap_angle(yaw + velocity * 0.008333334f));
    EXPECT_FLOAT_EQ(view.rotation.velocity, velocity * 0.97938216f);

    // With the spin gone, the angle holds until three seconds have passed, then eases back.
    view.rotation.velocity = 0;
    view.rotation.yaw = 1.5f;
    view.rotation.idle = 0;
    render::step_view_rotation(view, 2.99f, 0, false);
    EXPECT_EQ(view.rotation.yaw, 1.5f);
    render::step_view_rotation(view, 0.03f, 0, false);
    EXPECT_LT(view.rotation.yaw, 1.5f);
    EXPECT_GT(view.rotation.yaw, 1.45f);
    render::step_view_rotation(view, 30.0f, 0, false);
    EXPECT_NEAR(view.rotation.yaw, 0.43633232f, 1e-3);
}

TEST(ViewRotationTest, YawWrapsAtPiAndEasesBackTheShorterWay) {
    auto view = view_of(peers::patterned_image(64, 64));
    view.rotation.yaw = 3.1f;
    render::step_view_rotation(view, 0.009f, 10, true);
    EXPECT_FLOAT_EQ(view.rotation.yaw, 3.1f + 10 * 0.013962635f - 6.2831855f);

    view.rotation.yaw = -3.0f;  // 0.436 is nearer going down through -pi
    view.rotation.velocity = 0;
    view.rotation.idle = 10;
    render::step_view_rotation(view, 0.009f, 0, false);
    EXPECT_LT(view.rotation.yaw, -3.0f);
    render::step_view_rotation(view, 30.0f, 0, false);
    EXPECT_NEAR(view.rotation.yaw, 0.43633232f, 1e-3);
    for (float a : {-7.0f, 3.2f, 100.0f, -3.1f, 0.0f})
        EXPECT_LE(std::fabs(render::wrap_angle(a)), 3.1415927f) << a;
}

TEST(ViewRotationTest, NonFiniteInputsCountAsZeroAndTimeIsCappedAt30Seconds) {
    auto view = view_of(peers::patterned_image(64, 64));
    const float start = view.rotation.yaw;
    render::step_view_rotation(view, std::nanf(""), std::numeric_limits<float>::infinity(), true);
    render::step_view_rotation(view, std::numeric_limits<float>::infinity(), std::nanf(""), true);
    render::step_view_rotation(view, -1.0f, 0, true);
    EXPECT_EQ(view.rotation.time, 0.0f);
    EXPECT_EQ(view.rotation.pending_drag, 0.0f);
    EXPECT_EQ(view.rotation.yaw, start);

    render::step_view_rotation(view, 100.0f, 0, false);
    EXPECT_NEAR(view.rotation.time, 30.0f, 0.05f);
}

TEST(ViewRotationTest, AnElapsedTimeCappedAt30SecondsMakes3599WholeStepsAndKeepsTheRest) {
    // 30 / 0.008333334 in single precision is 3599.9998: 3599 whole steps, and the rest of a step
    // waits in the accumulator, so the next tick makes up the 3600th.
    auto view = view_of(peers::patterned_image(64, 64));
    render::step_view_rotation(view, 100.0f, 0, false);
    float time = 0;
    for (int i = 0; i < 3599; ++i) time += 0.008333334f;
    EXPECT_EQ(view.rotation.time, time);
    EXPECT_EQ(view.rotation.accumulator, 30.0f - 3599.0f * 0.008333334f);
    EXPECT_GT(view.rotation.accumulator, 0.0083f);
    render::step_view_rotation(view, 0.001f, 0, false);
    EXPECT_EQ(view.rotation.time, time + 0.008333334f);
}
