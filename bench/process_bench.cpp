// get_logs in the order the gateway wrote them against the default byte
// order, over the four log files with stamped lines on both gateway streams
// (and stack-trace lines without a stamp). Written/N vs Bytes/N: the cost of
// merging by time stamps instead of sorting; both read the same tails.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/registry.h"
#include "bench_home.h"
#include "main/app_commands.h"

namespace {

using namespace ravlin;

struct Fixture {
    bench::BenchHome home{"warn"};
    Fixture() {
        const std::string dir = home.ravlin_dir();
        std::filesystem::create_directories(dir + "/logs");
        // 20 000 lines per file, a millisecond apart, the files interleaved in time.
        const char* files[] = {"/logs/gateway.log", "/logs/gateway.err.log", "/stderr.log", "/stdout.log"};
        for (int f = 0; f < 4; ++f) {
            std::ofstream out(dir + files[f]);
            for (int i = 0; i < 20000; ++i) {
                const int ms = i * 4 + f;
                char stamp[64];
                std::snprintf(stamp, sizeof stamp, "2025-01-10T09:%02d:%02d.%03dZ", ms / 60000 % 60, ms / 1000 % 60,
                              ms % 1000);
                out << stamp << " [gateway] request " << i << " handled by worker " << (i % 7) << "\n";
                if (i % 50 == 0) out << "    at handler (server.js:" << i << ")\n";
            }
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void Bytes(benchmark::State& state) {
    fixture();
    const Json args{{"lines", state.range(0)}};
    for (auto _ : state) benchmark::DoNotOptimize(app_registry().invoke("get_logs", args));
}

void Written(benchmark::State& state) {
    fixture();
    const Json args{{"lines", state.range(0)}, {"order", "written"}};
    for (auto _ : state) benchmark::DoNotOptimize(app_registry().invoke("get_logs", args));
}

BENCHMARK(Bytes)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(Written)->Arg(50)->Arg(1000)->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
