#pragma once
// A headless window showing whatever element tree a test builds, rebuilt on every refresh.

#include <functional>
#include <memory>

#include "ui/app.hpp"

namespace tolvan::test {

struct Scene {
    std::function<ui::Element(ui::Window&)> build;
};

inline ui::View<Scene> scene_view(std::function<ui::Element(ui::Window&)> build) {
    return ui::make_view(Scene{std::move(build)}, [](Scene& s, ui::Window& w) { return s.build(w); });
}

// Opens a window of `size` showing `build`'s tree and draws its first frame.
inline ui::Window& show(ui::App& app, ui::Size size, std::function<ui::Element(ui::Window&)> build,
                        ui::WindowOptions options = {}) {
    options.size = size;
    auto handle = app.open_window(options, [&](ui::Window&, ui::Context&) { return ui::AnyView(scene_view(build)); });
    app.run_until_idle();
    return *app.window(handle->id());
}

inline ui::Window& show(ui::App& app, ui::Size size, std::function<ui::Element()> build) {
    return show(app, size, [build = std::move(build)](ui::Window&) { return build(); });
}

}  // namespace tolvan::test
