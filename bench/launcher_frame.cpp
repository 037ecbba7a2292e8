// One frame of the launcher window's skin preview at the window's opening size (882 x 536, Home
// tab with news, a name tag and the figure), as the frame loop makes it:
//
//   BM_FrameOnTheUiThread  what the UI thread does per frame: the tick (spin step, copy of the
//                          figure), the install of the rendered frame as a display image, and the
//                          window's rebuild, layout and paint
//   BM_FrameRender         the render on the background executor (up to six band threads)
//   BM_WholeFrame          both, one after the other, as one frame of the loop costs in all
//   BM_LogRedraw           one redraw of the Log tab (rebuild, layout, paint of the whole window):
//                          3000 rows of 2 KB (argument 0), or one line of 1 MB (argument 1)
//
//     build/test-release/bench/bench_launcher_frame [--benchmark_filter=...]
//
// Arguments: the scale factor x 10 (10: 882 x 536 device pixels, 20: twice that each way); for
// the frame on the UI thread also the window's logical width and height.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "launcher/kit.hpp"
#include "launcher/launcher_view.hpp"
#include "launcher/player_panel.hpp"
#include "peers/textures.hpp"
#include "peers/vendor.hpp"
#include "platform/png.hpp"
#include "render/nametag.hpp"
#include "render/skinview.hpp"
#include "support/temp_dir.hpp"
#include "ui/app.hpp"

using namespace tolvan;
using launcher::Launcher;

namespace {

struct Window {
    test::TempDir dir;
    test::ScopedEnv home{"TOLVAN_HOME", (dir / "data").string()};
    std::unique_ptr<ui::App> app = ui::App::create_headless();
    ui::View<Launcher> view;
    ui::Window* window = nullptr;

    explicit Window(float scale, const std::function<void(Launcher&)>& adjust = {}, ui::Size size = {882, 536}) {
        app->set_asset_source(launcher::asset_source());
        Launcher l;
        l.sign_in.state = launcher::SignInState::signed_in;
        l.account = services::SavedAccount{"Steve", std::string(32, 'a'), "t", "r", 0};
        l.play.kind = launcher::PlayButtonKind::play;
        l.play.label = "Play";
        l.play.status = "Tolvan 1.2 is ready";
        for (int p = 0; p < 4; ++p) {
            l.body.posts.push_back({"2026-12-05", "Tolvan 1.2 is out",
                               "The launcher now keeps your skin and cape in step with the game servers, and builds "
                               "start in half the time. See [the notes](https://tolvan.example/notes).\n\n"
                               "- Smoother water at long view distances\n- Fewer stalls while chunks load"});
        }
        l.preview.player_view =
            render::build_player_model({peers::face_coloured_skin(64, 64), peers::cape_image(), false});
        auto sheet = platform::decode_png(peers::font_sheet_png());
        l.preview.font_sheet = render::font_sheet_from_image(std::move(*sheet));
        l.preview.font_tried = true;
        l.spin.last_tick = l.spin.fast_until = l.frame_rate.since = ui::now();
        if (adjust) adjust(l);
        view = launcher::make_launcher_view(std::move(l));
        ui::WindowOptions options;
        options.size = size;
        auto handle = app->open_window(options, [&](ui::Window&, ui::Context&) { return ui::AnyView(view); });
        window = app->window(handle->id());
        window->set_scale_factor_override(scale);
        app->run_until_idle();
    }

    launcher::SkinRenderInput tick() {
        app->advance(std::chrono::milliseconds(16));
        auto t = window->handle().update(view.downgrade(), [](Launcher& l, ui::Window& w, ui::Context&) {
            return launcher::on_skin_view_tick(l, w);
        });
        return std::get<launcher::SkinRenderInput>(*t);
    }

    void install(platform::RgbaImage frame) {
        window->handle().update(view.downgrade(), [&](Launcher& l, ui::Window& w, ui::Context& cx) {
            launcher::on_skin_frame(l, w, cx, std::move(frame), std::make_shared<std::atomic<std::uint8_t>>(0));
        });
        app->run_until_idle();  // the window draws the frame
    }
};

float scale_of(const benchmark::State& state) { return float(state.range(0)) / 10; }

void BM_FrameOnTheUiThread(benchmark::State& state) {
    Window w(scale_of(state), {}, {float(state.range(1)), float(state.range(2))});
    const platform::RgbaImage frame = launcher::render_skin_call(w.tick());
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.tick());
        w.install(frame);
    }
}
BENCHMARK(BM_FrameOnTheUiThread)
    ->Args({10, 882, 536})
    ->Args({20, 882, 536})
    ->Args({20, 960, 540})
    ->Args({20, 1920, 1080})
    ->Unit(benchmark::kMillisecond);

void BM_FrameRender(benchmark::State& state) {
    Window w(scale_of(state));
    const launcher::SkinRenderInput input = w.tick();
    for (auto _ : state) benchmark::DoNotOptimize(launcher::render_skin_call(input));
}
BENCHMARK(BM_FrameRender)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeFrame(benchmark::State& state) {
    Window w(scale_of(state));
    for (auto _ : state) w.install(launcher::render_skin_call(w.tick()));
}
BENCHMARK(BM_WholeFrame)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LogRedraw(benchmark::State& state) {
    Window w(1, [&](Launcher& l) {
        l.body.tab = launcher::LauncherTab::log;
        if (state.range(0) == 0) {
            for (int i = 0; i < 3000; ++i) {
                std::string line = fmt::format("[12:00:00] [game] line {} ", i);
                while (line.size() < 2048) line += "chunk loaded at 1024 64 -2048; ";
                line.resize(2048);
                l.log.lines.push_back(std::move(line));
            }
        } else {
            std::string line = "[12:00:00] [game] ";
            while (line.size() < (1u << 20)) line += "a very long line without a break ";
            l.log.lines.push_back(std::move(line));
        }
    });
    // A rebuild, and a move of the pointer between two elements, which paints all of the window.
    bool left = false;
    for (auto _ : state) {
        w.window->refresh();
        w.window->pointer_moved({(left = !left) ? 40.0f : 140.0f, 20});
        w.app->run_until_idle();
    }
    double painted = 0;
    for (const ui::PixelRect& r : w.window->last_painted()) painted += double(r.width) * r.height;
    state.counters["painted_px"] = painted;
}
BENCHMARK(BM_LogRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
