#pragma once
// The launcher window's background: a dark, softly mottled texture of 4 x 4 pixel cells whose
// colours come from a fixed pseudo-random sequence, so it looks the same at every start.

#include <cstdint>

#include "platform/image.hpp"
#include "ui/context.hpp"
#include "ui/element.hpp"

namespace tolvan::render {

// max(1, w) x max(1, h) opaque pixels; the pattern repeats every 64 pixels each way.
platform::RgbaImage background_texture(std::uint32_t width, std::uint32_t height);

// An image element of the background at its parent's top-left corner, `width` x `height`
// logical pixels. The display image is made once per whole size and kept in a small cache of
// the calling thread.
ui::Element render_scene(float width, float height);
// The same inside a window's render, on the UI thread: a size not yet cached is made on a
// background thread, and until it is ready the image shown last stands in for it, stretched;
// then the windows that asked are drawn again. Only the very first image is made at once. A
// window resized through many sizes has only the newest made.
ui::Element render_scene(float width, float height, ui::Context& cx);

}  // namespace tolvan::render
