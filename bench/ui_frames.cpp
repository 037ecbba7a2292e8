// The launcher window's frame: rebuild, layout and paint of a tree shaped like the Home tab with
// news (882 x 536, about 300 elements and 200 text runs), at scale 1 and 2 (BM_HomeFrame paints
// only what changed, which is nothing; BM_HomeFramePaintedWhole all of it); and the memory of a
// window whose image is replaced frame after frame, as the skin preview does.
//
//     taskset -c 0 build/test-release/bench/bench_ui_frames

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <unistd.h>

#include "launcher/kit.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using namespace tolvan::launcher;

namespace {

constexpr float W = 882, H = 536;

const char* const words[] = {"The",     "launcher", "now",    "keeps", "your", "skin",    "and",      "cape",
                             "in",      "step",     "with",   "the",   "game", "servers", "faster",   "than",
                             "before,", "and",      "builds", "start", "in",   "half",    "the",      "time."};

struct Home {
    ui::ImageRef background;
    ui::ImageRef frame;
    ui::ScrollHandle notes;
};

ui::Element paragraph(int count, int offset) {
    auto row = ui::div().flex_row().flex_wrap().gap_x(3.5f);
    for (int i = 0; i < count; ++i) row.child(words[(offset + i) % std::size(words)]);
    return row;
}

ui::Element post(int n) {
    auto bullets = ui::div().flex_col().gap(5);
    for (int b = 0; b < 2; ++b) {
        bullets.child(ui::div().flex_row().padding_left(12).gap(5).child("•").child(paragraph(6, n + b)));
    }
    return ui::div()
        .flex_col()
        .gap(5)
        .child(ui::div()
                   .flex_row()
                   .items_center()
                   .gap(10)
                   .child(ui::text(fmt::format("Tolvan 1.{} is out", n)).font_size(17).font_weight(700))
                   .child(ui::text(fmt::format("{} Dec 2026", n + 1)).font_size(12).text_color(ui::rgb(0xC9BFB3))))
        .child(paragraph(14, n * 3))
        .child(paragraph(14, n * 5))
        .child(std::move(bullets));
}

ui::Element render_home(Home& h, ui::Window& window) {
    const ui::Size s = window.size();
    const float w = s.width, hgt = s.height;
    auto news = ui::div()
                    .id("notes")
                    .place(0, 0, w - 304, hgt - 97)
                    .overflow_y_scroll()
                    .track_scroll(h.notes)
                    .child([&] {
                        auto column = ui::div().width(w - 332).padding(14).gap(18).font_size(13);
                        for (int p = 0; p < 5; ++p) column.child(post(p));
                        return column;
                    }());
    auto player = ui::div()
                      .id("player")
                      .place(w - 304, 0, 290, hgt - 97)
                      .background(ui::rgb(0x181413))
                      .border_left(1)
                      .border_color(ui::rgb(0x2C2724))
                      .child(ui::div().place(0, 58.5f, 289, 24).flex_row().justify_center().child(
                          ui::div().height(24).padding_x(8).flex_row().items_center().background(ui::rgba(0, 64)).font_size(15).child(
                              "Steve")))
                      .child(ui::img(h.frame).place(24.5f, 90.5f, 240, 290));
    auto tab = [&](const char* label, float left, bool selected) {
        auto e = ui::div()
                     .id(label)
                     .place(left, selected ? 4 : 6, label[0] == 'H' ? 80 : 104, selected ? 30 : 28)
                     .border_top(1)
                     .border_left(1)
                     .border_right(1)
                     .border_color(ui::rgb(0x090807))
                     .flex_row()
                     .center()
                     .nowrap()
                     .child(label);
        if (selected) return std::move(e).background(ui::rgb(0x151211));
        return tab_hover(std::move(e).background(gradient_background(0x4B4440, 0x2C2724)).cursor(ui::Cursor::PointingHand));
    };
    const float m = std::floor((w - 8) / 3);
    auto root = ui::div()
                    .size_full()
                    .overflow_hidden()
                    .background(ui::rgb(0x1D1A18))
                    .font_family(FONT)
                    .font_size(12)
                    .text_color(ui::rgb(TEXT_COLOR))
                    .child(ui::img(h.background).place(0, 0, w, hgt))
                    .child(ui::div()
                               .place(0, 0, w, hgt - 59)
                               .child(ui::div()
                                          .place(6, 34, w - 12, hgt - 95)
                                          .border(1)
                                          .border_color(ui::rgb(0x090807))
                                          .background(ui::rgb(0x151211))
                                          .overflow_hidden()
                                          .child(ui::div().place(0, 0, w - 14, hgt - 97).child(std::move(news)).child(std::move(player))))
                               .child(tab("Home", 6, true))
                               .child(tab("Tolvan Log", 92, false)))
                    .child(ui::div()
                               .place(0, 0, w, hgt)
                               .child(ui::div().place(0, hgt - 59, w, 59).background(ui::rgba(0x151211, 240)).border_top(1).border_color(ui::rgb(0x3A332E)))
                               .child(push_button("play", "Play", m + 4, hgt - 55, m, 51, true, 13, true, ACCENT, ACCENT_HOVER))
                               .child(icon_button("discord", 4, hgt - 55, 51, 51, "icons/discord.svg"))
                               .child(ui::div()
                                          .absolute()
                                          .top(hgt - 55)
                                          .right(w - 3 * m - 4)
                                          .height(51)
                                          .flex_col()
                                          .items_center()
                                          .child(ui::div().height(14).line_height(14).nowrap().child("Welcome, Steve!"))
                                          .child(ui::div().height(14).line_height(14).nowrap().child("Tolvan 1.4 is ready to play"))
                                          .child(ui::div().size(89, 23).child(push_button("switch-user", "Switch User", 0, 0, 89, 23, true, 11, false, PLAIN, PLAIN_HOVER)))));
    return root;
}

platform::RgbaImage solid_image(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    platform::RgbaImage image(w, h);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = shade;
        image.pixels[i + 3] = 255;
    }
    return image;
}

struct Fixture {
    std::unique_ptr<ui::App> app = ui::App::create_headless();
    ui::View<Home> view;
    ui::Window* window = nullptr;

    explicit Fixture(float scale) {
        app->set_asset_source(asset_source());
        ui::WindowOptions options;
        options.size = {W, H};
        auto handle = app->open_window(options, [&](ui::Window&, ui::Context&) {
            Home home;
            home.background = ui::make_display_image(solid_image(882, 536, 36));
            home.frame = ui::make_display_image(solid_image(240, 290, 60));
            view = ui::make_view(std::move(home), render_home);
            return ui::AnyView(view);
        });
        window = app->window(handle->id());
        window->set_scale_factor_override(scale);
        app->run_until_idle();
    }
};

void count(const ui::Element& e, int& elements, int& texts) {
    ++elements;
    if (e.kind() == ui::Element::Kind::Text) ++texts;
    for (const ui::Element& c : e.children()) count(c, elements, texts);
}

void BM_HomeFrame(benchmark::State& state) {
    Fixture f(float(state.range(0)));
    for (auto _ : state) {
        f.window->refresh();
        f.app->run_until_idle();
    }
    int elements = 0, texts = 0;
    count(*f.window->tree(), elements, texts);
    state.counters["elements"] = elements;
    state.counters["text_runs"] = texts;
}
BENCHMARK(BM_HomeFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

double painted_pixels(const ui::Window& w) {
    double n = 0;
    for (const ui::PixelRect& r : w.last_painted()) n += double(r.width) * r.height;
    return n;
}

// A rebuilt frame that paints all of the window: the pointer moves between two buttons.
void BM_HomeFramePaintedWhole(benchmark::State& state) {
    Fixture f(float(state.range(0)));
    bool left = false;
    for (auto _ : state) {
        f.window->refresh();
        f.window->pointer_moved({(left = !left) ? 20.0f : 400.0f, H - 30});
        f.app->run_until_idle();
    }
    state.counters["painted_px"] = painted_pixels(*f.window);
}
BENCHMARK(BM_HomeFramePaintedWhole)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The skin preview's pattern: a new frame image every frame, the one it replaces released.
void BM_ReplacedImages(benchmark::State& state) {
    Fixture f(1);
    long after_warmup = 0, at_end = 0;
    for (auto _ : state) {
        for (int i = 0; i < 10000; ++i) {
            const std::uint64_t old = f.view.read().frame->id();
            f.view.update([&](Home& h, ui::Context& cx) {
                h.frame = ui::make_display_image(solid_image(240, 290, std::uint8_t(i)));
                cx.notify();
            });
            f.window->release_image(old);
            f.app->run_until_idle();
            if (i == 999) after_warmup = resident_kib();
        }
        at_end = resident_kib();
    }
    state.counters["rss_after_1000_kib"] = double(after_warmup);
    state.counters["rss_after_10000_kib"] = double(at_end);
    state.counters["growth_kib"] = double(at_end - after_warmup);
    state.counters["stored_images"] = double(f.window->stored_images());
}
BENCHMARK(BM_ReplacedImages)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
