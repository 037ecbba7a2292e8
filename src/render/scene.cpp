#include "render/scene.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "render/display.hpp"
#include "render/numeric.hpp"
#include "ui/task.hpp"
#include "ui/window.hpp"

namespace tolvan::render {
namespace {

constexpr std::uint32_t cells = 16;
constexpr std::uint32_t cell_pixels = 4;

struct Rgb {
    float r, g, b;
};

// The same 16 x 16 cell colours every time: a linear congruential sequence from a fixed seed.
std::array<Rgb, cells * cells> cell_colours() {
    std::array<Rgb, cells * cells> colours;
    std::uint32_t state = 0xD1470016u;
    for (Rgb& colour : colours) {
        state = state * 1664525u + 1013904223u;
        const float f = float(state >> 8) * (1.0f / 16777216.0f) * 0.16f + 0.92f;
        colour = {f * 124.0f, f * 117.0f, f * 105.0f};
    }
    return colours;
}

std::uint8_t dimmed(float channel) { return std::uint8_t(std::clamp(channel * 0.3f, 0.0f, 255.0f)); }

}  // namespace

platform::RgbaImage background_texture(std::uint32_t width, std::uint32_t height) {
    const auto colours = cell_colours();
    width = std::max<std::uint32_t>(1, width);
    height = std::max<std::uint32_t>(1, height);
    // The image has only 16 different rows, one per row of cells: each is made once, one 64-pixel
    // period and then copies of it, and every image row is a copy of one of them.
    const std::size_t row_bytes = std::size_t(width) * 4;
    constexpr std::size_t period_bytes = std::size_t(cells) * cell_pixels * 4;
    std::vector<std::uint8_t> rows(cells * row_bytes);
    for (std::uint32_t r = 0; r < cells; ++r) {
        std::uint8_t* row = rows.data() + r * row_bytes;
        for (std::uint32_t x = 0; x < std::min<std::uint32_t>(width, cells * cell_pixels); ++x) {
            const Rgb& c = colours[r * cells + x / cell_pixels];
            std::uint8_t* pixel = row + std::size_t(x) * 4;
            pixel[0] = dimmed(c.r);
            pixel[1] = dimmed(c.g);
            pixel[2] = dimmed(c.b);
            pixel[3] = 255;
        }
        // Doubling what is already there: a few long copies rather than many short ones.
        for (std::size_t done = period_bytes; done < row_bytes; done *= 2)
            std::memcpy(row + done, row, std::min(done, row_bytes - done));
    }
    platform::RgbaImage image;
    image.width = width;
    image.height = height;
    // Filled by copies alone, without clearing it first.
    image.pixels.reserve(row_bytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = rows.data() + (y / cell_pixels) % cells * row_bytes;
        image.pixels.insert(image.pixels.end(), row, row + row_bytes);
    }
    return image;
}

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

SizeKey size_key(float width, float height) { return {saturating_u32(width), saturating_u32(height)}; }

ui::ImageRef make_scene_image(SizeKey key) { return to_render_image(background_texture(key.first, key.second)); }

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

}  // namespace tolvan::render
