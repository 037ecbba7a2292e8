// Frame time of the skin preview, and proof that the spin step allocates nothing.
//
//   build/test-release/bench/bench_render_skin                 all the processors it may use
//   taskset -c 0,1 build/test-release/bench/bench_render_skin  two cores
//   taskset -c 0 build/test-release/bench/bench_render_skin    one core
//
// The band count follows the processors the process may run on, so taskset changes it too.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "peers/textures.hpp"
#include "platform/os.hpp"
#include "render/skinview.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Every allocation of the program is counted, so a benchmark can show that its loop makes none.
// GCC takes the free() inside these replacements for a mismatch once they are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tolvan;

// With `overlays`, every overlay texel is opaque too, so no face is passed over as blank: the
// most work a 64-pixel skin can ask for.
render::PlayerView skin_with_cape(bool overlays = false) {
    platform::RgbaImage skin = overlays ? peers::patterned_image(64, 64) : peers::face_coloured_skin(64, 64);
    return render::build_player_model({std::move(skin), peers::cape_image(), false});
}

void BM_render_skin(benchmark::State& state) {
    auto view = skin_with_cape(state.range(2) != 0);
    const auto width = std::uint32_t(state.range(0)), height = std::uint32_t(state.range(1));
    std::vector<double> frame_ms;
    for (auto _ : state) {
        // A slow spin, so the frames show every side of the model as the launcher's would.
        render::step_view_rotation(view, 1.0f / 60, 3, true);
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(render::render_skin(view, width, height));
        frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(frame_ms.begin(), frame_ms.begin() + frame_ms.size() / 2, frame_ms.end());
    const double median = frame_ms[frame_ms.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["fps"] = 1000.0 / median;
    const std::uint32_t rows = render::rows_per_band(height * 2, platform::processor_count());
    state.counters["bands"] = double((height * 2 + rows - 1) / rows);
}
BENCHMARK(BM_render_skin)
    ->ArgNames({"w", "h", "overlays"})
    ->Args({240, 290, 0})
    ->Args({480, 580, 0})
    ->Args({240, 290, 1})
    ->Args({480, 580, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);

// What handing a frame's bands to the workers and waiting for them costs, with nothing to draw.
void BM_band_workers_round(benchmark::State& state) {
    render::BandWorkers workers;
    const unsigned helpers = workers.reserve(unsigned(state.range(0)));
    const std::function<void(unsigned)> part = [](unsigned index) { benchmark::DoNotOptimize(index); };
    for (auto _ : state) workers.run(helpers, part);
    state.counters["helpers"] = helpers;
}
BENCHMARK(BM_band_workers_round)->Arg(1)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_step_view_rotation(benchmark::State& state) {
    auto view = skin_with_cape();
    std::size_t made = 0;
    bool dragging = false;
    for (auto _ : state) {
        const std::size_t before = allocations.load(std::memory_order_relaxed);
        // A quarter second, the most the launcher passes: up to 31 whole steps.
        render::step_view_rotation(view, 0.25f, 7.5f, dragging);
        made += allocations.load(std::memory_order_relaxed) - before;
        dragging = !dragging;
        benchmark::DoNotOptimize(view.rotation);
    }
    state.counters["allocations"] = double(made);
    if (made != 0) state.SkipWithError("step_view_rotation allocated");
}
BENCHMARK(BM_step_view_rotation);

}  // namespace

BENCHMARK_MAIN();
