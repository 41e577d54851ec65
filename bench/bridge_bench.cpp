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

// What recognising the catalogue's texts adds to a reply, against encoding
// the same reply alone (the reference, in the same run): a failure message
// with a text inside it, and a poll's 200 gateway log lines with Chinese in
// them that match no template (the worst common case: every line is tried).
Json failure_reply() { return Json("保存环境变量失败: 环境变量名无效: 1X（只能包含字母、数字和下划线，且不能以数字开头）"); }
Json log_lines_reply() {
    Json lines = Json::array();
    for (int i = 0; i < 200; ++i)
        lines.push_back("2025-01-01T00:00:" + std::to_string(i % 60) + "Z [gateway] 已连接到渠道 telegram，处理消息 #" +
                        std::to_string(i));
    return lines;
}

void BM_EncodeOnly(benchmark::State& state, Json (*make)()) {
    const Json reply = make();
    for (auto _ : state) benchmark::DoNotOptimize(reply_script(1, true, to_page_json(reply)));
}
void BM_EncodeWithTexts(benchmark::State& state, Json (*make)()) {
    const Json reply = make();
    for (auto _ : state) benchmark::DoNotOptimize(reply_script(1, true, to_page_json(reply), reply_texts(reply)));
}
BENCHMARK_CAPTURE(BM_EncodeOnly, failure, failure_reply);
BENCHMARK_CAPTURE(BM_EncodeWithTexts, failure, failure_reply);
BENCHMARK_CAPTURE(BM_EncodeOnly, log_lines, log_lines_reply);
BENCHMARK_CAPTURE(BM_EncodeWithTexts, log_lines, log_lines_reply);

}  // namespace

BENCHMARK_MAIN();
