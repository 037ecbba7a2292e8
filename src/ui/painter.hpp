#pragma once
// Paints a laid-out element tree with Cairo into a device-pixel surface.

#include <functional>
#include <string>
#include <vector>

#include "ui/element.hpp"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tolvan::ui {

struct PaintEnvironment {
    float scale = 1;  // device pixels per logical pixel
    // A Cairo surface over the image's pixels (the window's image store).
    std::function<cairo_surface_t*(const ImageRef&)> image_surface;
    // An A8 mask of the SVG at `path`, `width` x `height` device pixels; null when there is none.
    std::function<cairo_surface_t*(const std::string& path, int width, int height)> svg_mask;
    // Hover groups the pointer is over.
    std::vector<const std::string*> hovered_groups;
};

// Paints the tree inside the context's clip; what lies wholly outside it is skipped.
void paint_tree(cairo_t* cr, const Element& root, const PaintEnvironment& env);

// Where the element's own drawing may reach, in logical pixels: its box, and for text the ink
// that may stand out of it (glyphs beyond their advance, lines taller than their line height).
Bounds paint_reach(const Element& e);

// The look an element shows now: its own with the refinements that apply, over what it inherits.
Look effective_look(const Element& e, const PaintEnvironment& env);

}  // namespace tolvan::ui
