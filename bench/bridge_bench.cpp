// Cost of the command bridge itself, apart from any command's work.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "base/registry.h"
#include "base/worker_pool.h"
#include "main/bridge.h"

namespace {

using namespace ravlin;

const Registry& trivial() {
    static const Registry r({
        {"ping", [](const Args&) -> Result<Json> { return Json("pong"); }},
        {"echo_lines",
         [](const Args& a) -> Result<Json> { return Json(a.optional<std::uint64_t>("lines").value_or(100)); }},
    });
    return r;
}

// Lookup, argument extraction and reply encoding on the calling thread.
void BM_InvokeTrivial(benchmark::State& state) {
    const Json args = Json::parse(R"({"lines":3})");
    for (auto _ : state) {
        auto r = trivial().invoke("echo_lines", args);
        benchmark::DoNotOptimize(to_page_json(r.value()));
    }
}
BENCHMARK(BM_InvokeTrivial);

// The whole trip a page call makes in the core: parse the page's message,
// hand it to a worker, run, encode the reply script, hand it back.
void BM_DispatchRoundTrip(benchmark::State& state) {
    std::mutex mu;
    std::condition_variable cv;
    const std::string message = R"({"id":42,"cmd":"ping","args":{}})";
    for (auto _ : state) {
        bool done = false;
        std::string script;
        const Json m = Json::parse(message);
        WorkerPool::shared().submit(
            [&, cmd = m["cmd"].get<std::string>(), args = m["args"], id = m["id"].get<unsigned long long>()] {
                auto r = trivial().invoke(cmd, args);
                std::string s = reply_script(id, r.ok(), to_page_json(r.value()));
                std::lock_guard lock(mu);
                script = std::move(s);
                done = true;
                cv.notify_one();
            });
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return done; });
        benchmark::DoNotOptimize(script);
    }
}
BENCHMARK(BM_DispatchRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
