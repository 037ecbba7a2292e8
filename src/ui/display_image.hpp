#pragma once
// Images the windows show: premultiplied B, G, R, A bytes (the painter's own pixel layout, so a
// frame is drawn without another conversion), shared between the views that hold them and the
// windows that draw them.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image.hpp"

namespace tolvan::ui {

class DisplayImage {
public:
    // Use make_display_image.
    DisplayImage(std::uint64_t id, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bgra)
        : id_(id), width_(width), height_(height), pixels_(std::move(bgra)) {}

    // Unique for the life of the process: every image made gets a new one, whatever it shows.
    std::uint64_t id() const { return id_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    float scale_factor() const { return 1.0f; }
    // width x height pixels of premultiplied B, G, R, A, rows from the top, no padding.
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

private:
    std::uint64_t id_;
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> pixels_;
};

using ImageRef = std::shared_ptr<const DisplayImage>;

// Converts the image's pixels in place to premultiplied B, G, R, A (each colour channel becomes
// (c x A + 127) / 255) and takes them over, with a fresh id from the process-wide counter.
ImageRef make_display_image(platform::RgbaImage image);

// The conversion alone, over width x height 4-byte pixels.
void premultiply_to_bgra(std::vector<std::uint8_t>& rgba);

}  // namespace tolvan::ui
