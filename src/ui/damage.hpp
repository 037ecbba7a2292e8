#pragma once
// What one frame's tree paints differently from the last one's: the areas a new frame paints
// again and the window shows again. While only the figure turns, that is the figure's box.

#include <vector>

#include "ui/backend.hpp"
#include "ui/element.hpp"
#include "ui/painter.hpp"

namespace tolvan::ui {

// Device-pixel rectangles of a `width` x `height` frame (at `now_env`'s scale) outside which the
// laid-out tree `now` paints exactly what `before` painted. Empty when they paint the same.
std::vector<PixelRect> changed_areas(const Element& before, const PaintEnvironment& before_env, const Element& now,
                                     const PaintEnvironment& now_env, int width, int height);

}  // namespace tolvan::ui
