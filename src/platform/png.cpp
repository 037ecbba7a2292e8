#include "platform/png.hpp"

#include <memory>
#include <spng.h>

namespace tolvan::platform {
namespace {

struct CtxFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

std::unexpected<std::string> failure(int code) { return std::unexpected(std::string(spng_strerror(code))); }

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::string_view bytes, PngLimits limits) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return std::unexpected(std::string("out of memory"));
    // Ancillary chunks are capped so a hostile file cannot make us hold much memory for them.
    spng_set_chunk_limits(ctx.get(), 1 << 20, 1 << 20);
    if (int rc = spng_set_image_limits(ctx.get(), limits.max_width, limits.max_height)) return failure(rc);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return failure(rc);
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return failure(rc);
    if (ihdr.width < limits.min_width || ihdr.height < limits.min_height)
        return std::unexpected(std::string("image smaller than expected"));
    std::size_t size = 0;
    if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return failure(rc);
    if (size > limits.max_bytes) return std::unexpected(std::string("decoded image exceeds the memory limit"));
    RgbaImage image(ihdr.width, ihdr.height);
    if (image.pixels.size() != size) return std::unexpected(std::string("unexpected decoded size"));
    if (int rc = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return failure(rc);
    return image;
}

std::expected<ImageSize, std::string> png_size(std::string_view bytes) {
    Ctx ctx(spng_ctx_new(0));
    if (!ctx) return std::unexpected(std::string("out of memory"));
    spng_set_chunk_limits(ctx.get(), 1 << 20, 1 << 20);
    if (int rc = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size())) return failure(rc);
    spng_ihdr ihdr{};
    if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return failure(rc);
    return ImageSize{ihdr.width, ihdr.height};
}

std::expected<std::string, std::string> encode_png(const RgbaImage& image) {
    Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return std::unexpected(std::string("out of memory"));
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = image.width;
    ihdr.height = image.height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    if (int rc = spng_set_ihdr(ctx.get(), &ihdr)) return failure(rc);
    if (int rc = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE))
        return failure(rc);
    int error = 0;
    std::size_t length = 0;
    void* buffer = spng_get_png_buffer(ctx.get(), &length, &error);
    if (!buffer) return failure(error);
    std::string out(static_cast<const char*>(buffer), length);
    free(buffer);
    return out;
}

}  // namespace tolvan::platform
