// The game-files build against the fake vendor, next to curl fetching the same URLs.
//
// The vendor runs in a process of its own (this program with --serve), serving an asset index of
// 1,244 objects of about 114 MB over HTTPS and keeping its connections open, as real servers do.
// Each cold build runs in a fresh process (this program with --build) so that its peak memory is
// its own; curl gets the same URLs with --parallel --parallel-max 8 and reuses its connections as
// well. The warm build finds everything in place. A second vendor stands in for one far away: every
// new connection waits 60 ms before its handshake (two round trips of 30 ms) and every answer 30 ms.
//
//   build/test-release/bench/bench_game_files [--benchmark_repetitions=N]
//   bench/game_files.sh adds the flushes and connections of one cold and one warm build.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "peers/vendor.hpp"
#include "platform/os.hpp"
#include "platform/process.hpp"
#include "services/game_files.hpp"
#include "support/temp_dir.hpp"
#include "test_settings.hpp"

using namespace tolvan;
namespace fs = std::filesystem;

namespace {

constexpr int object_count = 1244;
constexpr std::uint64_t total_target = 110'000'000;

// Sizes like the real index's: mostly sounds and textures from a few hundred bytes to a few
// hundred KB, and a score of music tracks of 2 to 4 MiB.
std::vector<std::size_t> object_sizes() {
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        state ^= state >> 12, state ^= state << 25, state ^= state >> 27;
        return (state * 0x2545f4914f6cdd1dull) >> 11;
    };
    auto unit = [&] { return static_cast<double>(next()) / static_cast<double>(1ull << 53); };
    std::vector<std::size_t> sizes;
    std::uint64_t total = 0;
    for (int i = 0; i < object_count; ++i) {
        const bool music = i % 62 == 61;
        const double size = music ? (2 + 2 * unit()) * 1048576 : 300 * std::pow(250'000.0 / 300, unit());
        sizes.push_back(static_cast<std::size_t>(size));
        total += sizes.back();
    }
    if (total < total_target) sizes[object_count - 2] += total_target - total;
    return sizes;
}

std::string object_bytes(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        x ^= x >> 12, x ^= x << 25, x ^= x >> 27;
        const std::uint64_t v = x * 0x2545f4914f6cdd1dull;
        std::memcpy(out.data() + i, &v, 8);
    }
    for (; i < size; ++i) out[i] = static_cast<char>(i * 131 + seed);
    return out;
}

// --serve FOLDER [CONNECT_MS ANSWER_MS]: the vendor, until the parent ends it, at that distance.
// Writes the curl configuration for every URL the build fetches into FOLDER, then "ready PORT" on
// standard output.
int serve(const fs::path& folder, std::chrono::milliseconds connect, std::chrono::milliseconds answer) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    peers::VendorPeer vendor;
    vendor.set_distance(connect, answer);
    const auto sizes = object_sizes();
    std::vector<std::string> paths = {peers::VendorPeer::manifest_path, peers::VendorPeer::version_path,
                                      peers::VendorPeer::jar_path, peers::VendorPeer::index_path};
    for (int i = 0; i < object_count; ++i) {
        const std::string hash = vendor.add_object(fmt::format("minecraft/sounds/object-{}.ogg", i),
                                                   object_bytes(sizes[static_cast<std::size_t>(i)], i + 1));
        paths.push_back(peers::VendorPeer::object_path(hash));
    }
    fs::create_directories(folder);
    std::ofstream config(folder / "curl.cfg");
    for (const auto& path : paths)
        config << fmt::format("url = \"{}\"\noutput = \"{}\"\n", vendor.url(path), "files" + path);
    config.close();
    std::printf("ready %d\n", vendor.port());
    std::fflush(stdout);
    for (;;) ::pause();
}

// --build PORT: one build into TOLVAN_HOME; the exit status says whether it succeeded.
int build_once(const std::string& port) {
    test_settings::set("metadata_host", "127.0.0.1:" + port);
    test_settings::set("asset_base", "https://127.0.0.1:" + port + "/objects");
    services::BuildStatus status;
    auto built = services::build_game_files(status);
    if (!built) std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return built ? 0 : 1;
}

struct Run {
    double seconds = 0;
    double cpu_seconds = 0;  // the child's own, user and system
    long peak_kib = 0;
    int exit_code = -1;
};

double cpu_seconds(const rusage& usage) {
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system seconds a running process has used so far.
double process_cpu_seconds(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Run run_child(const std::string& program, const std::vector<std::string>& args, const platform::SpawnOptions& options) {
    const auto start = std::chrono::steady_clock::now();
    auto child = platform::spawn(program, {args.begin(), args.end()}, options);
    if (!child) throw std::runtime_error(child.error());
    int status = 0;
    rusage usage{};
    ::wait4(child->pid(), &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.cpu_seconds = cpu_seconds(usage);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// One vendor process and what runs against it.
struct Vendor {
    fs::path folder;
    int pid = -1;
    std::string port;

    void start(const std::string& self, const fs::path& where, std::chrono::milliseconds connect,
               std::chrono::milliseconds answer) {
        folder = where;
        platform::SpawnOptions options;
        options.pipe_output = true;
        options.null_input = true;
        auto child = platform::spawn(self, {"--serve", folder.string(), std::to_string(connect.count()),
                                            std::to_string(answer.count())}, options);
        if (!child) throw std::runtime_error(child.error());
        pid = child->pid();
        platform::PipeReader out(child->take_output_fd());
        std::string line;
        char buffer[64];
        while (line.find('\n') == std::string::npos) {
            auto n = out.read(buffer);
            if (!n || *n == 0) throw std::runtime_error("the vendor peer did not start");
            line.append(buffer, *n);
        }
        port = line.substr(line.find(' ') + 1, line.find('\n') - line.find(' ') - 1);
    }

    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Bench {
    test::TempDir dir;
    std::string self;
    Vendor near, far;
    std::map<std::string, std::vector<double>> seconds;
    long peak_kib = 0;
    std::uint64_t bytes = 0;

    fs::path home() const { return dir / "home"; }

    void start_peers() {
        near.start(self, dir / "near", std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        far.start(self, dir / "far", std::chrono::milliseconds(60), std::chrono::milliseconds(30));
        for (const auto size : object_sizes()) bytes += size;
    }

    Run cold_build(const Vendor& vendor) {
        fs::remove_all(home());
        platform::SpawnOptions options;
        options.env = {{"TOLVAN_HOME", home().string()}};
        options.null_input = true;
        Run run = run_child(self, {"--build", vendor.port}, options);
        if (run.exit_code != 0) throw std::runtime_error("the cold build failed");
        peak_kib = std::max(peak_kib, run.peak_kib);
        return run;
    }

    Run curl(const Vendor& vendor) {
        const fs::path out = dir / "curl";
        fs::remove_all(out);
        fs::create_directories(out);
        const std::vector<std::string> args = {"--silent", "--no-progress-meter", "--show-error", "--fail",
                                               "--create-dirs", "--parallel",
                                               "--parallel-max", "8", "--cacert", std::string(test_settings::ca_file),
                                               "--config", (vendor.folder / "curl.cfg").string()};
        platform::SpawnOptions options;
        options.working_dir = out;
        options.null_input = true;
        options.env = {{"no_proxy", "127.0.0.1,localhost"}};
        Run run = run_child("curl", args, options);
        if (run.exit_code != 0) throw std::runtime_error("curl failed");
        return run;
    }
};

Bench* bench = nullptr;

// Runs one child while it watches how busy the vendor was meanwhile.
void record(benchmark::State& state, const std::string& name, const Vendor& vendor, const std::function<Run()>& child) {
    const double peer_before = process_cpu_seconds(vendor.pid);
    const Run run = child();
    const double peer_cpu = process_cpu_seconds(vendor.pid) - peer_before;
    state.SetIterationTime(run.seconds);
    bench->seconds[name].push_back(run.seconds);
    state.counters["client_cores"] = benchmark::Counter(run.cpu_seconds / run.seconds, benchmark::Counter::kAvgIterations);
    state.counters["peer_cores"] = benchmark::Counter(peer_cpu / run.seconds, benchmark::Counter::kAvgIterations);
}

void cold_build(benchmark::State& state, const Vendor* vendor, const char* name) {
    for (auto _ : state) record(state, name, *vendor, [&] { return bench->cold_build(*vendor); });
    state.counters["peak_MiB"] = static_cast<double>(bench->peak_kib) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(bench->bytes * state.iterations()));
}

void curl_parallel(benchmark::State& state, const Vendor* vendor, const char* name) {
    for (auto _ : state) record(state, name, *vendor, [&] { return bench->curl(*vendor); });
    state.SetBytesProcessed(static_cast<std::int64_t>(bench->bytes * state.iterations()));
}

// In this process: everything is in place, so only the two documents are fetched and every file
// is looked at. The first iteration also pays for parsing the system's trust store.
void warm_build(benchmark::State& state) {
    if (!services::game_files_built()) bench->cold_build(bench->near);
    test_settings::set("metadata_host", "127.0.0.1:" + bench->near.port);
    test_settings::set("asset_base", "https://127.0.0.1:" + bench->near.port + "/objects");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        services::BuildStatus status;
        if (!services::build_game_files(status)) state.SkipWithError("the warm build failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        bench->seconds["warm build"].push_back(seconds);
    }
}

// A fresh process each time, as after the launcher's start: process start and the trust store
// included.
void warm_build_new_process(benchmark::State& state) {
    if (!services::game_files_built()) bench->cold_build(bench->near);
    platform::SpawnOptions options;
    options.env = {{"TOLVAN_HOME", bench->home().string()}};
    options.null_input = true;
    for (auto _ : state)
        record(state, "warm build, new process", bench->near,
               [&] { return run_child(bench->self, {"--build", bench->near.port}, options); });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string_view(argv[1]) == "--serve")
        return serve(argv[2], std::chrono::milliseconds(std::stol(argv[3])), std::chrono::milliseconds(std::stol(argv[4])));
    if (argc == 3 && std::string_view(argv[1]) == "--build") return build_once(argv[2]);

    Bench state;
    bench = &state;
    state.self = platform::executable_path().value().string();
    state.start_peers();
    test::ScopedEnv home("TOLVAN_HOME", state.home().string());

    auto add = [](const char* name, auto fn, int iterations, auto... args) {
        benchmark::RegisterBenchmark(name, fn, args...)->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
    };
    add("cold_build", cold_build, 5, &state.near, "cold build");
    add("curl_parallel_8", curl_parallel, 5, &state.near, "curl");
    add("cold_build_far", cold_build, 3, &state.far, "cold build, far");
    add("curl_parallel_8_far", curl_parallel, 3, &state.far, "curl, far");
    add("warm_build", warm_build, 30);
    add("warm_build_new_process", warm_build_new_process, 10);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    state.near.stop();
    state.far.stop();

    std::printf("\n%d objects, %.1f MB\n", object_count, static_cast<double>(state.bytes) / 1e6);
    for (const auto& [name, values] : state.seconds)
        std::printf("%-26s median %8.1f ms over %zu runs\n", name.c_str(), median(values) * 1000, values.size());
    for (const auto& [build, curl] : {std::pair("cold build", "curl"), std::pair("cold build, far", "curl, far")})
        if (double b = median(state.seconds[build]), c = median(state.seconds[curl]); b > 0 && c > 0)
            std::printf("%s / %s: %.2f\n", build, curl, b / c);
    std::printf("cold build peak memory %.1f MiB\n", static_cast<double>(state.peak_kib) / 1024.0);
    return 0;
}
