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
#include "commands/diagnostics/system_info.h"
#include "commands/installer/installer.h"
#include "commands/installer/versions.h"

namespace {

namespace fs = std::filesystem;

// HOME with `node` and `ravlin` stand-ins in the nvm default folder.
struct BenchHome {
    std::string path;
    std::string old_home;
    BenchHome() {
        char tmpl[] = "/tmp/ravlin-bench-XXXXXX";
        path = mkdtemp(tmpl);
        const std::string bin = path + "/.nvm/versions/node/v22.12.0/bin";
        fs::create_directories(bin);
        fs::create_directories(path + "/.nvm/alias");
        std::ofstream(path + "/.nvm/alias/default") << "v22.12.0\n";
        tool(bin + "/node", "echo v22.12.0\n");
        tool(bin + "/ravlin", "case \"$1\" in --version) echo 1.2.3;; doctor) echo ok;; esac\n");
        fs::create_directories(path + "/.ravlin");
        std::ofstream(path + "/.ravlin/ravlin.json") << "{}";
        if (const char* h = std::getenv("HOME")) old_home = h;
        setenv("HOME", path.c_str(), 1);
        // The manager's own settings file too: never the real one.
        setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        ravlin::log::set_filter("error");
    }
    ~BenchHome() {
        setenv("HOME", old_home.c_str(), 1);
        fs::remove_all(path);
    }
    static void tool(const std::string& file, const std::string& body) {
        std::ofstream(file) << "#!/bin/sh\n" << body;
        ::chmod(file.c_str(), 0755);
    }
};

void BM_CheckEnvironment(benchmark::State& state) {
    BenchHome home;
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::installer::check_environment());
}
BENCHMARK(BM_CheckEnvironment)->Unit(benchmark::kMillisecond);

void BM_RunDoctor(benchmark::State& state) {
    BenchHome home;
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::diagnostics::run_doctor());
}
BENCHMARK(BM_RunDoctor)->Unit(benchmark::kMillisecond);

void BM_GetSystemInfo(benchmark::State& state) {
    BenchHome home;
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::diagnostics::get_system_info());
}
BENCHMARK(BM_GetSystemInfo)->Unit(benchmark::kMillisecond);

void BM_UpdateComparison(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ravlin::installer::update_available("2026.1.5-beta", "2026.1.6"));
}
BENCHMARK(BM_UpdateComparison);

}  // namespace

BENCHMARK_MAIN();
