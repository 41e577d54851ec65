// The channel listing with a large env file: reading the test targets must
// grow with the file's size only once, not once per variable per line.
// BM_ChannelListing/<lines>; ChannelListingRatio reports the 10,000-line
// listing's time over the 10-line one, both measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/logger.h"
#include "commands/config/channels.h"
#include "commands/config/paths.h"

namespace {

using namespace ravlin;

struct TempHome {
    std::string path;
    TempHome() {
        std::string t = "/tmp/ravlin-bench-XXXXXX";
        path = mkdtemp(t.data());
        setenv("HOME", path.c_str(), 1);
        log::set_filter("error");  // the listing's info lines would be most of what is measured
    }
    ~TempHome() { std::filesystem::remove_all(path); }
};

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
    TempHome home;
    write_env(static_cast<int>(state.range(0)));
    for (auto _ : state) list_once(state);
}
BENCHMARK(BM_ChannelListing)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Mean time of `n` listings with an env file of `lines` lines.
double mean_seconds(benchmark::State& state, int lines, int n) {
    TempHome home;
    write_env(lines);
    list_once(state);  // warm the page cache
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) list_once(state);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / n;
}

void ChannelListingRatio(benchmark::State& state) {
    for (auto _ : state) {
        const double small = mean_seconds(state, 10, 2000);
        const double large = mean_seconds(state, 10000, 200);
        state.counters["us_10_lines"] = small * 1e6;
        state.counters["us_10000_lines"] = large * 1e6;
        state.counters["ratio"] = large / small;
    }
}
BENCHMARK(ChannelListingRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
