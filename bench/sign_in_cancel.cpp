// How soon a cancel from the Microsoft Login window ends the device-code poll, with the real
// 250 ms sleeps. The flag is set at a random moment of the wait; each run's time is from setting
// the flag to the poll's return, and the counters give the distribution over all runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <future>
#include <random>
#include <thread>

#include "services/sign_in.hpp"

using namespace tolvan;

namespace {

void CancelNoticed(benchmark::State& state) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay_us(0, 499'999);  // two whole steps of the wait
    const services::DeviceCode code{"ABCD-EFGH", "device", "https://www.microsoft.com/link", 3600, 7200};
    std::vector<double> noticed_ms;

    for (auto _ : state) {
        services::CancelFlag cancel{0};
        auto poll = std::async(std::launch::async, [&] { return services::poll_device_token(code, cancel); });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        const auto set = std::chrono::steady_clock::now();
        cancel = 1;
        const bool cancelled = !poll.get().has_value();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - set;
        if (!cancelled) state.SkipWithError("the poll ended without being cancelled");
        state.SetIterationTime(took.count());
        noticed_ms.push_back(took.count() * 1000);
    }

    std::ranges::sort(noticed_ms);
    const auto at = [&](double q) { return noticed_ms[static_cast<std::size_t>(q * (noticed_ms.size() - 1))]; };
    state.counters["min_ms"] = noticed_ms.front();
    state.counters["p50_ms"] = at(0.5);
    state.counters["p90_ms"] = at(0.9);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = noticed_ms.back();
    state.counters["over_250ms"] =
        static_cast<double>(std::ranges::count_if(noticed_ms, [](double ms) { return ms > 250.0; }));
    state.counters["over_251ms"] =
        static_cast<double>(std::ranges::count_if(noticed_ms, [](double ms) { return ms > 251.0; }));
}

}  // namespace

BENCHMARK(CancelNoticed)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
