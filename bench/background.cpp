// The launcher window's background: the texture for one window size, and the display image
// made of it, as a window of that size asks for them.
//
//   taskset -c 0 build/test-release/bench/bench_background      one core
//   taskset -c 0,1 build/test-release/bench/bench_background    two cores

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "render/display.hpp"
#include "render/scene.hpp"

namespace {

using namespace tolvan;

template <class Make>
void timed(benchmark::State& state, Make make) {
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(make());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}

void BM_background_texture(benchmark::State& state) {
    const auto w = std::uint32_t(state.range(0)), h = std::uint32_t(state.range(1));
    timed(state, [&] { return render::background_texture(w, h); });
}

void BM_background_display_image(benchmark::State& state) {
    const auto w = std::uint32_t(state.range(0)), h = std::uint32_t(state.range(1));
    timed(state, [&] { return render::to_render_image(render::background_texture(w, h)); });
}

}  // namespace

BENCHMARK(BM_background_texture)
    ->ArgNames({"w", "h"})
    ->Args({882, 536})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_background_display_image)
    ->ArgNames({"w", "h"})
    ->Args({882, 536})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
