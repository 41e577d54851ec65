// Cost of the read-only installer and diagnostics commands against tiny
// stand-in programs in a throw-away HOME (the child processes dominate), and
// of the pure version rules.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/logger.h"
#include "bench_home.h"
#include "commands/diagnostics/system_info.h"
#include "commands/installer/installer.h"
#include "commands/installer/versions.h"

namespace {

namespace fs = std::filesystem;

// HOME with `node` and `ravlin` stand-ins in the nvm default folder.
struct InstallerHome : ravlin::bench::BenchHome {
    InstallerHome() {
        tool("node", "echo v22.12.0\n");
        tool("ravlin", "case \"$1\" in --version) echo 1.2.3;; doctor) echo ok;; esac\n");
        write(".ravlin/ravlin.json", "{}");
    }
};

void BM_CheckEnvironment(benchmark::State& state) {
    InstallerHome home;
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::installer::check_environment());
}
BENCHMARK(BM_CheckEnvironment)->Unit(benchmark::kMillisecond);

void BM_RunDoctor(benchmark::State& state) {
    InstallerHome home;
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::diagnostics::run_doctor());
}
BENCHMARK(BM_RunDoctor)->Unit(benchmark::kMillisecond);

void BM_GetSystemInfo(benchmark::State& state) {
    InstallerHome home;
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::diagnostics::get_system_info());
}
BENCHMARK(BM_GetSystemInfo)->Unit(benchmark::kMillisecond);

void BM_UpdateComparison(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::installer::update_available("2026.1.5-beta", "2026.1.6"));
}
BENCHMARK(BM_UpdateComparison);

}  // namespace

BENCHMARK_MAIN();
