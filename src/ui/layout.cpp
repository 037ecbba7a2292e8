#include "ui/layout.hpp"

#include <algorithm>
#include <optional>

namespace tolvan::ui {
namespace {

const std::string default_family = "sans-serif";

std::optional<float> definite(Length length, std::optional<float> container) {
    switch (length.kind) {
        case Length::Kind::Pixels: return length.value;
        case Length::Kind::Fraction:
            if (container) return *container * length.value;
            return std::nullopt;
        case Length::Kind::Auto: break;
    }
    return std::nullopt;
}

bool in_flow(const Element& e) { return !e.layout_style().absolute; }

// Shrink-to-fit: as wide as the content wants, but no wider than there is room for unless the
// content cannot be narrower.
float fit_content(float min, float max, float available) { return std::min(max, std::max(min, available)); }

struct FlexItem {
    const Element* element;
    float basis;
    float hypothetical;
    float min_main;
    float main;
    float cross = 0;
    bool frozen = false;
};

// Grows or shrinks the items of one line so that they fill `available` (CSS's resolution of
// flexible lengths, without maximum sizes).
void resolve_flexible(std::vector<FlexItem>& items, float available, float gaps) {
    float used = gaps;
    for (auto& item : items) {
        item.main = item.hypothetical;
        used += item.hypothetical;
    }
    float free = available - used;
    if (free > 0) {
        float total = 0;
        for (auto& item : items) total += item.element->layout_style().grow;
        if (total <= 0) return;
        for (auto& item : items) item.main += free * item.element->layout_style().grow / total;
        return;
    }
    for (auto& item : items) item.frozen = item.element->layout_style().shrink <= 0 || item.basis <= 0;
    for (std::size_t round = 0; round <= items.size(); ++round) {
        float settled = gaps, scaled = 0;
        for (auto& item : items) {
            settled += item.frozen ? item.main : item.hypothetical;
            if (!item.frozen) scaled += item.element->layout_style().shrink * item.basis;
        }
        free = available - settled;
        if (free >= 0 || scaled <= 0) return;
        bool clamped = false;
        for (auto& item : items) {
            if (item.frozen) continue;
            const float share = item.element->layout_style().shrink * item.basis / scaled;
            item.main = item.hypothetical + free * share;
            if (item.main < item.min_main) {
                item.main = item.min_main;
                item.frozen = true;
                clamped = true;
            }
        }
        if (!clamped) return;
    }
}

float justify_start(Justify justify, float free, std::size_t count, float& extra_gap) {
    extra_gap = 0;
    if (free <= 0) return 0;
    switch (justify) {
        case Justify::Start: return 0;
        case Justify::Center: return free / 2;
        case Justify::End: return free;
        case Justify::SpaceBetween:
            if (count > 1) extra_gap = free / float(count - 1);
            return 0;
    }
    return 0;
}

float align_offset(Align align, float room, float size) {
    switch (align) {
        case Align::Center: return (room - size) / 2;
        case Align::End: return room - size;
        case Align::Start:
        case Align::Stretch: break;
    }
    return 0;
}

class Layouter {
public:
    explicit Layouter(LayoutEnvironment& env) : env_(env) {}

    // The narrowest and the widest the element's border box wants to be.
    std::pair<float, float> intrinsic(const Element& e, const ResolvedText& parent) {
        LayoutResult& r = e.result();
        if (r.intrinsic_min >= 0) return {r.intrinsic_min, r.intrinsic_max};
        const LayoutStyle& s = e.layout_style();
        const ResolvedText t = inherit_text(parent, s.text);
        float min = 0, max = 0;
        if (s.width.kind == Length::Kind::Pixels) {
            min = max = s.width.value;
        } else {
            switch (e.kind()) {
                case Element::Kind::Text:
                    max = env_.text.shape(e.text(), t.font(), -1)->width;
                    min = t.wrap ? env_.text.min_content_width(e.text(), t.font()) : max;
                    break;
                case Element::Kind::Image:
                    if (e.image()) min = max = float(e.image()->width());
                    break;
                case Element::Kind::Svg: break;
                case Element::Kind::Box: {
                    const bool row = s.direction == Direction::Row;
                    std::size_t count = 0;
                    for (const Element& c : e.children()) {
                        if (!in_flow(c)) continue;
                        auto [cmin, cmax] = intrinsic(c, t);
                        ++count;
                        if (row) {
                            min = s.wrap ? std::max(min, cmin) : min + cmin;
                            max += cmax;
                        } else {
                            min = std::max(min, cmin);
                            max = std::max(max, cmax);
                        }
                    }
                    if (row && count > 1) {
                        max += s.column_gap * float(count - 1);
                        if (!s.wrap) min += s.column_gap * float(count - 1);
                    }
                    const float frame = s.padding.horizontal() + s.border.horizontal();
                    min += frame;
                    max += frame;
                    break;
                }
            }
        }
        r.intrinsic_min = min;
        r.intrinsic_max = max;
        return {min, max};
    }

    // Lays the element out at border-box width `w` (and height `h` when the parent fixes it);
    // returns its height. The caller places it.
    float layout(const Element& e, float w, std::optional<float> h, const ResolvedText& parent) {
        LayoutResult& r = e.result();
        const float h_key = h ? *h : -1;
        if (r.measured_for_width == w && r.measured_for_height == h_key) return r.measured_height;
        // A height the parent fixes at what the content wanted anyway changes nothing; laying the
        // subtree out again for it would double the work at every level of nesting.
        if (h && r.measured_for_width == w && r.measured_for_height == -1 && r.measured_height == *h)
            return *h;
        const LayoutStyle& s = e.layout_style();
        const ResolvedText t = inherit_text(parent, s.text);
        float height = 0;
        switch (e.kind()) {
            case Element::Kind::Text: {
                r.shaped = env_.text.shape(e.text(), t.font(), t.wrap ? w : -1);
                const ShapedText& shaped = *r.shaped;
                const float natural =
                    t.line_height > 0 ? t.line_height * float(shaped.lines.size()) : shaped.height;
                height = h.value_or(natural);
                break;
            }
            case Element::Kind::Image:
                height = h.value_or(e.image() ? float(e.image()->height()) : 0);
                break;
            case Element::Kind::Svg: height = h.value_or(0); break;
            case Element::Kind::Box: {
                const float cw = std::max(0.0f, w - s.padding.horizontal() - s.border.horizontal());
                std::optional<float> ch;
                if (h) ch = std::max(0.0f, *h - s.padding.vertical() - s.border.vertical());
                const float content = s.direction == Direction::Row ? layout_row(e, cw, ch, t)
                                                                    : layout_column(e, cw, ch, t);
                height = h.value_or(content + s.padding.vertical() + s.border.vertical());
                layout_absolute(e, w, height, t);
                measure_content(e);
                break;
            }
        }
        r.bounds.width = w;
        r.bounds.height = height;
        r.measured_for_width = w;
        r.measured_for_height = h_key;
        r.measured_height = height;
        return height;
    }

private:
    float layout_column(const Element& e, float cw, std::optional<float> ch, const ResolvedText& t) {
        const LayoutStyle& s = e.layout_style();
        std::vector<FlexItem> items;
        std::vector<float> widths;
        for (const Element& c : e.children()) {
            if (!in_flow(c)) continue;
            const LayoutStyle& cs = c.layout_style();
            float width;
            if (auto explicit_w = definite(cs.width, cw)) {
                width = *explicit_w;
            } else if (s.align == Align::Stretch) {
                width = cw;
            } else {
                auto [min, max] = intrinsic(c, t);
                width = fit_content(min, max, cw);
            }
            const std::optional<float> explicit_h = definite(cs.height, ch);
            const float basis = explicit_h ? *explicit_h : layout(c, width, std::nullopt, t);
            const float min_main = cs.overflow_y != Overflow::Visible ? 0 : basis;
            items.push_back({&c, basis, basis, min_main, basis});
            widths.push_back(width);
        }
        const float gaps = items.empty() ? 0 : s.row_gap * float(items.size() - 1);
        if (ch) resolve_flexible(items, *ch, gaps);
        float total = gaps;
        for (std::size_t i = 0; i < items.size(); ++i) {
            layout(*items[i].element, widths[i], items[i].main, t);
            total += items[i].main;
        }
        float extra_gap = 0;
        float y = justify_start(s.justify, ch ? *ch - total : 0, items.size(), extra_gap);
        for (std::size_t i = 0; i < items.size(); ++i) {
            LayoutResult& r = items[i].element->result();
            r.rel_x = s.border.left + s.padding.left + align_offset(s.align, cw, widths[i]);
            r.rel_y = s.border.top + s.padding.top + y;
            y += items[i].main + s.row_gap + extra_gap;
        }
        return total;
    }

    float layout_row(const Element& e, float cw, std::optional<float> ch, const ResolvedText& t) {
        const LayoutStyle& s = e.layout_style();
        std::vector<FlexItem> all;
        for (const Element& c : e.children()) {
            if (!in_flow(c)) continue;
            const LayoutStyle& cs = c.layout_style();
            auto [min, max] = intrinsic(c, t);
            const std::optional<float> explicit_w = definite(cs.width, cw);
            const float basis = explicit_w ? *explicit_w : max;
            const float min_main = explicit_w ? *explicit_w : cs.overflow_x != Overflow::Visible ? 0 : min;
            all.push_back({&c, basis, std::max(basis, min_main), min_main, 0});
        }
        // Lines: one, or as many as the items need when the row wraps.
        std::vector<std::pair<std::size_t, std::size_t>> lines;
        std::size_t start = 0;
        float line_width = 0;
        for (std::size_t i = 0; i < all.size(); ++i) {
            const float add = (i > start ? s.column_gap : 0) + all[i].hypothetical;
            if (s.wrap && i > start && line_width + add > cw) {
                lines.emplace_back(start, i);
                start = i;
                line_width = all[i].hypothetical;
            } else {
                line_width += add;
            }
        }
        if (start < all.size()) lines.emplace_back(start, all.size());

        float y = 0;
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::vector<FlexItem> line(all.begin() + std::ptrdiff_t(lines[l].first),
                                       all.begin() + std::ptrdiff_t(lines[l].second));
            const float gaps = s.column_gap * float(line.size() - 1);
            resolve_flexible(line, cw, gaps);
            float line_cross = 0;
            for (auto& item : line) {
                const std::optional<float> explicit_h = definite(item.element->layout_style().height, ch);
                item.cross = explicit_h ? layout(*item.element, item.main, *explicit_h, t)
                                        : layout(*item.element, item.main, std::nullopt, t);
                line_cross = std::max(line_cross, item.cross);
            }
            if (!s.wrap && ch) line_cross = *ch;
            float used = gaps;
            for (auto& item : line) {
                if (s.align == Align::Stretch && item.element->layout_style().height.kind == Length::Kind::Auto) {
                    item.cross = line_cross;
                    layout(*item.element, item.main, line_cross, t);
                }
                used += item.main;
            }
            float extra_gap = 0;
            float x = justify_start(s.justify, cw - used, line.size(), extra_gap);
            for (auto& item : line) {
                LayoutResult& r = item.element->result();
                r.rel_x = s.border.left + s.padding.left + x;
                r.rel_y = s.border.top + s.padding.top + y + align_offset(s.align, line_cross, item.cross);
                x += item.main + s.column_gap + extra_gap;
            }
            y += line_cross + (l + 1 < lines.size() ? s.row_gap : 0);
        }
        return y;
    }

    void layout_absolute(const Element& e, float w, float h, const ResolvedText& t) {
        const LayoutStyle& s = e.layout_style();
        const float cb_w = std::max(0.0f, w - s.border.horizontal());
        const float cb_h = std::max(0.0f, h - s.border.vertical());
        for (const Element& c : e.children()) {
            if (in_flow(c)) continue;
            const LayoutStyle& cs = c.layout_style();
            float cwidth;
            if (auto explicit_w = definite(cs.width, cb_w)) {
                cwidth = *explicit_w;
            } else if (cs.left && cs.right) {
                cwidth = std::max(0.0f, cb_w - *cs.left - *cs.right);
            } else {
                auto [min, max] = intrinsic(c, t);
                cwidth = fit_content(min, max, cb_w - cs.left.value_or(0) - cs.right.value_or(0));
            }
            std::optional<float> cheight = definite(cs.height, cb_h);
            if (!cheight && cs.top && cs.bottom) cheight = std::max(0.0f, cb_h - *cs.top - *cs.bottom);
            const float placed_h = layout(c, cwidth, cheight, t);
            LayoutResult& r = c.result();
            r.rel_x = s.border.left + (cs.left ? *cs.left : cs.right ? cb_w - *cs.right - cwidth : s.padding.left);
            r.rel_y = s.border.top + (cs.top ? *cs.top : cs.bottom ? cb_h - *cs.bottom - placed_h : s.padding.top);
        }
    }

    void measure_content(const Element& e) {
        const LayoutStyle& s = e.layout_style();
        LayoutResult& r = e.result();
        float bottom = 0;
        for (const Element& c : e.children()) {
            const LayoutResult& cr = c.result();
            bottom = std::max(bottom, cr.rel_y + cr.bounds.height - s.border.top);
        }
        r.content_height = bottom + s.padding.bottom;
    }

    LayoutEnvironment& env_;
};

void reset(const Element& e) {
    LayoutResult& r = e.result();
    r = LayoutResult{};
    for (const Element& c : e.children()) reset(c);
}

// Screen positions, once every size is final: only then does a scrolling box know how far it
// can scroll, and a pending request to follow its end can be met.
void place(const Element& e, float parent_x, float parent_y, float parent_scroll, LayoutEnvironment& env) {
    LayoutResult& r = e.result();
    r.bounds.x = parent_x + r.rel_x;
    r.bounds.y = parent_y + r.rel_y - parent_scroll;
    r.scroll_offset = 0;
    const LayoutStyle& s = e.layout_style();
    if (s.overflow_y == Overflow::Scroll) {
        ScrollHandle handle = e.scroll_handle() ? *e.scroll_handle() : env.scroll_for(e);
        handle.settle(r.content_height - (r.bounds.height - s.border.vertical()));
        r.scroll_offset = handle.offset();
    }
    for (const Element& c : e.children()) place(c, r.bounds.x, r.bounds.y, r.scroll_offset, env);
}

}  // namespace

ResolvedText default_text() { return {&default_family, 16, 400, 0, true}; }

ResolvedText inherit_text(const ResolvedText& parent, const TextStyle& own) {
    ResolvedText t = parent;
    if (own.family) t.family = &*own.family;
    if (own.size) t.size = *own.size;
    if (own.weight) t.weight = *own.weight;
    if (own.line_height) t.line_height = *own.line_height;
    if (own.wrap) t.wrap = *own.wrap;
    return t;
}

void layout_tree(Element& root, Size window, LayoutEnvironment& env) {
    reset(root);
    Layouter layouter(env);
    const LayoutStyle& s = root.layout_style();
    const float w = definite(s.width, window.width).value_or(window.width);
    const std::optional<float> h = definite(s.height, window.height).value_or(window.height);
    layouter.layout(root, w, h, default_text());
    LayoutResult& r = root.result();
    r.rel_x = s.left.value_or(0);
    r.rel_y = s.top.value_or(0);
    place(root, 0, 0, 0, env);
}

}  // namespace tolvan::ui
