#pragma once
// Box layout: absolute placement and flex rows and columns, the subset of CSS the windows use.
// Results are written onto the elements (Element::result), in logical pixels.

#include <functional>

#include "ui/element.hpp"
#include "ui/text_engine.hpp"

namespace tolvan::ui {

struct LayoutEnvironment {
    TextEngine& text;
    // The scroll position of a scrolling box that names no handle of its own (kept by its id).
    std::function<ScrollHandle(const Element&)> scroll_for;
};

// Lays the tree out in a window of `window` logical pixels; the root fills the window unless it
// gives its own size.
void layout_tree(Element& root, Size window, LayoutEnvironment& env);

// The font and line settings a text run ends up with.
struct ResolvedText {
    const std::string* family;
    float size;
    int weight;
    float line_height;  // <= 0: the font's own
    bool wrap;
    FontKey font() const { return {*family, size, weight}; }
};

ResolvedText default_text();
ResolvedText inherit_text(const ResolvedText& parent, const TextStyle& own);

}  // namespace tolvan::ui
