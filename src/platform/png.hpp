#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/image.hpp"

namespace tolvan::platform {

// Checked against the image's header, before anything is decoded.
struct PngLimits {
    std::uint32_t max_width = 16384;
    std::uint32_t max_height = 16384;
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::size_t max_bytes = SIZE_MAX;  // of the decoded RGBA pixels
};

// Any PNG colour type and depth, decoded to 8-bit straight RGBA (tRNS applied). The error text is
// the decoder's own ("invalid signature", "image width exceeds user limit", ...).
std::expected<RgbaImage, std::string> decode_png(std::string_view bytes, PngLimits limits = {});

// The width and height from the PNG's header, nothing decoded.
struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::expected<ImageSize, std::string> png_size(std::string_view bytes);

// An 8-bit RGBA PNG of the image (for caches, fixtures and looking at rendered frames).
std::expected<std::string, std::string> encode_png(const RgbaImage& image);

}  // namespace tolvan::platform
