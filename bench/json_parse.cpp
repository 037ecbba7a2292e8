// The launcher's JSON reader on the largest documents it accepts from outside: the vendor's
// documents (read whole up to 32 MiB), a signed release document (up to 1 MiB), and an asset index
// of the real index's shape grown to 160,000 objects. The flat documents are one object with as
// many members as fit, the worst case for a reader that keeps members in order. The plain
// unordered reader of the same library runs beside it for scale.
//
//   build/test-release/bench/bench_json_parse

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/json.hpp"

using namespace tolvan;

namespace {

// {"k0":0,"k1":1,...} up to `bytes`.
std::string flat_object(std::size_t bytes) {
    std::string out = "{";
    for (std::size_t i = 0; out.size() + 24 < bytes; ++i) {
        if (i) out += ',';
        out += fmt::format("\"k{}\":{}", i, i % 1000);
    }
    out += '}';
    return out;
}

// {"objects":{"minecraft/sounds/...":{"hash":"...","size":...},...}}
std::string asset_index(std::size_t members) {
    std::string out = "{\"objects\":{";
    for (std::size_t i = 0; i < members; ++i) {
        if (i) out += ',';
        out += fmt::format("\"minecraft/sounds/mob/creature{}/step{}.ogg\":{{\"hash\":\"{:040x}\",\"size\":{}}}", i / 7,
                           i % 7, i * 2654435761u, 300 + i % 250'000);
    }
    out += "}}";
    return out;
}

void parse_ours(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto value = platform::parse_json(text);
        if (!value) state.SkipWithError(value.error().c_str());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
    state.counters["MiB"] = static_cast<double>(text.size()) / 1048576.0;
}

void parse_unordered(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}

}  // namespace

int main(int argc, char** argv) {
    static const std::string signed_manifest = flat_object(1u << 20);
    static const std::string vendor_2 = flat_object(2u << 20);
    static const std::string vendor_4 = flat_object(4u << 20);
    static const std::string index = asset_index(160'000);
    for (const auto& [name, text] : {std::pair{"flat_1MiB", &signed_manifest}, std::pair{"flat_2MiB", &vendor_2},
                                     std::pair{"flat_4MiB", &vendor_4}, std::pair{"asset_index_160000", &index}}) {
        benchmark::RegisterBenchmark(fmt::format("parse_json/{}", name).c_str(), parse_ours, *text)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark(fmt::format("unordered/{}", name).c_str(), parse_unordered, *text)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
