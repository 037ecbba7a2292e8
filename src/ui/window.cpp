/*
 * Turns a root view into an element tree, lays it out, paints it into a cairo ARGB32 image and
 * hands that image to the native window, with draw() running those render, layout and paint steps
 * in that order as needs_render_, needs_layout_ and needs_paint_ call for them. A frame whose only
 * change is a new tree repaints just the areas where the old and new trees differ. Pointer input
 * is hit-tested into a root-to-leaf path; the hovered path is kept as element pointers, while a
 * press is kept as child indices plus the leaf's id so it can be found again after the tree is
 * rebuilt. Image surfaces are cached by image id and destroyed after any frame that does not use
 * them. WindowHandle looks its window up through the App on every call, so a closed window makes
 * its operations return false or an empty optional.
 */
#include "ui/window.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/fs.hpp"
#include "platform/png.hpp"
#include "ui/app.hpp"
#include "ui/backend.hpp"
#include "ui/damage.hpp"
#include "ui/layout.hpp"
#include "ui/painter.hpp"
#include "ui/text_engine.hpp"

namespace tolvan::ui {
namespace {

// Depth-first search: a parent is tested before its children, so the first matching element in
// document order wins.
const Element* find_in(const Element& e, std::string_view id) {
    if (e.id() == id) return &e;
    for (const Element& c : e.children())
        if (const Element* found = find_in(c, id)) return found;
    return nullptr;
}

struct Clip {
    // The default box is effectively unbounded, so the root is not clipped.
    float x0 = -1e9f, y0 = -1e9f, x1 = 1e9f, y1 = 1e9f;
    bool contains(Point p) const { return p.x >= x0 && p.y >= y0 && p.x < x1 && p.y < y1; }
};

// Topmost first: later children are drawn over earlier ones, so they take the pointer first.
// A clipping box hides what lies outside it from the pointer as well as from the eye.
bool hit(const Element& e, Point p, const Clip& clip, std::vector<const Element*>& path) {
    // A point outside the inherited clip rejects the whole subtree, children included; Text
    // elements never take the pointer, so their parent receives it.
    if (e.kind() == Element::Kind::Text || !clip.contains(p)) return false;
    const LayoutStyle& s = e.layout_style();
    const Bounds& b = e.result().bounds;
    Clip inner = clip;
    // Only axes whose overflow is not Visible narrow the clip, and they narrow it to the inside of
    // the borders. For example, x = 10, width = 100 and 2-pixel borders give x in [12, 108).
    if (s.overflow_x != Overflow::Visible) {
        inner.x0 = std::max(inner.x0, b.x + s.border.left);
        inner.x1 = std::min(inner.x1, b.x + b.width - s.border.right);
    }
    if (s.overflow_y != Overflow::Visible) {
        inner.y0 = std::max(inner.y0, b.y + s.border.top);
        inner.y1 = std::min(inner.y1, b.y + b.height - s.border.bottom);
    }
    // The element is pushed before its children are tried, so a hit anywhere below leaves the full
    // chain from root to leaf. It is popped only when neither a child nor the element itself is
    // hit.
    path.push_back(&e);
    const auto& children = e.children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (hit(*it, p, inner, path)) return true;
    // Children are tried first and may lie outside their parent's bounds; the parent itself is hit
    // only inside its own bounds.
    if (b.contains(p)) return true;
    path.pop_back();
    return false;
}

template <class Event, class Pick>
void deliver(const std::vector<const Element*>& path, const Event& event, Window& window, Context& cx, Pick pick) {
    // Innermost first, with no way to stop propagation: every listener that pick selects on every
    // element of the path runs.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Listeners* listeners = (*it)->listeners_if_any();
        if (!listeners) continue;
        for (const auto& listener : pick(*listeners)) listener(event, window, cx);
    }
}

// Rounded division. For example, c = 64 and a = 128 give (16320 + 64) / 128 = 128. Alpha 0 gives
// 0.
std::uint8_t unpremultiply(std::uint8_t c, std::uint8_t a) { return a ? std::uint8_t((c * 255 + a / 2) / a) : 0; }

}  // namespace

Window::Window(App& app, std::uint64_t id, WindowOptions options, std::unique_ptr<NativeWindow> native)
    : app_(app), id_(id), options_(std::move(options)), native_(std::move(native)) {}

Window::~Window() {
    for (auto& [id, stored] : images_) cairo_surface_destroy(stored.surface);
    if (frame_) cairo_surface_destroy(frame_);
}

WindowHandle Window::handle() const { return WindowHandle(&app_, id_); }

Size Window::size() const { return native_->logical_size(); }

// A set override always wins over what the native window reports.
float Window::scale_factor() const { return scale_override_.value_or(native_->scale_factor()); }

void Window::set_scale_factor_override(std::optional<float> scale) {
    scale_override_ = scale;
    needs_render_ = true;
}

void Window::on_next_frame(std::function<void()> callback) { next_frame_.push_back(std::move(callback)); }

void Window::on_close_request(std::function<bool(Window&, Context&)> handler) { close_handler_ = std::move(handler); }

void Window::remove() { removed_ = true; }

bool Window::release_image(std::uint64_t image_id) {
    auto it = images_.find(image_id);
    if (it == images_.end()) return false;
    cairo_surface_destroy(it->second.surface);
    images_.erase(it);
    return true;
}

void Window::set_icon(const WindowIcon& icon) { native_->set_icon(icon); }
bool Window::has_icon() const { return native_->has_icon(); }
void Window::raise() { native_->raise(); }
void Window::refresh() { needs_render_ = true; }

std::optional<Bounds> Window::bounds_of(std::string_view element_id) const {
    if (const Element* e = find(element_id)) return e->result().bounds;
    return std::nullopt;
}

const Element* Window::find(std::string_view element_id) const {
    if (!tree_ || element_id.empty()) return nullptr;
    return find_in(*tree_, element_id);
}

// Bytes are read as B, G, R, A, which is how cairo's native-endian ARGB32 lies in memory on
// little-endian machines. Any point outside the frame, or no frame yet, gives a default Color.
Color Window::pixel(int x, int y) const {
    if (!frame_ || x < 0 || y < 0 || x >= cairo_image_surface_get_width(frame_) ||
        y >= cairo_image_surface_get_height(frame_))
        return {};
    const std::uint8_t* p =
        cairo_image_surface_get_data(frame_) + std::size_t(y) * cairo_image_surface_get_stride(frame_) + x * 4;
    return {unpremultiply(p[2], p[3]), unpremultiply(p[1], p[3]), unpremultiply(p[0], p[3]), p[3]};
}

// Built through pixel(), so the result is straight RGBA, row by row from the top; without a frame
// it is an empty image.
platform::RgbaImage Window::snapshot() const {
    if (!frame_) return {};
    const int w = cairo_image_surface_get_width(frame_), h = cairo_image_surface_get_height(frame_);
    platform::RgbaImage image{std::uint32_t(w), std::uint32_t(h)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Color c = pixel(x, y);
            std::uint8_t* out = image.at(std::uint32_t(x), std::uint32_t(y));
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            out[3] = c.a;
        }
    }
    return image;
}

// Encoding and writing errors both come back as strings.
std::expected<void, std::string> Window::save_png(const std::filesystem::path& path) const {
    auto png = platform::encode_png(snapshot());
    if (!png) return std::unexpected(png.error());
    return platform::write_file(path, *png);
}

// The group pointers refer to strings inside the current tree's elements, so the environment is
// valid only while that tree lives.
PaintEnvironment Window::paint_environment() {
    PaintEnvironment env;
    env.scale = scale_factor();
    env.image_surface = [this](const ImageRef& image) { return image_surface(image); };
    env.svg_mask = [this](const std::string& path, int sw, int sh) { return app_.svg_mask(path, sw, sh); };
    for (const Element* e : hovered_)
        if (!e->group().empty()) env.hovered_groups.push_back(&e->group());
    return env;
}

// Marks every image the tree still shows as used in this frame, so the sweep below keeps it even
// if this partial frame never asked for its surface.
void Window::keep_images(const Element& e) {
    if (e.image())
        if (auto it = images_.find(e.image()->id()); it != images_.end()) it->second.last_frame = frames_drawn_;
    for (const Element& c : e.children()) keep_images(c);
}

void Window::draw() {
    // A frame whose only change is a new tree paints only where the new tree differs; anything
    // else (hover and press, scrolling, a new size, the first frame) paints all of it.
    bool whole = needs_paint_ || needs_layout_ || !tree_ || frames_drawn_ == 0;
    std::unique_ptr<Element> before;
    PaintEnvironment before_env;
    if (needs_render_) {
        needs_render_ = false;
        // Taken only when a partial repaint is possible, while the old tree's hover state still
        // applies; before holds that tree alive so these pointers stay valid through
        // changed_areas.
        if (!whole) before_env = paint_environment();
        // The old tree goes only after the new one exists: listeners of the old may still run.
        Context cx(app_, this, nullptr);
        std::optional<Element> root;
        // Without a root view the tree becomes an empty div.
        if (root_) root = root_.entity()->render(*this, cx);
        before = std::move(tree_);
        tree_ = std::make_unique<Element>(root ? std::move(*root) : div());
        needs_layout_ = true;
    }
    if (needs_layout_ && tree_) {
        needs_layout_ = false;
        // The layout resets the elements' pointer state, and a new tree has other elements: the
        // old ones go with this frame even when it is dropped halfway.
        hovered_.clear();
        LayoutEnvironment env{app_.text_engine(), [this](const Element& e) { return scroll_for(e); }};
        layout_tree(*tree_, size(), env);
        apply_pointer_state();
    }
    const PaintEnvironment env = paint_environment();
    const Size logical = size();
    // For example, 800 x 600 logical at scale 1.5 gives 1200 x 900 device pixels; the floor of 1
    // keeps the surface from having zero size.
    const int w = std::max(1, int(std::lround(logical.width * env.scale)));
    const int h = std::max(1, int(std::lround(logical.height * env.scale)));
    // A new surface starts blank, so any change of device size forces a whole repaint.
    if (!frame_ || cairo_image_surface_get_width(frame_) != w || cairo_image_surface_get_height(frame_) != h) {
        if (frame_) cairo_surface_destroy(frame_);
        frame_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        whole = true;
    }
    if (before && before_env.scale != env.scale) whole = true;
    std::vector<PixelRect> changed;
    if (whole) changed.push_back({0, 0, w, h});
    else if (before) changed = changed_areas(*before, before_env, *tree_, env, w, h);
    cairo_t* cr = cairo_create(frame_);
    for (const PixelRect& r : changed) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    if (!changed.empty() && tree_) {
        // Clearing first makes the clipped areas transparent, so old pixels cannot show through
        // translucent content.
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        paint_tree(cr, *tree_, env);
    }
    cairo_destroy(cr);
    cairo_surface_flush(frame_);
    // The whole buffer is passed along with the rectangles that actually changed.
    native_->present(cairo_image_surface_get_data(frame_), w, h, cairo_image_surface_get_stride(frame_), changed);
    needs_paint_ = false;
    last_painted_ = std::move(changed);

    // Images the tree no longer shows are not kept: a replaced frame is never drawn again.
    if (!whole && tree_) keep_images(*tree_);
    // Any stored image whose last_frame was not stamped during this frame is destroyed.
    for (auto it = images_.begin(); it != images_.end();) {
        if (it->second.last_frame != frames_drawn_) {
            cairo_surface_destroy(it->second.surface);
            it = images_.erase(it);
        } else {
            ++it;
        }
    }
    app_.text_engine().end_frame();
    ++frames_drawn_;
    // Moved out before running, so a callback that registers another one waits for the next frame;
    // clear() leaves the moved-from vector in a known empty state.
    auto callbacks = std::move(next_frame_);
    next_frame_.clear();
    for (auto& callback : callbacks) callback();
}

cairo_surface_t* Window::image_surface(const ImageRef& image) {
    auto it = images_.find(image->id());
    if (it == images_.end()) {
        // The surface reads the image's pixel memory directly, with a stride of width × 4; the
        // entry keeps the ImageRef beside it.
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            const_cast<unsigned char*>(image->pixels().data()), CAIRO_FORMAT_ARGB32, int(image->width()),
            int(image->height()), int(image->width()) * 4);
        it = images_.emplace(image->id(), StoredImage{image, surface, frames_drawn_}).first;
    }
    it->second.last_frame = frames_drawn_;
    return it->second.surface;
}

ScrollHandle Window::scroll_for(const Element& e) {
    // Elements without an id get a fresh default handle each time and so remember no scroll
    // position; elements with an id share one map entry, created the first time it is asked for.
    if (e.id().empty()) return ScrollHandle();
    return scrolls_[e.id()];
}

Window::Path Window::hit_test(Point p) const {
    Path path;
    if (tree_) hit(*tree_, p, Clip{}, path);
    return path;
}

std::vector<std::uint32_t> Window::indices_of(const Path& path) const {
    std::vector<std::uint32_t> indices;
    for (std::size_t i = 1; i < path.size(); ++i)
        indices.push_back(std::uint32_t(path[i] - path[i - 1]->children().data()));
    return indices;
}

Window::Path Window::resolve(const std::vector<std::uint32_t>& indices) const {
    Path path;
    if (!tree_) return path;
    const Element* e = tree_.get();
    path.push_back(e);
    for (std::uint32_t index : indices) {
        // An index out of range stops the walk early; the length check below then rejects the
        // path.
        if (index >= e->children().size()) break;
        e = &e->children()[index];
        path.push_back(e);
    }
    // A rebuilt tree may have put another element where the pressed one was.
    if (path.size() != indices.size() + 1 || path.back()->id() != pressed_id_) return {};
    return path;
}

bool Window::apply_pointer_state() {
    // Hover flags move from the old path to the new one.
    Path now = pointer_ ? hit_test(*pointer_) : Path{};
    const bool changed = now != hovered_;
    for (const Element* e : hovered_) e->result().hovered = false;
    hovered_ = std::move(now);
    for (const Element* e : hovered_) e->result().hovered = true;
    // Pressed flags are set again on every call because layout resets them.
    if (pressed_)
        for (const Element* e : resolve(*pressed_)) e->result().pressed = true;
    Cursor cursor = Cursor::Arrow;
    // The cursor comes from the innermost hovered element that sets one, otherwise Arrow; the
    // native window is told only when it changes.
    for (auto it = hovered_.rbegin(); it != hovered_.rend(); ++it) {
        if (auto c = (*it)->cursor()) {
            cursor = *c;
            break;
        }
    }
    if (cursor != cursor_) {
        cursor_ = cursor;
        native_->set_cursor(cursor);
    }
    return changed;
}

void Window::pointer_moved(Point p) {
    App::Work work(app_, this);
    pointer_ = p;
    // Repaints only if the hovered path changed, but mouse_move listeners hear every move.
    if (apply_pointer_state()) needs_paint_ = true;
    Context cx(app_, this, nullptr);
    deliver(hovered_, MouseEvent{p}, *this, cx, [](const Listeners& l) -> auto& { return l.mouse_move; });
}

void Window::pointer_pressed(Point p, MouseButton button) {
    if (button != MouseButton::Left) return;
    App::Work work(app_, this);
    pointer_ = p;
    const Path path = hit_test(p);
    // The press is kept as indices plus the leaf id, so resolve() can find it again in a rebuilt
    // tree. Capturing the pointer lets the release arrive even outside the window.
    pressed_ = indices_of(path);
    pressed_id_ = path.empty() ? std::string() : path.back()->id();
    native_->capture_pointer(true);
    apply_pointer_state();
    needs_paint_ = true;
    Context cx(app_, this, nullptr);
    deliver(path, MouseEvent{p, button}, *this, cx, [](const Listeners& l) -> auto& { return l.mouse_down; });
}

void Window::pointer_released(Point p, MouseButton button) {
    if (button != MouseButton::Left) return;
    App::Work work(app_, this);
    pointer_ = p;
    const Path up = hit_test(p);
    // Resolved before pressed_ is reset, because resolve() needs the current tree and pressed_id_.
    const Path down = pressed_ ? resolve(*pressed_) : Path{};
    if (pressed_) {
        for (const Element* e : down) e->result().pressed = false;
        pressed_.reset();
        native_->capture_pointer(false);
    }
    apply_pointer_state();
    needs_paint_ = true;
    Context cx(app_, this, nullptr);
    const MouseEvent event{p, button};
    deliver(up, event, *this, cx, [](const Listeners& l) -> auto& { return l.mouse_up; });
    // The element the press began on hears the release wherever it happens.
    Path outside;
    for (const Element* e : down)
        if (std::find(up.begin(), up.end(), e) == up.end()) outside.push_back(e);
    deliver(outside, event, *this, cx, [](const Listeners& l) -> auto& { return l.mouse_up; });
    // A click belongs to the innermost element that had both the press and the release.
    std::size_t common = 0;
    while (common < up.size() && common < down.size() && up[common] == down[common]) ++common;
    // For example, a press on A > B > C and a release on A > B > D give common = 2, so click
    // reaches B and then A.
    const Path clicked(up.begin(), up.begin() + std::ptrdiff_t(common));
    deliver(clicked, event, *this, cx, [](const Listeners& l) -> auto& { return l.click; });
}

// Unlike the other inputs, this opens no App::Work and calls no listeners.
void Window::pointer_left() {
    pointer_.reset();
    if (apply_pointer_state()) needs_paint_ = true;
}

void Window::wheel(Point p, float delta_y) {
    App::Work work(app_, this);
    pointer_ = p;
    const Path path = hit_test(p);
    Context cx(app_, this, nullptr);
    deliver(path, WheelEvent{p, delta_y}, *this, cx, [](const Listeners& l) -> auto& { return l.wheel; });
    // After the listeners run, the innermost Scroll box that can still move takes the delta. For
    // example, offset 90, max 100 and delta 30 clamp to 100.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const Element& e = **it;
        if (e.layout_style().overflow_y != Overflow::Scroll) continue;
        // The element's own handle when it has one, otherwise the handle remembered under its id.
        ScrollHandle handle = e.scroll_handle() ? *e.scroll_handle() : scroll_for(e);
        const float target = std::clamp(handle.offset() + delta_y, 0.0f, handle.max_offset());
        if (target == handle.offset()) continue;  // at its end: the box around it may scroll
        handle.set_offset(target);
        needs_layout_ = true;
        break;
    }
}

// Runs the full move, press and release sequence, so hover, press state and click listeners behave
// as they do for real input.
void Window::click(Point p) {
    pointer_moved(p);
    pointer_pressed(p);
    pointer_released(p);
}

bool Window::click(std::string_view element_id) {
    auto bounds = bounds_of(element_id);
    if (!bounds) return false;
    click(bounds->center());
    return true;
}

void Window::hover(std::string_view element_id) {
    if (auto bounds = bounds_of(element_id)) pointer_moved(bounds->center());
}

void Window::request_close() {
    App::Work work(app_, this);
    bool allow = true;
    // Without a handler the window always closes.
    if (close_handler_) {
        Context cx(app_, this, nullptr);
        allow = close_handler_(*this, cx);
    }
    if (allow) remove();
}

void Window::resize(Size size) {
    native_->resize(size);
    needs_render_ = true;
}

bool WindowHandle::is_open() const {
    const Window* w = get();
    return w && !w->removed();
}

// Looks the window up by id on every call, so a handle never holds a pointer to a closed window.
Window* WindowHandle::get() const { return app_ ? app_->window(id_) : nullptr; }

bool WindowHandle::run(const std::function<void(Window&, Context&)>& body) const {
    Window* w = get();
    // A window that is removed but not yet gone counts as closed too.
    if (!w || w->removed()) return false;
    App::Work work(*app_, w);
    Context cx(*app_, w, nullptr);
    body(*w, cx);
    return true;
}

}  // namespace tolvan::ui
