#pragma once
// The launcher window's background as an element: the texture of render/scene.hpp as a display
// image, made once per whole size and kept in a small cache of the calling thread.

#include "ui/context.hpp"
#include "ui/element.hpp"

namespace tolvan::launcher {

// An image element of the background at its parent's top-left corner, `width` x `height`
// logical pixels.
ui::Element render_scene(float width, float height);
// The same inside a window's render, on the UI thread: a size not yet cached is made on a
// background thread, and until it is ready the image shown last stands in for it, stretched;
// then the windows that asked are drawn again. Only the very first image is made at once. A
// window resized through many sizes has only the newest made.
ui::Element render_scene(float width, float height, ui::Context& cx);

}  // namespace tolvan::launcher
