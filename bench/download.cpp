// A release download from the fake release server on loopback, against curl fetching the same file
// from the same server in the same run. The file is made while it is sent, so neither the server nor
// this program holds it; the peak resident size printed at the end must not grow with it.
//
//   TOLVAN_BENCH_MIB=256 bench_download [benchmark flags]

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

#include "peers/release_server.hpp"
#include "platform/process.hpp"
#include "services/download.hpp"
#include "support/temp_dir.hpp"

using namespace tolvan;

namespace {

std::uint64_t file_size() {
    const char* mib = std::getenv("TOLVAN_BENCH_MIB");
    return (mib ? std::strtoull(mib, nullptr, 10) : 256) << 20;
}

struct Setup {
    peers::ReleaseServer server;
    peers::ReleaseClient client{server};
    services::ReleaseEntry entry;

    Setup() {
        const auto published = server.publish_generated("0.2.0", "game/0.2.0/tolvan.exe", file_size());
        entry = {published.version, published.file, published.sha256, {}, *published.size, 0};
    }
};

Setup& setup() {
    static Setup* s = new Setup();
    return *s;
}

void download_release_file(benchmark::State& state) {
    Setup& s = setup();
    const auto target = s.client / "versions/0.2.0/tolvan.exe";
    services::DownloadProgress progress;
    for (auto _ : state) {
        auto downloaded = services::download_release_file(s.entry, target, progress);
        if (!downloaded) state.SkipWithError(downloaded.error().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.entry.size));
}

// curl fetching the same file, to disk and to nowhere (the second shows what the peer can give).
void curl_to(benchmark::State& state, const std::string& out) {
    Setup& s = setup();
    const std::string url = s.server.base_url() + "/" + s.entry.file;
    for (auto _ : state) {
        auto child = platform::spawn("curl", {"-s", "-o", out, url});
        if (!child || child->wait() != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.entry.size));
}

void curl_to_file(benchmark::State& state) { curl_to(state, (setup().client / "curl.out").string()); }
void curl_to_null(benchmark::State& state) { curl_to(state, "/dev/null"); }

// The fastest run of each: on a shared machine the slower runs measure the neighbours.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

BENCHMARK(download_release_file)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(curl_to_file)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(curl_to_null)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    setup();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "file %llu MiB, peak resident %ld KiB\n",
                 static_cast<unsigned long long>(file_size() >> 20), usage.ru_maxrss);
    return 0;
}
