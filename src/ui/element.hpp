#pragma once
// Element trees: what a view's render returns. A tree is built afresh for every frame, reads
// top-down like the window it describes, and is laid out, painted and hit-tested by the window:
//
//     ui::div().absolute().left(4).top(h - 55).size(51, 51)
//         .background(ui::rgb(0x090807))
//         .hover(ui::Look().background(ui::rgb(0x2A2420)))
//         .cursor(ui::Cursor::PointingHand)
//         .id("discord")
//         .on_click(view, on_discord_clicked)
//         .child(ui::svg("icons/discord.svg").size(32, 32).text_color(ui::rgb(0xFFFFFF)));
//
// Setters return the element as an rvalue, so a chain moves its element along; called on a named
// element they change it in place.
//
// Boxes stack their children top-down, each as wide as the box (`flex_col` with stretch), unless
// they are made a `flex_row`. Sizes include padding and border; absolute children are placed from
// the parent's padding box. Lengths are logical pixels and may be fractional.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ui/color.hpp"
#include "ui/display_image.hpp"
#include "ui/scroll.hpp"

namespace tolvan::ui {

class Window;
class Context;
struct ShapedText;
template <class T>
class WeakView;

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

// A rectangle in logical pixels of the window, from its top-left corner.
struct Bounds {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Bounds&) const = default;
    bool contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height; }
    Point center() const { return {x + width / 2, y + height / 2}; }
};

enum class MouseButton : std::uint8_t { Left, Middle, Right };

struct MouseEvent {
    Point position;  // logical pixels from the window's top-left corner
    MouseButton button = MouseButton::Left;
};

struct WheelEvent {
    Point position;
    float delta_y = 0;  // logical pixels; positive scrolls the content up (towards its end)
};

enum class Cursor : std::uint8_t {
    Arrow,
    PointingHand,
    OpenHand,  // shown as the arrow: the systems this runs on have no open-hand cursor of their own
};

// How an element looks, apart from where it is: the part of a style that the hover, group-hover
// and pressed refinements may change. Unset fields leave the element's own value.
class Look {
public:
    Look& background(Fill fill) { background_ = fill; return *this; }
    Look& background(Color color) { return background(solid(color)); }
    Look& border_color(Color color) { border_color_ = color; return *this; }
    Look& text_color(Color color) { text_color_ = color; return *this; }
    Look& opacity(float value) { opacity_ = value; return *this; }
    Look& underline(bool on = true) { underline_ = on; return *this; }

    // `other`'s fields over this one's.
    void refine(const Look& other);

    std::optional<Fill> background_;
    std::optional<Color> border_color_;
    std::optional<Color> text_color_;  // inherited by descendants that set none
    std::optional<float> opacity_;
    std::optional<bool> underline_;  // inherited

    bool operator==(const Look&) const = default;
};

enum class Direction : std::uint8_t { Column, Row };
enum class Justify : std::uint8_t { Start, Center, End, SpaceBetween };
enum class Align : std::uint8_t { Stretch, Start, Center, End };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };

struct Length {
    enum class Kind : std::uint8_t { Auto, Pixels, Fraction };
    Kind kind = Kind::Auto;
    float value = 0;
};

struct Edges {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    float horizontal() const { return left + right; }
    float vertical() const { return top + bottom; }
    bool operator==(const Edges&) const = default;
};

// Text settings a box hands down to the text inside it; unset fields are inherited.
struct TextStyle {
    std::optional<std::string> family;
    std::optional<float> size;         // pixels
    std::optional<int> weight;         // 400 regular, 700 bold
    std::optional<float> line_height;  // pixels; unset: the font's own
    std::optional<bool> wrap;          // wrap at the box's width (the default) or keep one line
    bool operator==(const TextStyle&) const = default;
};

struct LayoutStyle {
    bool absolute = false;
    std::optional<float> left, top, right, bottom;
    Length width, height;
    Direction direction = Direction::Column;
    bool wrap = false;
    Justify justify = Justify::Start;
    Align align = Align::Stretch;
    float column_gap = 0;
    float row_gap = 0;
    float grow = 0;
    float shrink = 1;
    Edges padding;
    Edges border;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    TextStyle text;
};

using MouseListener = std::function<void(const MouseEvent&, Window&, Context&)>;
using WheelListener = std::function<void(const WheelEvent&, Window&, Context&)>;

struct Listeners {
    std::vector<MouseListener> click;
    std::vector<MouseListener> mouse_down;
    std::vector<MouseListener> mouse_move;
    std::vector<MouseListener> mouse_up;
    std::vector<WheelListener> wheel;
};

// What the window works out for an element: kept on the element of the current frame.
struct LayoutResult {
    Bounds bounds;               // on screen, scrolled
    float rel_x = 0, rel_y = 0;  // from the parent's border box, before scrolling
    float content_height = 0;    // of the children, for scrolling
    float intrinsic_min = -1, intrinsic_max = -1;
    float measured_for_width = -1, measured_for_height = -2, measured_height = 0;
    std::shared_ptr<const ShapedText> shaped;  // held, so a repaint without a layout still has it
    float scroll_offset = 0;
    bool hovered = false;
    bool pressed = false;
};

namespace detail {
template <class Event, class F>
auto to_listener(F&& f);
template <class Event, class T, class F>
auto to_view_listener(WeakView<T> view, F&& f);
}  // namespace detail

class Element {
public:
    enum class Kind : std::uint8_t { Box, Text, Image, Svg };

    Element() = default;
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    // A text run, styled by the boxes around it.
    Element(std::string text);  // NOLINT: a string is a text element wherever an element goes
    Element(const char* text) : Element(std::string(text)) {}

    static Element make(Kind kind) {
        Element e;
        e.kind_ = kind;
        return e;
    }

    // Placement.
    Element&& absolute() { layout_.absolute = true; return move(); }
    Element&& left(float v) { layout_.left = v; return move(); }
    Element&& top(float v) { layout_.top = v; return move(); }
    Element&& right(float v) { layout_.right = v; return move(); }
    Element&& bottom(float v) { layout_.bottom = v; return move(); }
    // Absolute at (x, y) from the parent's padding box, w x h.
    Element&& place(float x, float y, float w, float h) { return absolute().left(x).top(y).size(w, h); }
    Element&& width(float v) { layout_.width = {Length::Kind::Pixels, v}; return move(); }
    Element&& height(float v) { layout_.height = {Length::Kind::Pixels, v}; return move(); }
    Element&& size(float w, float h) { return width(w).height(h); }
    Element&& w_full() { layout_.width = {Length::Kind::Fraction, 1}; return move(); }
    Element&& h_full() { layout_.height = {Length::Kind::Fraction, 1}; return move(); }
    Element&& size_full() { return w_full().h_full(); }

    // Flex layout.
    Element&& flex_row() { layout_.direction = Direction::Row; return move(); }
    Element&& flex_col() { layout_.direction = Direction::Column; return move(); }
    Element&& flex_wrap() { layout_.wrap = true; return move(); }
    Element&& justify(Justify j) { layout_.justify = j; return move(); }
    Element&& justify_center() { return justify(Justify::Center); }
    Element&& align_items(Align a) { layout_.align = a; return move(); }
    Element&& items_center() { return align_items(Align::Center); }
    // Centres the content both ways.
    Element&& center() { return justify_center().items_center(); }
    Element&& gap(float v) { layout_.column_gap = layout_.row_gap = v; return move(); }
    Element&& gap_x(float v) { layout_.column_gap = v; return move(); }
    Element&& gap_y(float v) { layout_.row_gap = v; return move(); }
    Element&& grow(float v = 1) { layout_.grow = v; return move(); }
    Element&& shrink(float v) { layout_.shrink = v; return move(); }
    Element&& padding(float v) { layout_.padding = {v, v, v, v}; return move(); }
    Element&& padding_left(float v) { layout_.padding.left = v; return move(); }
    Element&& padding_right(float v) { layout_.padding.right = v; return move(); }
    Element&& padding_top(float v) { layout_.padding.top = v; return move(); }
    Element&& padding_bottom(float v) { layout_.padding.bottom = v; return move(); }
    Element&& padding_x(float v) { return padding_left(v).padding_right(v); }

    // Borders: widths per side, one colour.
    Element&& border(float v) { layout_.border = {v, v, v, v}; return move(); }
    Element&& border_top(float v) { layout_.border.top = v; return move(); }
    Element&& border_right(float v) { layout_.border.right = v; return move(); }
    Element&& border_bottom(float v) { layout_.border.bottom = v; return move(); }
    Element&& border_left(float v) { layout_.border.left = v; return move(); }
    Element&& border_color(Color c) { look_.border_color(c); return move(); }

    Element&& background(Fill fill) { look_.background(fill); return move(); }
    Element&& background(Color color) { look_.background(color); return move(); }
    Element&& opacity(float v) { look_.opacity(v); return move(); }
    Element&& cursor(Cursor c) { cursor_ = c; return move(); }

    // Clipping and scrolling; the box's padding box is the window its content shows through.
    Element&& overflow_hidden() { layout_.overflow_x = layout_.overflow_y = Overflow::Hidden; return move(); }
    Element&& overflow_x_hidden() { layout_.overflow_x = Overflow::Hidden; return move(); }
    Element&& overflow_y_scroll() { layout_.overflow_y = Overflow::Scroll; return move(); }
    // The scroll position lives in `handle`; without one the window keeps it by element id.
    Element&& track_scroll(ScrollHandle handle) { scroll_ = std::move(handle); return move(); }

    // Text.
    Element&& font_family(std::string family) { layout_.text.family = std::move(family); return move(); }
    Element&& font_size(float px) { layout_.text.size = px; return move(); }
    Element&& font_weight(int weight) { layout_.text.weight = weight; return move(); }
    Element&& line_height(float px) { layout_.text.line_height = px; return move(); }
    Element&& text_color(Color c) { look_.text_color(c); return move(); }
    Element&& underline(bool on = true) { look_.underline(on); return move(); }
    Element&& nowrap() { layout_.text.wrap = false; return move(); }
    Element&& wrap_text() { layout_.text.wrap = true; return move(); }

    // Identity: listeners, hover, pressed and scroll state stay with the id across rebuilds, and
    // tests find elements by it. Unique within a window.
    Element&& id(std::string value) { id_ = std::move(value); return move(); }
    // Names this element as a hover group: while the pointer is over it (or anything inside it),
    // every element with a group_hover of that name shows its refinement.
    Element&& group(std::string name) { group_ = std::move(name); return move(); }
    // Refinements; each replaces one set before.
    Element&& hover(Look look) { refinements().hover = std::move(look); return move(); }
    Element&& group_hover(std::string group_name, Look look);
    Element&& active(Look look) { refinements().active = std::move(look); return move(); }

    Element&& child(Element e) { children_.push_back(std::move(e)); return move(); }
    Element&& children(std::vector<Element> list);

    // Runs `f` on this element when `condition` holds, keeping the chain unbroken:
    //     .when(enabled, [](ui::Element& e) { e.cursor(ui::Cursor::PointingHand); })
    template <class F>
    Element&& when(bool condition, F&& f) {
        if (condition) std::forward<F>(f)(*this);
        return move();
    }

    // Listeners. Each takes (const Event&, Window&, Context&) or a shorter tail of it. The forms
    // with a weak view run inside an update of that view (and do nothing once it is gone), taking
    // (T&, ...) then any of (const Event&, Window&, Context&) in that order.
    //
    // click: the left button pressed and released over this element (or inside it), delivered to
    //        the topmost element under the pointer and then its ancestors.
    // mouse_down / mouse_move: over this element. mouse_up: over it, or anywhere once the press
    //        began over it (the window holds the pointer while the button is down).
    // wheel: over this element.
    template <class F>
    Element&& on_click(F&& f) { return add(listeners().click, detail::to_listener<MouseEvent>(std::forward<F>(f))); }
    template <class T, class F>
    Element&& on_click(WeakView<T> v, F&& f) { return add(listeners().click, detail::to_view_listener<MouseEvent>(std::move(v), std::forward<F>(f))); }
    template <class F>
    Element&& on_mouse_down(F&& f) { return add(listeners().mouse_down, detail::to_listener<MouseEvent>(std::forward<F>(f))); }
    template <class T, class F>
    Element&& on_mouse_down(WeakView<T> v, F&& f) { return add(listeners().mouse_down, detail::to_view_listener<MouseEvent>(std::move(v), std::forward<F>(f))); }
    template <class F>
    Element&& on_mouse_move(F&& f) { return add(listeners().mouse_move, detail::to_listener<MouseEvent>(std::forward<F>(f))); }
    template <class T, class F>
    Element&& on_mouse_move(WeakView<T> v, F&& f) { return add(listeners().mouse_move, detail::to_view_listener<MouseEvent>(std::move(v), std::forward<F>(f))); }
    template <class F>
    Element&& on_mouse_up(F&& f) { return add(listeners().mouse_up, detail::to_listener<MouseEvent>(std::forward<F>(f))); }
    template <class T, class F>
    Element&& on_mouse_up(WeakView<T> v, F&& f) { return add(listeners().mouse_up, detail::to_view_listener<MouseEvent>(std::move(v), std::forward<F>(f))); }
    template <class F>
    Element&& on_wheel(F&& f) { return add(listeners().wheel, detail::to_listener<WheelEvent>(std::forward<F>(f))); }
    template <class T, class F>
    Element&& on_wheel(WeakView<T> v, F&& f) { return add(listeners().wheel, detail::to_view_listener<WheelEvent>(std::move(v), std::forward<F>(f))); }

    // Reading an element back (the layout, the painter, the window and tests use these).
    Kind kind() const { return kind_; }
    const std::string& id() const { return id_; }
    const std::string& group() const { return group_; }
    const std::string& text() const { return text_; }
    const ImageRef& image() const { return image_; }
    const std::string& svg_path() const { return text_; }
    const LayoutStyle& layout_style() const { return layout_; }
    const Look& look() const { return look_; }
    std::optional<Cursor> cursor() const { return cursor_; }
    const std::optional<ScrollHandle>& scroll_handle() const { return scroll_; }
    std::vector<Element>& children() { return children_; }
    const std::vector<Element>& children() const { return children_; }
    const Listeners* listeners_if_any() const { return listeners_.get(); }
    struct Refinements {
        std::optional<Look> hover;
        std::optional<Look> active;
        std::vector<std::pair<std::string, Look>> group_hover;
    };
    const Refinements* refinements_if_any() const { return refinements_.get(); }

    // Worked out by the window for the frame this element belongs to.
    LayoutResult& result() const { return result_; }

private:
    friend Element img(ImageRef image);
    friend Element svg(std::string asset_path);

    Element&& move() { return static_cast<Element&&>(*this); }
    Listeners& listeners() {
        if (!listeners_) listeners_ = std::make_unique<Listeners>();
        return *listeners_;
    }
    Refinements& refinements() {
        if (!refinements_) refinements_ = std::make_unique<Refinements>();
        return *refinements_;
    }
    template <class L>
    Element&& add(std::vector<L>& list, L listener) {
        list.push_back(std::move(listener));
        return move();
    }

    Kind kind_ = Kind::Box;
    LayoutStyle layout_;
    Look look_;
    std::optional<Cursor> cursor_;
    std::string id_;
    std::string group_;
    std::string text_;  // the text of a text run; the asset path of an SVG
    ImageRef image_;
    std::optional<ScrollHandle> scroll_;
    std::vector<Element> children_;
    std::unique_ptr<Listeners> listeners_;
    std::unique_ptr<Refinements> refinements_;
    mutable LayoutResult result_;
};

// A box.
inline Element div() { return Element::make(Element::Kind::Box); }
// A text run.
inline Element text(std::string s) { return Element(std::move(s)); }
// A display image drawn into the element's box (give it a size; by default the image's own).
Element img(ImageRef image);
// An SVG from the application's asset source, drawn as a mask in the element's text colour.
Element svg(std::string asset_path);

namespace detail {

template <class Event, class F>
auto to_listener(F&& f) {
    using Listener = std::function<void(const Event&, Window&, Context&)>;
    using Fn = std::decay_t<F>;
    if constexpr (std::is_invocable_v<Fn&, const Event&, Window&, Context&>) {
        return Listener(std::forward<F>(f));
    } else if constexpr (std::is_invocable_v<Fn&, Window&, Context&>) {
        return Listener([f = Fn(std::forward<F>(f))](const Event&, Window& w, Context& cx) mutable { f(w, cx); });
    } else if constexpr (std::is_invocable_v<Fn&, Context&>) {
        return Listener([f = Fn(std::forward<F>(f))](const Event&, Window&, Context& cx) mutable { f(cx); });
    } else {
        static_assert(std::is_invocable_v<Fn&>, "a listener takes (const Event&, Window&, Context&) or a tail of it");
        return Listener([f = Fn(std::forward<F>(f))](const Event&, Window&, Context&) mutable { f(); });
    }
}

template <class Event, class T, class F>
auto to_view_listener(WeakView<T> view, F&& f) {
    using Fn = std::decay_t<F>;
    return std::function<void(const Event&, Window&, Context&)>(
        [view = std::move(view), f = Fn(std::forward<F>(f))](const Event& event, Window& window, Context&) mutable {
            view.update([&](T& v, Context& cx) {
                if constexpr (std::is_invocable_v<Fn&, T&, const Event&, Window&, Context&>) f(v, event, window, cx);
                else if constexpr (std::is_invocable_v<Fn&, T&, const Event&, Context&>) f(v, event, cx);
                else if constexpr (std::is_invocable_v<Fn&, T&, Window&, Context&>) f(v, window, cx);
                else if constexpr (std::is_invocable_v<Fn&, T&, Context&>) f(v, cx);
                else if constexpr (std::is_invocable_v<Fn&, T&, const Event&>) f(v, event);
                else f(v);
            });
        });
}

}  // namespace detail

}  // namespace tolvan::ui
