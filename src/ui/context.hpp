#pragma once
// What an update, a render, a listener or a window update gets to work with.

namespace tolvan::ui {

class App;
class Window;
class EntityBase;
class Task;

class Context {
public:
    Context(App& app, Window* window, EntityBase* entity) : app_(&app), window_(window), entity_(entity) {}

    App& app() const { return *app_; }
    // The window of the render, the listener or the window update this runs in, if any.
    Window* window() const { return window_; }

    // Inside a view's update: redraw every window that shows the view. Elsewhere (a render, a
    // listener outside any view) it does nothing.
    void notify() const;

    // Shortcuts to the application.
    void spawn(Task task) const;
    void quit() const;

private:
    App* app_;
    Window* window_;
    EntityBase* entity_;
};

}  // namespace tolvan::ui
