#pragma once
// Images the windows show: premultiplied B, G, R, A bytes (the painter's own pixel layout, so a
// frame is drawn without another conversion), shared between the views that hold them and the
// windows that draw them.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/image.hpp"

namespace tolvan::ui {

// A rectangle of pixels, [x0, x1) x [y0, y1).
struct PixelBox {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelBox&) const = default;
};

class DisplayImage {
public:
    // Use make_display_image. Without `ink` the whole image counts as drawn.
    DisplayImage(std::uint64_t id, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bgra)
        : DisplayImage(id, width, height, std::move(bgra), PixelBox{0, 0, width, height}) {}
    DisplayImage(std::uint64_t id, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bgra,
                 PixelBox ink)
        : id_(id), width_(width), height_(height), pixels_(std::move(bgra)), ink_(ink) {}

    // Unique for the life of the process: every image made gets a new one, whatever it shows.
    std::uint64_t id() const { return id_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    float scale_factor() const { return 1.0f; }
    // width x height pixels of premultiplied B, G, R, A, rows from the top, no padding.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }
    // The smallest box that holds every pixel that is not wholly clear: outside it the image
    // draws nothing. Empty when the whole image is clear.
    PixelBox ink() const { return ink_; }

private:
    std::uint64_t id_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
    PixelBox ink_;
};

using ImageRef = std::shared_ptr<const DisplayImage>;

// Converts the image's pixels in place to premultiplied B, G, R, A (each colour channel becomes
// (c x A + 127) / 255) and takes them over, with a fresh id from the process-wide counter.
ImageRef make_display_image(platform::RgbaImage image);

// Pixels [first, end) of a run; empty when first == end.
struct PixelRun {
    std::size_t first = 0, end = 0;
};

// The conversion alone, over 4-byte pixels; gives the run from the first to the last pixel that
// is not wholly clear.
PixelRun premultiply_to_bgra(std::span<std::uint8_t> rgba);

}  // namespace tolvan::ui
