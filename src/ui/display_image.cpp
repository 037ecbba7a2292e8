#include "ui/display_image.hpp"

#include <atomic>

namespace tolvan::ui {
namespace {

std::atomic<std::uint64_t> next_image_id{0};

}  // namespace

void premultiply_to_bgra(std::vector<std::uint8_t>& pixels) {
    std::uint8_t* p = pixels.data();
    std::uint8_t* const end = p + pixels.size() / 4 * 4;
    for (; p != end; p += 4) {
        const unsigned r = p[0], g = p[1], b = p[2], a = p[3];
        // Most pixels of a figure are opaque or clear; for those the sums below come to this.
        if (a == 255) {
            p[0] = std::uint8_t(b);
            p[2] = std::uint8_t(r);
            continue;
        }
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
            continue;
        }
        p[0] = std::uint8_t((b * a + 127) / 255);
        p[1] = std::uint8_t((g * a + 127) / 255);
        p[2] = std::uint8_t((r * a + 127) / 255);
    }
}

ImageRef make_display_image(platform::RgbaImage image) {
    premultiply_to_bgra(image.pixels);
    const std::uint64_t id = next_image_id.fetch_add(1, std::memory_order_relaxed);
    return std::make_shared<const DisplayImage>(id, image.width, image.height, std::move(image.pixels));
}

}  // namespace tolvan::ui
