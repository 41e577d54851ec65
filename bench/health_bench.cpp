// The gateway log view against references measured in the same run:
//   LastLines/1GiB vs LastLines/1MiB  get_gateway_log with a pattern, the last
//                                     10,000 lines of a 1 GiB log against a
//                                     1 MiB one (the end costs the same)
//   FullScan vs GrepE                 the whole 1 GiB log searched with a
//                                     pattern through get_gateway_log (its
//                                     cursor followed to the beginning) against
//                                     `grep -E` on the same files
// Ratios are printed at the end. Both logs are written into a temporary
// folder first (about 1 GiB on disk, removed at the end) and read once so the
// page cache holds them for every contender.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/registry.h"
#include "bench_home.h"
#include "main/app_commands.h"
#include "utils/shell/process.h"

namespace {

using namespace ravlin;

constexpr const char* kLastPattern = "request|error";
// About one line in 14,000 matches.
constexpr const char* kRarePattern = "timeout after [0-9]+ ms";

// Stamped lines in both files, a tenth of them errors, as a gateway writes them.
void write_logs(const std::string& dir, std::uint64_t bytes) {
    std::filesystem::create_directories(dir + "/.ravlin/logs");
    FILE* out = std::fopen((dir + "/.ravlin/logs/gateway.log").c_str(), "w");
    FILE* err = std::fopen((dir + "/.ravlin/logs/gateway.err.log").c_str(), "w");
    std::uint64_t written = 0;
    char line[160];
    for (std::uint64_t i = 0; written < bytes; ++i) {
        const std::uint64_t ms = i * 7;
        const int n = std::snprintf(
            line, sizeof line, "2025-01-%02llu %02llu:%02llu:%02llu.%03lluZ ",
            static_cast<unsigned long long>(1 + ms / 86400000 % 28), static_cast<unsigned long long>(ms / 3600000 % 24),
            static_cast<unsigned long long>(ms / 60000 % 60), static_cast<unsigned long long>(ms / 1000 % 60),
            static_cast<unsigned long long>(ms % 1000));
        int m;
        FILE* to = out;
        if (i % 14000 == 7) {
            m = std::snprintf(line + n, sizeof line - n, "[WARN] upstream timeout after %llu ms\n",
                              static_cast<unsigned long long>(i % 5000));
        } else if (i % 10 == 3) {
            m = std::snprintf(line + n, sizeof line - n, "[ERROR] provider error %llu: rate limited, retrying\n",
                              static_cast<unsigned long long>(i));
            to = err;
        } else {
            m = std::snprintf(line + n, sizeof line - n, "[INFO] request %llu handled by worker %llu in %llu ms\n",
                              static_cast<unsigned long long>(i), static_cast<unsigned long long>(i % 7),
                              static_cast<unsigned long long>(i % 97));
        }
        std::fwrite(line, 1, static_cast<std::size_t>(n + m), to);
        written += static_cast<std::uint64_t>(n + m);
    }
    std::fclose(out);
    std::fclose(err);
    // Into the page cache.
    (void)shell::run_process("cat", {dir + "/.ravlin/logs/gateway.log", dir + "/.ravlin/logs/gateway.err.log"},
                             {.env = std::nullopt, .timeout = std::nullopt});
}

struct Logs {
    bench::BenchHome home;
    std::string small = home.path() + "/small", large = home.path() + "/large";
    Logs() {
        write_logs(small, 1ull << 20);
        write_logs(large, 1ull << 30);
    }
};

std::unique_ptr<Logs> made;

Logs& logs() {
    if (!made) made = std::make_unique<Logs>();
    return *made;
}

void use(const std::string& dir) { setenv("HOME", dir.c_str(), 1); }

void LastLines(benchmark::State& state, bool large) {
    auto& l = logs();
    use(large ? l.large : l.small);
    const Json args{{"regex", kLastPattern}, {"limit", 10000}};
    for (auto _ : state) {
        auto r = app_registry().invoke("get_gateway_log", args);
        if (!r.ok() || r.value()["lines"].size() != 10000) state.SkipWithError("not 10,000 lines");
        benchmark::DoNotOptimize(r);
    }
}

double cpu_ms(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// CPU time per iteration (of this process, or of its children): on a busy
// machine the wall clock also counts the wait for a core.
void count_cpu(benchmark::State& state, double ms) {
    state.counters["cpu_ms"] = benchmark::Counter(ms, benchmark::Counter::kAvgIterations);
}

void FullScan(benchmark::State& state) {
    use(logs().large);
    std::size_t found = 0;
    const double cpu0 = cpu_ms(RUSAGE_SELF);
    for (auto _ : state) {
        Json args{{"regex", kRarePattern}, {"limit", 10000}};
        found = 0;
        for (;;) {
            auto r = app_registry().invoke("get_gateway_log", args);
            if (!r.ok()) {
                state.SkipWithError(r.error().c_str());
                break;
            }
            found += r.value()["lines"].size();
            if (r.value()["before"].is_null()) break;
            args["before"] = r.value()["before"];
        }
    }
    count_cpu(state, cpu_ms(RUSAGE_SELF) - cpu0);
    state.counters["lines"] = static_cast<double>(found);
}

void GrepE(benchmark::State& state) {
    const std::string dir = logs().large + "/.ravlin/logs/";
    std::size_t found = 0;
    const double cpu0 = cpu_ms(RUSAGE_CHILDREN);
    for (auto _ : state) {
        auto r = shell::run_process("grep", {"-E", kRarePattern, dir + "gateway.log", dir + "gateway.err.log"});
        if (!r) state.SkipWithError("grep did not run");
        found = r ? static_cast<std::size_t>(std::count(r->out.begin(), r->out.end(), '\n')) : 0;
    }
    count_cpu(state, cpu_ms(RUSAGE_CHILDREN) - cpu0);
    state.counters["lines"] = static_cast<double>(found);
}

BENCHMARK_CAPTURE(LastLines, 1MiB, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5);
BENCHMARK_CAPTURE(LastLines, 1GiB, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1)->Repetitions(5);
BENCHMARK(GrepE)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);
BENCHMARK(FullScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5)->Repetitions(3);

// Keeps every run's time per iteration, wall and CPU, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
            const std::string name = r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            times_[name].push_back(r.GetAdjustedRealTime());
            // The children's CPU where they do the work, else this process's.
            const auto c = r.counters.find("cpu_ms");
            times_[name + " cpu"].push_back(c != r.counters.end() ? c->second.value : r.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) const {
        auto it = times_.find(name);
        if (it == times_.end() || it->second.empty()) return 0;
        auto v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

private:
    std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto ratio = [&](const char* what, const char* a, const char* b, double target) {
        const double x = reporter.median(a), y = reporter.median(b);
        if (x > 0 && y > 0) std::printf("%-52s %8.2f  (target <= %.1f)\n", what, x / y, target);
    };
    std::printf("\nratios (medians, same run):\n");
    ratio("get_gateway_log last 10,000 lines, 1 GiB / 1 MiB", "LastLines/1GiB", "LastLines/1MiB", 1.5);
    ratio("  the same in CPU time", "LastLines/1GiB cpu", "LastLines/1MiB cpu", 1.5);
    ratio("whole 1 GiB log by pattern, get_gateway_log / grep -E", "FullScan", "GrepE", 2.0);
    ratio("  the same in CPU time", "FullScan cpu", "GrepE cpu", 2.0);
    made.reset();
    benchmark::Shutdown();
    return 0;
}
