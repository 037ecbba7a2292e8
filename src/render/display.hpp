#pragma once
// The one way the player rendering hands its images to the windows.

#include "platform/image.hpp"
#include "ui/display_image.hpp"

namespace tolvan::render {

// Premultiplied B, G, R, A in place of the image's own pixels, with a fresh id; nothing is copied.
inline ui::ImageRef to_render_image(platform::RgbaImage image) { return ui::make_display_image(std::move(image)); }

}  // namespace tolvan::render
