#include "ui/damage.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvan::ui {
namespace {

struct Area {
    float x0 = std::numeric_limits<float>::max(), y0 = std::numeric_limits<float>::max();
    float x1 = std::numeric_limits<float>::lowest(), y1 = std::numeric_limits<float>::lowest();
    void add(const Bounds& b) {
        x0 = std::min(x0, b.x);
        y0 = std::min(y0, b.y);
        x1 = std::max(x1, b.x + b.width);
        y1 = std::max(y1, b.y + b.height);
    }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// Everything an element and its descendants may paint on.
void add_reach(const Element& e, Area& area) {
    area.add(paint_reach(e));
    for (const Element& c : e.children()) add_reach(c, area);
}

std::uint64_t image_id(const Element& e) { return e.image() ? e.image()->id() : 0; }

// Whether the element's own drawing, and what it hands down to its children, are the same, but
// for the image it shows.
bool paints_alike_but_image(const Element& a, const PaintEnvironment& a_env, const Element& b,
                            const PaintEnvironment& b_env) {
    const LayoutResult& ra = a.result();
    const LayoutResult& rb = b.result();
    const LayoutStyle& la = a.layout_style();
    const LayoutStyle& lb = b.layout_style();
    return a.kind() == b.kind() && ra.bounds == rb.bounds && ra.shaped == rb.shaped && a.text() == b.text() &&
           la.border == lb.border && la.overflow_x == lb.overflow_x && la.overflow_y == lb.overflow_y &&
           la.text == lb.text && effective_look(a, a_env) == effective_look(b, b_env);
}

// Where an image element draws anything at all: its image's ink, mapped into the element's box,
// with one more image pixel all round for a filter that reaches across it.
void add_ink(const Element& e, Area& area) {
    const ImageRef& image = e.image();
    if (!image || image->width() == 0 || image->height() == 0) return;
    PixelBox ink = image->ink();
    if (ink.empty()) return;
    ink = {ink.x0 > 0 ? ink.x0 - 1 : 0, ink.y0 > 0 ? ink.y0 - 1 : 0, std::min(ink.x1 + 1, image->width()),
           std::min(ink.y1 + 1, image->height())};
    const Bounds& b = e.result().bounds;
    const float sx = b.width / float(image->width()), sy = b.height / float(image->height());
    area.add({b.x + float(ink.x0) * sx, b.y + float(ink.y0) * sy, float(ink.x1 - ink.x0) * sx,
              float(ink.y1 - ink.y0) * sy});
}

class Differ {
public:
    Differ(const PaintEnvironment& before, const PaintEnvironment& now) : before_(before), now_(now) {}

    void diff(const Element& a, const Element& b) {
        const bool alike = paints_alike_but_image(a, before_, b, now_) && a.children().size() == b.children().size();
        if (!alike || image_id(a) != image_id(b)) {
            // Where only the picture changed, what either picture leaves clear stays as it was.
            const bool only_picture = alike && a.children().empty();
            Area area;
            (only_picture ? add_ink : add_reach)(a, area);
            (only_picture ? add_ink : add_reach)(b, area);
            if (!area.empty()) areas.push_back(area);
            return;
        }
        for (std::size_t i = 0; i < a.children().size(); ++i) diff(a.children()[i], b.children()[i]);
    }

    std::vector<Area> areas;

private:
    const PaintEnvironment& before_;
    const PaintEnvironment& now_;
};

bool overlap(const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

PixelRect bounding(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// More separate rectangles than this cost more to clip and send than they save.
constexpr std::size_t most_rects = 8;

}  // namespace

std::vector<PixelRect> changed_areas(const Element& before, const PaintEnvironment& before_env, const Element& now,
                                     const PaintEnvironment& now_env, int width, int height) {
    Differ differ(before_env, now_env);
    differ.diff(before, now);
    const double s = now_env.scale;
    std::vector<PixelRect> rects;
    for (const Area& a : differ.areas) {
        // Out to whole device pixels, and one more for the edges that snapping moves.
        const int x0 = std::max(0, int(std::floor(a.x0 * s)) - 1);
        const int y0 = std::max(0, int(std::floor(a.y0 * s)) - 1);
        const int x1 = std::min(width, int(std::ceil(a.x1 * s)) + 1);
        const int y1 = std::min(height, int(std::ceil(a.y1 * s)) + 1);
        if (x1 <= x0 || y1 <= y0) continue;
        PixelRect r{x0, y0, x1 - x0, y1 - y0};
        // Rectangles that overlap become one, so no pixel is painted twice.
        for (auto it = rects.begin(); it != rects.end();) {
            if (overlap(*it, r)) {
                r = bounding(*it, r);
                rects.erase(it);
                it = rects.begin();
            } else {
                ++it;
            }
        }
        rects.push_back(r);
    }
    if (rects.size() > most_rects) {
        PixelRect all = rects.front();
        for (const PixelRect& r : rects) all = bounding(all, r);
        rects = {all};
    }
    return rects;
}

}  // namespace tolvan::ui
