// Browser mode under attack: one bridge call over a new connection, with the
// server quiet (attack:0, the reference) and while the connection cap is
// kept full by
//   attack:1, slow readers: connections pipelining `GET /` that never read;
//   attack:2, lingering refusals: wrong-Host requests whose sockets stay open.
// Each call is preceded by four more attacking connections, so every call has
// to replace one. Read the attacked figures (median_us above all) as ratios
// to attack:0 from the same run. `threads` is this process's thread count
// during the run: connections cost none, a call one worker.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/registry.h"
#include "bench_home.h"
#include "main/assets.h"
#include "main/bridge.h"
#include "main/http_server.h"

// A page of the real one's size (about 2 KB), without the interface build.
namespace ravlin::assets {
namespace {
constexpr unsigned char kIndex[2048] = "<!doctype html><html><head></head><body><div id=\"root\"></div></body></html>";
}  // namespace
extern const Asset table[];
extern const std::size_t table_size;
const Asset table[] = {{"index.html", "text/html; charset=utf-8", kIndex, sizeof kIndex}};
const std::size_t table_size = 1;
}  // namespace ravlin::assets

namespace {

using namespace ravlin;

const Registry& registry() {
    static const Registry r({{"ping", [](const Args&) -> Result<Json> { return Json("pong"); }}});
    return r;
}

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small window: a reader that never reads stalls the server soon.
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_nowait(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Open sockets of the attack, the oldest closed once there are `keep`.
class Flood {
public:
    explicit Flood(std::size_t keep) : keep_(keep) {}
    ~Flood() {
        for (int fd : fds_) close(fd);
    }
    void add(int port, std::string_view request) {
        const int fd = connect_to(port);
        if (fd < 0) return;
        send_nowait(fd, request);
        fds_.push_back(fd);
        if (fds_.size() > keep_) {
            close(fds_.front());
            fds_.pop_front();
        }
    }

private:
    std::size_t keep_;
    std::deque<int> fds_;
};

std::size_t threads_now() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// One call over a new connection; true on 200.
bool call(int port, const std::string& request) {
    const int fd = connect_to(port);
    if (fd < 0) return false;
    send_nowait(fd, request);
    std::string answer;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30'000) <= 0) break;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer.rfind("HTTP/1.1 200 ", 0) == 0;
}

enum Attack { kQuiet, kSlowReaders, kLingeringRefusals };

void BM_CallUnder(benchmark::State& state) {
    bench::BenchHome home;
    ServeOptions options;
    options.port = 0;
    HttpServer server(registry(), options);
    if (!server.start().ok()) throw std::runtime_error("cannot start the server");
    const int port = server.port();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string body = R"({"cmd":"ping","args":{}})";
    const std::string request = "POST /api/invoke HTTP/1.1\r\nHost: " + host +
                                "\r\nContent-Type: application/json\r\n" + std::string(kSessionHeader) + ": " +
                                server.token() + "\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    std::string slow;
    for (int i = 0; i < 200; ++i) slow += "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    const std::string refused = "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n";

    const auto attack = static_cast<Attack>(state.range(0));
    const std::size_t cap = server.max_connections();
    Flood flood(cap + 100);
    const auto attack_once = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            if (attack == kSlowReaders) flood.add(port, slow);
            if (attack == kLingeringRefusals) flood.add(port, refused);
        }
    };
    attack_once(cap + 44);
    std::size_t failed = 0, threads = 0;
    std::vector<double> took;
    for (auto _ : state) {
        state.PauseTiming();
        attack_once(4);  // keeps the cap full: every call has to replace one
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        failed += !call(port, request);
        took.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        threads = std::max(threads, threads_now());
    }
    // The mean hides what most calls see behind a few slow ones.
    std::sort(took.begin(), took.end());
    state.counters["median_us"] = took.empty() ? 0 : took[took.size() / 2];
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["threads"] = static_cast<double>(threads);
}
BENCHMARK(BM_CallUnder)
    ->ArgName("attack")
    ->Arg(kQuiet)
    ->Arg(kSlowReaders)
    ->Arg(kLingeringRefusals)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
