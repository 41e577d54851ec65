// Status probe, idle polling and log reading costs.
//   StatusEndToEnd vs BareLsof*: the command's overhead over the lsof child
//   (and whether -n -P changes the cost; both variants must answer alike).
//   IdlePolling: CPU of this process and of its children while the status is
//   polled every 3 s, as the page does.
//   GetLogs/1MB vs /1GB: reading the tail must not grow with the file.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/registry.h"
#include "bench_home.h"
#include "commands/process/port_version_logs.h"
#include "commands/service/service.h"
#include "main/app_commands.h"
#include "utils/shell/process.h"

extern char** environ;

namespace {

using namespace ravlin;

// A throw-away HOME holding the log files, and a listener on 18789 so the
// probe has something to find (skipped when the port is taken).
struct Fixture {
    bench::BenchHome home{"warn"};
    int listener = -1;

    Fixture() {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(18789);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0) {
            close(listener);
            listener = -1;
        }
    }
    ~Fixture() {
        if (listener >= 0) close(listener);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::string lsof_out(std::vector<std::string> args) {
    auto r = shell::run_process("lsof", args);
    return r ? r->out : "";
}

void StatusEndToEnd(benchmark::State& state) {
    fixture();
    for (auto _ : state) benchmark::DoNotOptimize(app_registry().invoke("get_service_status", Json::object()));
    state.SetLabel(app_registry().invoke("get_service_status", Json::object()).value().dump());
}

// lsof started and waited for, output to /dev/null: the floor for any probe.
void bare(benchmark::State& state, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"lsof"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawnp(&pid, "lsof", &fa, nullptr, cargv.data(), environ) == 0) {
            int st;
            waitpid(pid, &st, 0);
        }
    }
    posix_spawn_file_actions_destroy(&fa);
}

void BareLsofWithNP(benchmark::State& state) {
    fixture();
    bare(state, service::listener_query_args());
    state.SetLabel(lsof_out(service::listener_query_args()) == lsof_out({"-t", "-i", ":18789", "-sTCP:LISTEN"})
                       ? "same answer as without -n -P"
                       : "ANSWER DIFFERS without -n -P");
}

void BareLsofWithoutNP(benchmark::State& state) {
    fixture();
    bare(state, {"-t", "-i", ":18789", "-sTCP:LISTEN"});
}

void IdlePolling(benchmark::State& state) {
    fixture();
    const int polls = static_cast<int>(state.range(0));
    for (auto _ : state) {
        rusage self0, kids0, self1, kids1;
        getrusage(RUSAGE_SELF, &self0);
        getrusage(RUSAGE_CHILDREN, &kids0);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < polls; ++i) {
            const auto next = t0 + std::chrono::seconds(3) * (i + 1);
            benchmark::DoNotOptimize(app_registry().invoke("get_service_status", Json::object()));
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        getrusage(RUSAGE_SELF, &self1);
        getrusage(RUSAGE_CHILDREN, &kids1);
        auto cpu = [](const rusage& a, const rusage& b) {
            auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
            return s(b.ru_utime) - s(a.ru_utime) + s(b.ru_stime) - s(a.ru_stime);
        };
        state.SetIterationTime(wall);
        state.counters["manager_cpu_pct"] = 100.0 * cpu(self0, self1) / wall;
        state.counters["lsof_cpu_pct"] = 100.0 * cpu(kids0, kids1) / wall;
    }
}

// gateway.log of `bytes` real log lines (plus a small err log).
void write_log(std::size_t bytes) {
    const std::string dir = fixture().home.ravlin_dir() + "/logs";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/gateway.log", std::ios::binary | std::ios::trunc);
    std::string chunk;
    for (int i = 0; chunk.size() < (1 << 20); ++i)
        chunk += "2026-01-01T10:00:00.000Z [gateway] request " + std::to_string(i) + " handled in 3 ms\n";
    for (std::size_t written = 0; written < bytes; written += chunk.size()) out.write(chunk.data(), chunk.size());
    std::ofstream(dir + "/gateway.err.log") << "warning one\nwarning two\n";
}

void GetLogs(benchmark::State& state) {
    static std::size_t current = 0;
    const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
    if (current != bytes) {
        write_log(bytes);
        current = bytes;
    }
    for (auto _ : state) benchmark::DoNotOptimize(app_registry().invoke("get_logs", Json{{"lines", 100}}));
    state.SetLabel(std::to_string(std::filesystem::file_size(fixture().home.ravlin_dir() + "/logs/gateway.log") >> 20) +
                   " MiB gateway.log");
}

BENCHMARK(StatusEndToEnd)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BareLsofWithNP)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BareLsofWithoutNP)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(GetLogs)->Arg(1)->Arg(1024)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(IdlePolling)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
