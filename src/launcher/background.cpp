#include "launcher/background.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "render/display.hpp"
#include "render/numeric.hpp"
#include "render/scene.hpp"
#include "ui/task.hpp"
#include "ui/window.hpp"

namespace tolvan::launcher {
namespace {

using SizeKey = std::pair<std::uint32_t, std::uint32_t>;

struct SceneCache {
    std::map<SizeKey, ui::ImageRef> images;
    ui::ImageRef last;  // the image shown last, the stand-in while another is made
    bool making = false;
    std::optional<SizeKey> wanted;           // the newest size asked for that is not cached
    std::vector<ui::WindowHandle> waiting;  // the windows to draw again once it is
};

// One per thread, as the windows drawn on it are (in practice the UI thread's).
SceneCache& scene_cache() {
    thread_local SceneCache cache;
    return cache;
}

SizeKey size_key(float width, float height) { return {render::saturating_u32(width), render::saturating_u32(height)}; }

ui::ImageRef make_scene_image(SizeKey key) { return render::to_render_image(render::background_texture(key.first, key.second)); }

void keep(SceneCache& cache, SizeKey key, ui::ImageRef image) {
    // A window that is resized adds one entry per size it passes through; the cache starts
    // afresh rather than growing without end.
    constexpr std::size_t most_kept = 12;
    if (cache.images.size() > most_kept) cache.images.clear();
    cache.images.emplace(key, std::move(image));
}

ui::Element scene_element(SceneCache& cache, ui::ImageRef image, float width, float height) {
    cache.last = image;
    return ui::img(std::move(image)).absolute().left(0).top(0).size(width, height);
}

// Makes the newest wanted size on a background thread, one at a time, until none is left.
ui::Task make_wanted_scenes_task() {
    SceneCache& cache = scene_cache();
    // Also when the task is dropped with its application: a later one starts afresh.
    struct Done {
        SceneCache& cache;
        ~Done() {
            cache.making = false;
            cache.wanted.reset();
            cache.waiting.clear();
        }
    } done{cache};
    while (cache.wanted) {
        const SizeKey key = *std::exchange(cache.wanted, std::nullopt);
        if (cache.images.contains(key)) continue;
        // Made before the co_await: g++ 12 frees the captures of a lambda written inside one twice.
        auto make = [key] { return make_scene_image(key); };
        ui::ImageRef image = co_await ui::background(std::move(make));
        keep(cache, key, std::move(image));
        for (const ui::WindowHandle& window : std::exchange(cache.waiting, {}))
            window.update([](ui::Window& w, ui::Context&) { w.refresh(); });
    }
}

}  // namespace

ui::Element render_scene(float width, float height) {
    SceneCache& cache = scene_cache();
    const SizeKey key = size_key(width, height);
    auto it = cache.images.find(key);
    if (it == cache.images.end()) {
        keep(cache, key, make_scene_image(key));
        it = cache.images.find(key);
    }
    return scene_element(cache, it->second, width, height);
}

ui::Element render_scene(float width, float height, ui::Context& cx) {
    SceneCache& cache = scene_cache();
    const SizeKey key = size_key(width, height);
    if (auto it = cache.images.find(key); it != cache.images.end()) return scene_element(cache, it->second, width, height);
    // A new window's first frame shows its own background at once. A live resize asks for a new
    // size on every frame: making each on the UI thread would hold up every one of those frames.
    if (!cache.last || !cx.window() || cx.window()->frames_drawn() == 0) return render_scene(width, height);
    cache.wanted = key;
    if (std::find(cache.waiting.begin(), cache.waiting.end(), cx.window()->handle()) == cache.waiting.end())
        cache.waiting.push_back(cx.window()->handle());
    if (!cache.making) {
        cache.making = true;
        cx.spawn(make_wanted_scenes_task());
    }
    return scene_element(cache, cache.last, width, height);
}

}  // namespace tolvan::launcher
