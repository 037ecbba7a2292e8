#pragma once
// The application: one per process, on the main thread. It runs the event loop, owns the
// windows and their views, resumes foreground tasks between events and hands blocking work to
// background threads.
//
//     auto app = ui::App::create();             // or App::create_headless() in tests
//     (*app)->set_asset_source({load_asset, list_assets});
//     (*app)->run([&](ui::Context& cx) { open_first_window(cx.app()); });

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/context.hpp"
#include "ui/task.hpp"
#include "ui/view.hpp"
#include "ui/window.hpp"

typedef struct _cairo_surface cairo_surface_t;

namespace tolvan::ui {

class Backend;
class Executor;
class TextEngine;

// Where SVG elements get their documents: the bytes for a path, or none.
struct AssetSource {
    std::function<std::optional<std::string>(std::string_view path)> load;
    std::function<std::vector<std::string>(std::string_view path)> list;
};

// What opening a window answers: its handle, or why the system gave none (the system's own words).
using OpenedWindow = std::expected<WindowHandle, std::string>;

class App {
public:
    // Windows on the display (SDL). Fails when there is no display to use.
    static std::expected<std::unique_ptr<App>, std::string> create();
    // Windows in memory only and a clock that stands still until advance() moves it; `refuse`
    // decides which windows fail to open.
    static std::unique_ptr<App> create_headless(WindowRefusal refuse = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The application of the calling thread, if any.
    static App* current();

    void set_asset_source(AssetSource source);
    std::optional<std::string> load_asset(std::string_view path) const;

    // Runs `start` once the loop is going, then the loop until quit().
    void run(std::function<void(Context&)> start);
    // The loop ends after the current turn.
    void quit();
    bool quitting() const { return quit_; }
    // Runs after any window has closed.
    void on_window_closed(std::function<void(Context&)> callback);
    // Brings the first window to the front.
    void activate();

    // Opens a window whose root view `build_root` makes (it may use the window, for its icon).
    // The first frame is drawn on the next turn. When the system gives no window, `build_root`
    // is not run and the answer is the system's reason.
    OpenedWindow open_window(WindowOptions options, std::function<AnyView(Window&, Context&)> build_root);
    // The open windows, in the order they opened.
    std::vector<WindowHandle> windows() const;
    Window* window(std::uint64_t id) const;

    void spawn(Task task);
    std::chrono::steady_clock::time_point now() const;

    void write_clipboard(const std::string& text);
    std::string clipboard_text() const;
    // Opens the address with the system's handler for it (the browser for web addresses).
    void open_url(const std::string& url);
    std::vector<std::string> opened_urls() const;

    // Stepping the loop by hand (tests, benchmarks):
    // runs what is ready (tasks, due timers, finished background work, frames) until nothing is.
    void run_until_idle();
    // moves a headless application's clock on by `d`, running every timer that falls due on
    // the way at its own time.
    void advance(std::chrono::milliseconds d);
    // runs, waiting for background work in real time, until `done` holds or `timeout` passes.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    TextEngine& text_engine() { return *text_; }
    // An A8 mask of the asset's SVG drawn at width x height device pixels; null when the
    // source has no such asset or it does not parse.
    cairo_surface_t* svg_mask(const std::string& path, int width, int height);
    Executor& executor() { return *executor_; }

private:
    friend class Context;
    friend class Window;
    friend class WindowHandle;
    friend bool run_entity_update(EntityBase& entity, const std::function<void(Context&)>& body);

    explicit App(std::unique_ptr<Backend> backend);

    // Work that may ask for windows to close: the closing waits until the outermost work ends.
    class Work {
    public:
        Work(App& app, Window* window);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;

    private:
        App& app_;
        Window* previous_window_;
    };

    bool turn();  // true when a task ran or a frame was drawn
    void dispatch(const struct NativeEvent& event);
    void close_removed_windows();
    void notify(EntityBase* entity);
    Window* current_window() const { return current_window_; }

    std::unique_ptr<Backend> backend_;
    std::unique_ptr<TextEngine> text_;
    std::unique_ptr<Executor> executor_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::uint64_t next_window_id_ = 1;
    AssetSource assets_;
    std::vector<std::function<void(Context&)>> window_closed_;
    bool quit_ = false;
    int work_depth_ = 0;
    bool closing_windows_ = false;
    Window* current_window_ = nullptr;
    struct Svg;
    std::unique_ptr<Svg> svg_;
};

}  // namespace tolvan::ui
