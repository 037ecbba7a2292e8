#include "ui/painter.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "ui/layout.hpp"
#include "ui/text_engine.hpp"

namespace tolvan::ui {
namespace {

void set_color(cairo_t* cr, Color c) { cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0); }

struct Rect {
    double x0, y0, x1, y1;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    Rect intersect(const Rect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool overlaps(const Rect& o) const { return !intersect(o).empty(); }
};

constexpr double unbounded = 1e9;

struct Inherited {
    Color text_color{0, 0, 0, 255};
    bool underline = false;
    ResolvedText text = default_text();
};

class Painter {
public:
    Painter(cairo_t* cr, const PaintEnvironment& env, const Rect& repainted)
        : cr_(cr), env_(env), s_(env.scale), repainted_(repainted) {}

    // The last element, in the order of painting, whose opaque background covers all of the
    // area being painted again: nothing painted before it can show.
    void find_cover(const Element& e, const Rect& clip) {
        const LayoutStyle& ls = e.layout_style();
        const Bounds& b = e.result().bounds;
        const Look look = effective_look(e, env_);
        // Inside a group of part opacity nothing is opaque.
        if (look.opacity_.value_or(1.0f) < 1) return;
        const Rect box{snap(b.x), snap(b.y), snap(b.x + b.width), snap(b.y + b.height)};
        const Rect shown = box.intersect(clip);
        if (look.background_ && look.background_->top.a == 255 && look.background_->bottom.a == 255 &&
            shown.x0 <= repainted_.x0 && shown.y0 <= repainted_.y0 && shown.x1 >= repainted_.x1 &&
            shown.y1 >= repainted_.y1)
            cover_ = &e;
        Rect child_clip = clip;
        if (ls.overflow_x != Overflow::Visible || ls.overflow_y != Overflow::Visible) {
            const Rect pad = padding_box(b, ls.border);
            child_clip = clip.intersect({ls.overflow_x != Overflow::Visible ? pad.x0 : -unbounded,
                                         ls.overflow_y != Overflow::Visible ? pad.y0 : -unbounded,
                                         ls.overflow_x != Overflow::Visible ? pad.x1 : unbounded,
                                         ls.overflow_y != Overflow::Visible ? pad.y1 : unbounded});
        }
        if (!child_clip.overlaps(repainted_)) return;
        for (const Element& c : e.children()) find_cover(c, child_clip);
    }

    void paint(const Element& e, const Inherited& parent, const Rect& clip) {
        const LayoutResult& r = e.result();
        const Bounds& b = r.bounds;
        const LayoutStyle& ls = e.layout_style();
        const Rect box{snap(b.x), snap(b.y), snap(b.x + b.width), snap(b.y + b.height)};
        const bool clips = ls.overflow_x != Overflow::Visible || ls.overflow_y != Overflow::Visible;
        // Leaves and clipping boxes wholly outside the visible area, or reaching nowhere into
        // the area being painted again, draw nothing at all.
        if ((clips || e.children().empty()) && (!box.overlaps(clip) || !reach(e, box).overlaps(repainted_)))
            return;
        if (&e == cover_) hidden_ = false;

        const Look look = effective_look(e, env_);
        Inherited inherited = parent;
        if (look.text_color_) inherited.text_color = *look.text_color_;
        if (look.underline_) inherited.underline = *look.underline_;
        inherited.text = inherit_text(parent.text, ls.text);

        const float opacity = look.opacity_.value_or(1.0f);
        if (opacity <= 0) return;
        // A group of part opacity never holds the cover: all of it lies under the cover.
        if (opacity < 1 && hidden_) return;
        if (opacity < 1) cairo_push_group(cr_);

        if (!hidden_) {
            if (look.background_) fill(box, padding_box(b, ls.border), *look.background_);
            if (look.border_color_) stroke_borders(b, ls.border, *look.border_color_);
            switch (e.kind()) {
                case Element::Kind::Text: draw_text(e, inherited); break;
                case Element::Kind::Image: draw_image(e, box); break;
                case Element::Kind::Svg: draw_svg(e, inherited.text_color); break;
                case Element::Kind::Box: break;
            }
        }

        if (!e.children().empty()) {
            Rect child_clip = clip;
            if (clips) {
                const Rect pad = padding_box(b, ls.border);
                const Rect own{ls.overflow_x != Overflow::Visible ? pad.x0 : -unbounded,
                               ls.overflow_y != Overflow::Visible ? pad.y0 : -unbounded,
                               ls.overflow_x != Overflow::Visible ? pad.x1 : unbounded,
                               ls.overflow_y != Overflow::Visible ? pad.y1 : unbounded};
                child_clip = clip.intersect(own);
                cairo_save(cr_);
                cairo_rectangle(cr_, own.x0, own.y0, own.x1 - own.x0, own.y1 - own.y0);
                cairo_clip(cr_);
            }
            if (!child_clip.empty())
                for (const Element& c : e.children()) paint(c, inherited, child_clip);
            if (clips) cairo_restore(cr_);
        }

        if (opacity < 1) {
            cairo_pop_group_to_source(cr_);
            cairo_paint_with_alpha(cr_, opacity);
        }
    }

private:
    Rect reach(const Element& e, const Rect& box) const {
        if (e.kind() != Element::Kind::Text) return box;
        const Bounds r = paint_reach(e);
        return {std::min(box.x0, double(r.x)), std::min(box.y0, double(r.y)),
                std::max(box.x1, double(r.x + r.width)), std::max(box.y1, double(r.y + r.height))};
    }

    // Box edges fall on device pixels, as a browser draws them, so 1-pixel lines stay sharp.
    double snap(double v) const { return std::round(v * s_) / s_; }

    Rect padding_box(const Bounds& b, const Edges& border) const {
        return {snap(b.x + border.left), snap(b.y + border.top), snap(b.x + b.width - border.right),
                snap(b.y + b.height - border.bottom)};
    }

    void fill(const Rect& box, const Rect& origin, const Fill& f) {
        if (box.empty()) return;
        cairo_rectangle(cr_, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        if (f.solid()) {
            set_color(cr_, f.top);
            cairo_fill(cr_);
            return;
        }
        cairo_pattern_t* p = cairo_pattern_create_linear(0, origin.y0, 0, std::max(origin.y1, origin.y0 + 1e-3));
        cairo_pattern_add_color_stop_rgba(p, 0, f.top.r / 255.0, f.top.g / 255.0, f.top.b / 255.0, f.top.a / 255.0);
        cairo_pattern_add_color_stop_rgba(p, 1, f.bottom.r / 255.0, f.bottom.g / 255.0, f.bottom.b / 255.0,
                                          f.bottom.a / 255.0);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_set_source(cr_, p);
        cairo_fill(cr_);
        cairo_pattern_destroy(p);
    }

    void stroke_borders(const Bounds& b, const Edges& w, Color c) {
        if (w.top <= 0 && w.right <= 0 && w.bottom <= 0 && w.left <= 0) return;
        const double x0 = snap(b.x), y0 = snap(b.y), x1 = snap(b.x + b.width), y1 = snap(b.y + b.height);
        const double it = snap(b.y + w.top), ib = snap(b.y + b.height - w.bottom);
        const double il = snap(b.x + w.left), ir = snap(b.x + b.width - w.right);
        set_color(cr_, c);
        if (it > y0) cairo_rectangle(cr_, x0, y0, x1 - x0, it - y0);
        if (ib < y1) cairo_rectangle(cr_, x0, ib, x1 - x0, y1 - ib);
        if (il > x0) cairo_rectangle(cr_, x0, it, il - x0, ib - it);
        if (ir < x1) cairo_rectangle(cr_, ir, it, x1 - ir, ib - it);
        cairo_fill(cr_);
    }

    void draw_text(const Element& e, const Inherited& in) {
        const ShapedText* shaped = e.result().shaped.get();
        if (!shaped) return;
        const Bounds& b = e.result().bounds;
        const float line_height = in.text.line_height;
        set_color(cr_, in.text_color);
        const double x = snap(b.x);
        for (std::size_t i = 0; i < shaped->lines.size(); ++i) {
            const ShapedText::Line& line = shaped->lines[i];
            // A line height of the text's own centres the font's ascent and descent in it.
            const float baseline = line_height > 0 ? line_height * float(i) +
                                                         (line_height - line.ascent - line.descent) / 2 + line.ascent
                                                   : line.baseline;
            const double y = snap(b.y + baseline);
            cairo_move_to(cr_, x, y);
            pango_cairo_show_layout_line(cr_, line.line);
            if (in.underline) {
                PangoRectangle extents;
                pango_layout_line_get_extents(line.line, nullptr, &extents);
                const double width = double(extents.width) / PANGO_SCALE;
                const double top = snap(y + std::max(1.0f, shaped->underline_position));
                cairo_rectangle(cr_, x, top, width, 1);
                cairo_fill(cr_);
            }
        }
    }

    void draw_image(const Element& e, const Rect& box) {
        const ImageRef& image = e.image();
        if (!image || image->width() == 0 || image->height() == 0 || box.empty()) return;
        cairo_surface_t* surface = env_.image_surface(image);
        if (!surface) return;
        const double bw = box.x1 - box.x0, bh = box.y1 - box.y0;
        const double sx = bw / image->width(), sy = bh / image->height();
        // Drawn at its own pixel size the image is copied pixel for pixel: the skin frames and
        // the name tags are made at the window's resolution and must stay sharp.
        const bool one_to_one =
            std::abs(bw * s_ - image->width()) < 0.5 && std::abs(bh * s_ - image->height()) < 0.5;
        cairo_save(cr_);
        cairo_rectangle(cr_, box.x0, box.y0, bw, bh);
        cairo_clip(cr_);
        cairo_translate(cr_, box.x0, box.y0);
        cairo_scale(cr_, sx, sy);
        cairo_set_source_surface(cr_, surface, 0, 0);
        cairo_pattern_t* p = cairo_get_source(cr_);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_pattern_set_filter(p, one_to_one ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }

    void draw_svg(const Element& e, Color tint) {
        const Bounds& b = e.result().bounds;
        const int x = int(std::lround(b.x * s_)), y = int(std::lround(b.y * s_));
        const int w = int(std::lround((b.x + b.width) * s_)) - x, h = int(std::lround((b.y + b.height) * s_)) - y;
        if (w <= 0 || h <= 0) return;
        cairo_surface_t* mask = env_.svg_mask(e.svg_path(), w, h);
        if (!mask) return;
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        set_color(cr_, tint);
        cairo_mask_surface(cr_, mask, x, y);
        cairo_restore(cr_);
    }

    cairo_t* cr_;
    const PaintEnvironment& env_;
    double s_;
    Rect repainted_;  // the context's clip
    const Element* cover_ = nullptr;
    bool hidden_ = false;  // what is painted now lies under the cover

public:
    void start_hidden() { hidden_ = cover_ != nullptr; }
};

bool group_hovered(const PaintEnvironment& env, const std::string& name) {
    return std::any_of(env.hovered_groups.begin(), env.hovered_groups.end(),
                       [&](const std::string* g) { return *g == name; });
}

}  // namespace

Look effective_look(const Element& e, const PaintEnvironment& env) {
    Look look = e.look();
    const Element::Refinements* refinements = e.refinements_if_any();
    if (!refinements) return look;
    for (const auto& [name, refinement] : refinements->group_hover)
        if (group_hovered(env, name)) look.refine(refinement);
    if (refinements->hover && e.result().hovered) look.refine(*refinements->hover);
    if (refinements->active && e.result().pressed) look.refine(*refinements->active);
    return look;
}

void paint_tree(cairo_t* cr, const Element& root, const PaintEnvironment& env) {
    Rect visible{-unbounded, -unbounded, unbounded, unbounded};
    Rect repainted = visible;
    cairo_surface_t* target = cairo_get_target(cr);
    cairo_save(cr);
    cairo_scale(cr, env.scale, env.scale);
    // Other targets than images may have no bounds at all.
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
        visible = {0, 0, cairo_image_surface_get_width(target) / env.scale,
                   cairo_image_surface_get_height(target) / env.scale};
        cairo_clip_extents(cr, &repainted.x0, &repainted.y0, &repainted.x1, &repainted.y1);
    }
    Painter painter(cr, env, repainted);
    painter.find_cover(root, visible);
    painter.start_hidden();
    painter.paint(root, Inherited{}, visible);
    cairo_restore(cr);
}

Bounds paint_reach(const Element& e) {
    const Bounds& b = e.result().bounds;
    const ShapedText* shaped = e.result().shaped.get();
    if (e.kind() != Element::Kind::Text || !shaped) return b;
    float tallest = 0;
    for (const ShapedText::Line& line : shaped->lines) tallest = std::max(tallest, line.ascent + line.descent);
    const float margin = tallest / 2 + 2;
    return {b.x - margin, b.y - margin, b.width + 2 * margin, b.height + 2 * margin};
}

}  // namespace tolvan::ui
