// The channel listing with a large env file: reading the test targets must
// grow with the file's size only once, not once per variable per line.
// BM_ChannelListing/<lines> (100,000 shows the growth is linear);
// ChannelListingRatio reports the 10,000-line listing's time over the
// 10-line one, both measured in the same run, in wall and thread CPU time
// (the latter is steadier on a busy machine).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/logger.h"
#include "bench_home.h"
#include "commands/config/channels.h"
#include "commands/config/paths.h"

namespace {

using namespace ravlin;

// `lines` lines, the channels' four targets last so every line is read.
void write_env(int lines) {
    std::filesystem::create_directories(config::get_config_dir());
    std::ofstream env(config::get_env_path());
    for (int i = 0; i < lines - 4; ++i) env << "export SOME_VARIABLE_" << i << "=\"value number " << i << "\"\n";
    env << "export RAVLIN_TELEGRAM_USERID=\"42\"\nexport RAVLIN_DISCORD_TESTCHANNELID=\"1\"\n"
           "export RAVLIN_SLACK_TESTCHANNELID=\"C1\"\nexport RAVLIN_FEISHU_TESTCHATID=\"oc_1\"\n";
    std::ofstream(config::get_config_path())
        << R"({"channels":{"telegram":{"enabled":true,"botToken":"t"},"feishu":{"appId":"a"}}})";
}

void list_once(benchmark::State& state) {
    auto r = config::get_channels_config();
    if (!r.ok()) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
}

void BM_ChannelListing(benchmark::State& state) {
    bench::BenchHome home;
    write_env(static_cast<int>(state.range(0)));
    for (auto _ : state) list_once(state);
}
BENCHMARK(BM_ChannelListing)->Arg(10)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Mean {
    double wall;
    double cpu;
};

// Mean time of `n` listings with an env file of `lines` lines.
Mean mean_seconds(benchmark::State& state, int lines, int n) {
    bench::BenchHome home;
    write_env(lines);
    list_once(state);  // warm the page cache
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_seconds();
    for (int i = 0; i < n; ++i) list_once(state);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n,
            (thread_cpu_seconds() - c0) / n};
}

void ChannelListingRatio(benchmark::State& state) {
    for (auto _ : state) {
        const Mean small = mean_seconds(state, 10, 2000);
        const Mean large = mean_seconds(state, 10000, 200);
        state.counters["us_10_lines"] = small.wall * 1e6;
        state.counters["us_10000_lines"] = large.wall * 1e6;
        state.counters["ratio"] = large.wall / small.wall;
        state.counters["cpu_ratio"] = large.cpu / small.cpu;
    }
}
BENCHMARK(ChannelListingRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
