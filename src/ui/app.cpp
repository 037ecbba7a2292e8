/*
 * Implements the application object: the event loop, the window list, the application current on
 * each thread and a cache of SVG masks. Each piece of UI-thread work (start-up, a turn, an input
 * event, an entity update) runs inside a Work guard that sets the current window and counts
 * nesting. Windows flagged removed are destroyed only when the outermost Work ends, so a handler's
 * own window is never destroyed while it runs. run alternates turn(), which runs tasks and then
 * frames, with a native event wait whose timeout comes from the executor; a headless application
 * jumps its clock instead of waiting. run_until_idle, advance and run_until step the same turn by
 * hand, and running out of memory in a frame or event is reported and dropped.
 */
#include "ui/app.hpp"

#include <SDL_image.h>
#include <SDL_rwops.h>
#include <SDL_surface.h>
#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>
#include <unordered_map>

#include "ui/backend.hpp"
#include "ui/executor.hpp"
#include "ui/text_engine.hpp"

namespace tolvan::ui {
namespace {

// The first App made on a thread becomes current; later ones do not replace it, and it is cleared
// only when that App is destroyed.
thread_local App* current_app = nullptr;

// Masks are kept per size; a window resized through many sizes must not keep every one.
constexpr std::size_t svg_mask_limit = 256;

// UI-thread work that runs out of memory is dropped and reported, and the loop goes on.
template <class Work>
void unless_out_of_memory(const char* what, Work&& work) {
    // Only memory failures are swallowed; any other exception is rethrown unchanged to the caller.
    try {
        std::forward<Work>(work)();
    } catch (...) {
        if (!detail::is_memory_failure(std::current_exception())) throw;
        detail::report_dropped(what);
    }
}

}  // namespace

// documents records, per path, whether the asset loaded and draws, so each document is loaded and
// test-drawn once. masks holds drawn surfaces per path and pixel size, null results included, so a
// failing draw is not retried; this struct owns the surfaces.
struct App::Svg {
    std::unordered_map<std::string, std::optional<std::string>> documents;  // none: no such asset, or not SVG
    std::map<std::tuple<std::string, int, int>, cairo_surface_t*> masks;

    // Empties the whole mask cache at once rather than evicting single entries.
    void drop_masks() {
        for (auto& [key, mask] : masks)
            if (mask) cairo_surface_destroy(mask);
        masks.clear();
    }
    ~Svg() { drop_masks(); }
};

namespace {

// The loader's picture of the document at 1 x 1.
[[gnu::noinline]] SDL_Surface* draw_tiny(const std::string& document) {
    // The stream is closed right after the load; the caller frees the surface returned.
    SDL_RWops* source = SDL_RWFromConstMem(document.data(), int(document.size()));
    if (!source) return nullptr;
    SDL_Surface* drawn = IMG_LoadSizedSVG_RW(source, 1, 1);
    SDL_RWclose(source);
    return drawn;
}

// Whether the loader can draw the document at all. Its parser keeps a little memory of every
// document that parses to nothing (a 16-byte record it never frees): asked once per document,
// such a document costs that once, not once per size. Both functions stay out of line: the leak
// checker, which is told to pass over that record, names this one as where it was made.
[[gnu::noinline]] bool svg_draws(const std::string& document) {
    SDL_Surface* drawn = draw_tiny(document);
    if (!drawn) return false;
    SDL_FreeSurface(drawn);
    return true;
}

// The document drawn as coverage into an A8 surface of width x height: fitted into the box
// keeping its aspect ratio and centred in it. Null when the bytes are not an SVG it can draw.
cairo_surface_t* draw_svg_mask(const std::string& document, int width, int height) {
    SDL_RWops* source = SDL_RWFromConstMem(document.data(), int(document.size()));
    if (!source) return nullptr;
    // The loader scales to fit the box and draws from its top-left corner, at the fitted size.
    SDL_Surface* drawn = IMG_LoadSizedSVG_RW(source, width, height);
    SDL_RWclose(source);
    if (!drawn) return nullptr;
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
    if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS || SDL_LockSurface(drawn) != 0) {
        cairo_surface_destroy(mask);
        SDL_FreeSurface(drawn);
        return nullptr;
    }
    // The drawing is clipped to the box and centred in it; a wide document fitted into 24 x 24
    // that draws 24 x 12 lands at left 0, top 6.
    const int w = std::min(drawn->w, width), h = std::min(drawn->h, height);
    const int left = (width - w) / 2, top = (height - h) / 2;
    auto* const out = cairo_image_surface_get_data(mask);
    const int out_stride = cairo_image_surface_get_stride(mask);
    for (int y = 0; y < h; ++y) {
        // SDL_PIXELFORMAT_RGBA32 is the bytes R, G, B, A whatever the byte order.
        const auto* row = static_cast<const std::uint8_t*>(drawn->pixels) + std::ptrdiff_t(y) * drawn->pitch;
        std::uint8_t* target = out + std::ptrdiff_t(top + y) * out_stride + left;
        // The alpha byte of each four-byte pixel becomes coverage; the rest of the mask keeps the
        // zeroes cairo creates it with.
        for (int x = 0; x < w; ++x) target[x] = row[4 * x + 3];
    }
    SDL_UnlockSurface(drawn);
    SDL_FreeSurface(drawn);
    // Tells cairo the pixel data was written directly, so it must not rely on anything it held
    // about the old contents.
    cairo_surface_mark_dirty(mask);
    return mask;
}

}  // namespace

// A null window leaves the current window as it is; the destructor restores whatever was current
// before.
App::Work::Work(App& app, Window* window) : app_(app), previous_window_(app.current_window_) {
    ++app_.work_depth_;
    if (window) app_.current_window_ = window;
}

App::Work::~Work() {
    app_.current_window_ = previous_window_;
    // Only the outermost Work closes removed windows, so nested work never loses its window
    // part-way through.
    if (--app_.work_depth_ == 0) app_.close_removed_windows();
}

App::App(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)),
      text_(std::make_unique<TextEngine>()),
      executor_(std::make_unique<Executor>(backend_->headless())),
      svg_(std::make_unique<Svg>()) {
    if (!current_app) current_app = this;
    // The waker lets work queued for the executor end a backend wait that is blocked on events.
    executor_->set_waker([backend = backend_.get()] { backend->wake(); });
}

App::~App() {
    // Tasks go first: they may hold handles to windows and views, never the other way round.
    executor_.reset();
    // Windows go before backend_, which is destroyed last, after the windows whose native parts it
    // opened.
    windows_.clear();
    svg_.reset();
    text_.reset();
    backend_.reset();
    if (current_app == this) current_app = nullptr;
}

std::expected<std::unique_ptr<App>, std::string> App::create() {
    auto backend = make_sdl_backend();
    if (!backend) return std::unexpected(backend.error());
    return std::unique_ptr<App>(new App(std::move(*backend)));
}

std::unique_ptr<App> App::create_headless(WindowRefusal refuse) {
    return std::unique_ptr<App>(new App(make_headless_backend(std::move(refuse))));
}

App* App::current() { return current_app; }

// A new source replaces the SVG cache, so no document or mask from the old source is served again.
void App::set_asset_source(AssetSource source) {
    assets_ = std::move(source);
    svg_ = std::make_unique<Svg>();
}

std::optional<std::string> App::load_asset(std::string_view path) const {
    if (!assets_.load) return std::nullopt;
    return assets_.load(path);
}

// start runs in its own Work, so windows it closes are gone before the first turn.
void App::run(std::function<void(Context&)> start) {
    {
        Work work(*this, nullptr);
        Context cx(*this, nullptr, nullptr);
        start(cx);
    }
    std::vector<NativeEvent> events;
    while (!quit_) {
        turn();
        if (quit_) break;
        std::optional<std::chrono::milliseconds> timeout;
        // Ready tasks make the wait a poll. With only a timer pending, the wait is the time left
        // rounded up, so 2.3 ms waits 3 ms and never wakes before the deadline.
        if (executor_->has_ready()) {
            timeout = std::chrono::milliseconds(0);
        } else if (auto deadline = executor_->next_deadline()) {
            if (backend_->headless()) {
                // Nothing happens in between: a headless clock jumps to the next timer.
                if (*deadline > executor_->now()) executor_->set_now(*deadline);
                timeout = std::chrono::milliseconds(0);
            } else {
                const auto left = *deadline - executor_->now();
                timeout = std::max(std::chrono::milliseconds(0),
                                   std::chrono::ceil<std::chrono::milliseconds>(left));
            }
        } else if (backend_->headless() && executor_->pending_background() == 0) {
            // A headless application with no ready task, timer or background job has nothing that
            // could ever happen, so the loop ends on its own.
            break;  // nothing left that could ever happen
        }
        events.clear();
        backend_->wait_events(timeout, events);
        for (const NativeEvent& event : events) dispatch(event);
    }
}

void App::quit() {
    quit_ = true;
    // Waking the backend lets a loop blocked in wait_events see quit_ at once.
    backend_->wake();
}

void App::on_window_closed(std::function<void(Context&)> callback) { window_closed_.push_back(std::move(callback)); }

void App::activate() {
    for (auto& w : windows_) {
        if (!w->removed_) {
            w->raise();
            return;
        }
    }
}

// No id is taken when the system refuses the window. The window is in the list and current before
// build_root runs, so build_root can use it.
OpenedWindow App::open_window(WindowOptions options, std::function<AnyView(Window&, Context&)> build_root) {
    auto native = backend_->open_window(options);
    if (!native) return std::unexpected(native.error());
    const std::uint64_t id = next_window_id_++;
    std::unique_ptr<Window> window(new Window(*this, id, std::move(options), std::move(*native)));
    Window& w = *window;
    windows_.push_back(std::move(window));
    Work work(*this, &w);
    Context cx(*this, &w, nullptr);
    w.root_ = build_root(w, cx);
    return w.handle();
}

std::vector<WindowHandle> App::windows() const {
    std::vector<WindowHandle> list;
    for (const auto& w : windows_)
        if (!w->removed_) list.push_back(w->handle());
    return list;
}

// Unlike windows(), this also finds a window flagged removed that has not been destroyed yet.
Window* App::window(std::uint64_t id) const {
    for (const auto& w : windows_)
        if (w->id() == id) return w.get();
    return nullptr;
}

void App::spawn(Task task) { executor_->spawn(std::move(task)); }

std::chrono::steady_clock::time_point App::now() const { return executor_->now(); }

void App::write_clipboard(const std::string& text) { backend_->set_clipboard_text(text); }
std::string App::clipboard_text() const { return backend_->clipboard_text(); }
void App::open_url(const std::string& url) { backend_->open_url(url); }
std::vector<std::string> App::opened_urls() const { return backend_->opened_urls(); }

// Tasks run first so their state changes appear in the same turn's frames; indexing rather than
// iterating keeps the loop valid if the window list grows during a frame.
bool App::turn() {
    bool ran;
    {
        Work work(*this, nullptr);
        ran = executor_->run_turn();
    }
    for (std::size_t i = 0; i < windows_.size(); ++i) {
        Window* w = windows_[i].get();
        if (w->removed_ || !w->needs_frame()) continue;
        Work work(*this, w);
        unless_out_of_memory("a frame", [&] { w->draw(); });
        ran = true;
    }
    return ran;
}

void App::run_until_idle() {
    // Bounded, so a task that waits zero time in a loop cannot hang a test.
    for (int round = 0; round < 100000; ++round)
        if (!turn() && !executor_->has_ready()) return;
}

// Timers fire in deadline order, each with the clock set to its own time: with d = 100 ms and
// timers at 30 and 80 ms, the clock stops at 30, then 80, then ends at 100.
void App::advance(std::chrono::milliseconds d) {
    const auto target = executor_->now() + d;
    for (;;) {
        run_until_idle();
        auto deadline = executor_->next_deadline();
        if (!deadline || *deadline > target) break;
        if (*deadline > executor_->now()) executor_->set_now(*deadline);
    }
    // Only a manual clock is moved to the target; a real clock keeps its own time.
    if (executor_->manual_clock()) executor_->set_now(target);
    run_until_idle();
}

// The timeout is real time. Background work is awaited in slices of at most 50 ms, and a manual
// clock jumps to its next timer. A real clock with a timer pending polls events for 1 ms; with
// none of these, nothing can change, so done() is answered at once.
bool App::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        run_until_idle();
        if (done()) return true;
        const auto left = give_up - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        if (executor_->pending_background() > 0) {
            executor_->wait_for_background(
                std::min(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(50)));
        } else if (auto deadline = executor_->next_deadline(); deadline && executor_->manual_clock()) {
            if (*deadline > executor_->now()) executor_->set_now(*deadline);
        } else if (!executor_->manual_clock() && executor_->next_deadline()) {
            std::vector<NativeEvent> events;
            backend_->wait_events(std::chrono::milliseconds(1), events);
            for (const NativeEvent& event : events) dispatch(event);
        } else {
            return done();
        }
    }
}

// Quit needs no window. Events for an unknown or removed window are dropped, and when several
// windows match, the last in the list wins.
void App::dispatch(const NativeEvent& event) {
    if (event.kind == NativeEvent::Kind::Quit) {
        quit();
        return;
    }
    Window* w = nullptr;
    for (const auto& candidate : windows_)
        if (candidate->native_.get() == event.window) w = candidate.get();
    if (!w || w->removed_) return;
    Work work(*this, w);
    unless_out_of_memory("an input event", [&] {
        switch (event.kind) {
            case NativeEvent::Kind::PointerMoved: w->pointer_moved(event.position); break;
            case NativeEvent::Kind::PointerPressed: w->pointer_pressed(event.position, event.button); break;
            case NativeEvent::Kind::PointerReleased: w->pointer_released(event.position, event.button); break;
            case NativeEvent::Kind::Wheel: w->wheel(event.position, event.delta_y); break;
            case NativeEvent::Kind::PointerLeft: w->pointer_left(); break;
            case NativeEvent::Kind::Resized: w->needs_render_ = true; break;
            case NativeEvent::Kind::Exposed: w->needs_paint_ = true; break;
            case NativeEvent::Kind::CloseRequested: w->request_close(); break;
            case NativeEvent::Kind::Quit: break;
        }
    });
}

// The flag stops a close callback from re-entering. The loop repeats because the callbacks may
// remove further windows, and they run from a copy so one registering another callback cannot
// upset the iteration.
void App::close_removed_windows() {
    if (closing_windows_) return;
    closing_windows_ = true;
    for (;;) {
        std::vector<std::unique_ptr<Window>> closed;
        for (auto it = windows_.begin(); it != windows_.end();) {
            if ((*it)->removed_) {
                closed.push_back(std::move(*it));
                it = windows_.erase(it);
            } else {
                ++it;
            }
        }
        if (closed.empty()) break;
        closed.clear();  // the windows go, and their views with them
        auto callbacks = window_closed_;
        for (auto& callback : callbacks) {
            Work work(*this, nullptr);
            Context cx(*this, nullptr, nullptr);
            callback(cx);
        }
    }
    closing_windows_ = false;
}

// Only windows whose root view is this entity are marked for redrawing.
void App::notify(EntityBase* entity) {
    for (const auto& w : windows_)
        if (w->root_.entity().get() == entity) w->mark_dirty();
}

// A cached null mask answers at once, so an asset that cannot be drawn costs one attempt per size.
cairo_surface_t* App::svg_mask(const std::string& path, int width, int height) {
    auto key = std::make_tuple(path, width, height);
    if (auto it = svg_->masks.find(key); it != svg_->masks.end()) return it->second;
    auto doc = svg_->documents.find(path);
    if (doc == svg_->documents.end()) {
        std::optional<std::string> bytes = load_asset(path);
        if (bytes && !svg_draws(*bytes)) bytes.reset();
        doc = svg_->documents.emplace(path, std::move(bytes)).first;
    }
    cairo_surface_t* mask = doc->second ? draw_svg_mask(*doc->second, width, height) : nullptr;
    // Once 256 masks are held, all of them are destroyed before the new one is stored, so a
    // returned pointer lasts only until the cache is next dropped.
    if (svg_->masks.size() >= svg_mask_limit) svg_->drop_masks();
    svg_->masks.emplace(std::move(key), mask);
    return mask;
}

// A context without an entity notifies nothing.
void Context::notify() const {
    if (entity_) app_->notify(entity_);
}

void Context::spawn(Task task) const { app_->spawn(std::move(task)); }

void Context::quit() const { app_->quit(); }

// Returns false, running nothing, when no application is current on this thread or the entity is
// already being updated; Done clears the flag even when body throws.
bool run_entity_update(EntityBase& entity, const std::function<void(Context&)>& body) {
    App* app = App::current();
    if (!app || entity.updating_) return false;
    App::Work work(*app, app->current_window());
    entity.updating_ = true;
    struct Done {
        EntityBase& e;
        ~Done() { e.updating_ = false; }
    } done{entity};
    Context cx(*app, app->current_window(), &entity);
    body(cx);
    return true;
}

// Inside an application this is its clock, which a headless one moves by hand; without one it is
// the real steady clock.
std::chrono::steady_clock::time_point now() {
    if (App* app = App::current()) return app->now();
    return std::chrono::steady_clock::now();
}

}  // namespace tolvan::ui
