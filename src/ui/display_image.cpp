#include "ui/display_image.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>

namespace tolvan::ui {
namespace {

std::atomic<std::uint64_t> next_image_id{0};

// One pixel, R, G, B, A in, premultiplied B, G, R, A out: each colour times alpha / 255, rounded
// to the nearest.
void premultiply_pixel(std::uint8_t* p) {
    const unsigned r = p[0], g = p[1], b = p[2], a = p[3];
    p[0] = std::uint8_t((b * a + 127) / 255);
    p[1] = std::uint8_t((g * a + 127) / 255);
    p[2] = std::uint8_t((r * a + 127) / 255);
}

// Two pixels widened to 16 bits a channel, the same as premultiply_pixel: n / 255 rounded is
// (t + (t >> 8)) >> 8 with t = n + 128, exact for every n up to 255 x 255; alpha stays as it is.
__m128i premultiply_two(__m128i pixels) {
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(pixels, alpha), _mm_set1_epi16(128));
    const __m128i scaled = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    const __m128i alpha_lanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i kept = _mm_or_si128(_mm_and_si128(alpha_lanes, pixels), _mm_andnot_si128(alpha_lanes, scaled));
    // R, G, B, A to B, G, R, A.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(kept, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
}

}  // namespace

PixelRun premultiply_to_bgra(std::span<std::uint8_t> pixels) {
    std::uint8_t* const begin = pixels.data();
    std::uint8_t* p = begin;
    std::uint8_t* const end = p + pixels.size() / 4 * 4;
    PixelRun ink;
    bool inked = false;
    // Byte offsets [from, to) of the pixels that are not clear.
    auto mark = [&](std::size_t from, std::size_t to) {
        if (!inked) ink.first = from / 4;
        inked = true;
        ink.end = (to + 3) / 4;
    };
    // Four pixels at once where all four are opaque (red and blue swap places) or all clear
    // (all 0), as most of a figure's frame and of a background are.
    const __m128i alpha_mask = _mm_set1_epi32(int(0xFF000000u)), green_alpha = _mm_set1_epi32(int(0xFF00FF00u));
    const __m128i low_byte = _mm_set1_epi32(0xFF);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha_mask), alpha_mask));
        const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, alpha_mask), _mm_setzero_si128()));
        if (clear == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_setzero_si128());
            continue;
        }
        const auto seen = unsigned(~clear & 0xFFFF);
        const auto at = std::size_t(p - begin);
        mark(at + std::size_t(std::countr_zero(seen)), at + std::size_t(std::bit_width(seen)));
        if (opaque == 0xFFFF) {
            const __m128i blue = _mm_and_si128(_mm_srli_epi32(v, 16), low_byte);
            const __m128i red = _mm_slli_epi32(_mm_and_si128(v, low_byte), 16);
            const __m128i swapped = _mm_or_si128(_mm_and_si128(v, green_alpha), _mm_or_si128(blue, red));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), swapped);
        } else {
            const __m128i none = _mm_setzero_si128();
            const __m128i low = premultiply_two(_mm_unpacklo_epi8(v, none));
            const __m128i high = premultiply_two(_mm_unpackhi_epi8(v, none));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(low, high));
        }
    }
    for (; p != end; p += 4) {
        if (p[3] != 0) mark(std::size_t(p - begin), std::size_t(p - begin) + 4);
        premultiply_pixel(p);
    }
    return ink;
}

ImageRef make_display_image(platform::RgbaImage image) {
    PixelBox ink{image.width, image.height, 0, 0};
    const std::size_t row_bytes = std::size_t(image.width) * 4;
    const auto rows = std::uint32_t(row_bytes ? std::min<std::size_t>(image.height, image.pixels.size() / row_bytes) : 0);
    for (std::uint32_t y = 0; y < rows; ++y) {
        const PixelRun run = premultiply_to_bgra(std::span(image.pixels).subspan(y * row_bytes, row_bytes));
        if (run.first == run.end) continue;
        ink.x0 = std::min(ink.x0, std::uint32_t(run.first));
        ink.x1 = std::max(ink.x1, std::uint32_t(run.end));
        ink.y0 = std::min(ink.y0, y);
        ink.y1 = y + 1;
    }
    if (ink.empty()) ink = {};
    const std::uint64_t id = next_image_id.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<const DisplayImage>(id, image.width, image.height, std::move(image.pixels), ink);
}

}  // namespace tolvan::ui
