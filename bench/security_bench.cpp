// The security scan end to end against tiny stand-in tools in a throw-away
// HOME, and each of its checks alone: the two that start children (the
// socket listing and the tool's skill list) against the four that only read
// files and the interface list. Their times against BM_SecurityScan give the
// share spent in child processes.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/logger.h"
#include "bench_home.h"
#include "commands/diagnostics/security.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace d = ravlin::diagnostics;

// HOME (and the manager's settings) in a temporary folder; netstat, ss and
// ravlin as shell scripts first on the search path.
struct ScanHome : ravlin::bench::BenchHome {
    ScanHome() {
        tool("netstat", "echo 'tcp 0 0 127.0.0.1:18789 0.0.0.0:* LISTEN 42/node'\n");
        tool("ss", "exit 1\n");
        tool("ravlin",
             "case \"$1 $2\" in 'skills list') echo '[{\"name\":\"weather\"},{\"name\":\"shell-runner\","
             "\"description\":\"Runs commands\"}]';; *) echo 1.2.3;; esac\n");
        write(".ravlin/ravlin.json", R"({"gateway":{"host":"127.0.0.1"}})");
        write(".ravlin/env", "export RAVLIN_GATEWAY_TOKEN=\"rvm-1-2\"\n");
        ::chmod((ravlin_dir() + "/env").c_str(), 0644);
    }
};

void BM_SecurityScan(benchmark::State& state) {
    ScanHome home;
    for (auto _ : state) benchmark::DoNotOptimize(d::run_security_scan());
}
BENCHMARK(BM_SecurityScan)->Unit(benchmark::kMillisecond);

// Child processes: bash + netstat + grep, and the tool.
void BM_CheckPortBinding(benchmark::State& state) {
    ScanHome home;
    for (auto _ : state) benchmark::DoNotOptimize(d::check_port_binding(d::kScanChildLimit));
}
BENCHMARK(BM_CheckPortBinding)->Unit(benchmark::kMillisecond);

void BM_CheckSkills(benchmark::State& state) {
    ScanHome home;
    for (auto _ : state) benchmark::DoNotOptimize(d::check_skills(d::kScanChildLimit));
}
BENCHMARK(BM_CheckSkills)->Unit(benchmark::kMillisecond);

// In process.
void BM_CheckPublicAddress(benchmark::State& state) {
    ScanHome home;
    for (auto _ : state) benchmark::DoNotOptimize(d::check_public_address(d::machine_ipv4_addresses));
}
BENCHMARK(BM_CheckPublicAddress)->Unit(benchmark::kMicrosecond);

void BM_CheckFiles(benchmark::State& state) {
    ScanHome home;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d::check_gateway_token());
        benchmark::DoNotOptimize(d::check_env_file_mode());
        benchmark::DoNotOptimize(d::check_file_access());
    }
}
BENCHMARK(BM_CheckFiles)->Unit(benchmark::kMicrosecond);

void BM_FixEnvFileMode(benchmark::State& state) {
    ScanHome home;
    const std::vector<std::string> ids{"env_file_perms"};
    for (auto _ : state) benchmark::DoNotOptimize(d::fix_security_issues(ids));
}
BENCHMARK(BM_FixEnvFileMode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
