// One update of a large document: load, change one member, store (atomic
// write with fsync); one write of a large env file against the bare write.
// Runs in a temporary HOME.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "base/files.h"
#include "bench_home.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"

namespace {

using namespace ravlin;

// About 5 MB: providers with models, as the tool's document grows.
Document big_document() {
    // 500 providers with 40 models each give 20,000 model entries, which make up nearly all of the
    // size.
    Document doc = Document::object();
    for (int p = 0; p < 500; ++p) {
        Document provider = {{"baseUrl", "https://api.example.com/v1"}, {"apiKey", std::string(48, 'k')}};
        Document models = Document::array();
        for (int m = 0; m < 40; ++m)
            models.push_back({{"id", "model-" + std::to_string(m)},
                              {"name", "Model number " + std::to_string(m) + " 模型"},
                              {"contextWindow", 200000},
                              {"maxTokens", 8192},
                              {"cost", {{"input", 0.25}, {"output", 1.5}}}});
        provider["models"] = models;
        // The first pass creates "models" and "providers" through [], later passes find them
        // there.
        doc["models"]["providers"]["provider-" + std::to_string(p)] = provider;
    }
    return doc;
}

void BM_Update5MB(benchmark::State& state) {
    // Must come before store_config, so that the document lands in the temporary HOME.
    bench::BenchHome home;
    const Document doc = big_document();
    config::store_config(doc);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(config::get_config_path()));
    int i = 0;
    for (auto _ : state) {
        auto s = config::update_config([&](Document& d) -> Result<config::Update> {
            // The first pass adds meta, later ones overwrite the same member with 2, 3 and so on:
            // every stored document differs from the loaded one, yet its size barely changes.
            d["meta"]["lastTouchedAt"] = std::to_string(++i);
            return config::Update::write;
        });
        if (!s.ok()) state.SkipWithError(s.error().c_str());
    }
}
// Wall time sets the iteration count, since CPU time would leave out the wait for fsync.
BENCHMARK(BM_Update5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Serialize5MB(benchmark::State& state) {
    const Document doc = big_document();
    for (auto _ : state) benchmark::DoNotOptimize(config::serialize_document(doc));
}
BENCHMARK(BM_Serialize5MB)->Unit(benchmark::kMillisecond);

void BM_Load5MB(benchmark::State& state) {
    bench::BenchHome home;
    config::store_config(big_document());
    for (auto _ : state) benchmark::DoNotOptimize(config::load_config());
}
BENCHMARK(BM_Load5MB)->Unit(benchmark::kMillisecond);

// Sorts its own copy, so the caller's samples keep their order. An even count gives the upper of
// the two middle values, v[20] of 40. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Adding one variable to a 10,000-line env file, which checks that all its
// variables still fit a program's environment, against the bare write of the
// same bytes (lock, read, atomic write), interleaved in one run.
void EnvWriteRatio(benchmark::State& state) {
    bench::BenchHome home;
    std::filesystem::create_directories(config::get_config_dir());
    std::string text;
    for (int i = 0; i < 10000; ++i)
        text += "export SOME_VARIABLE_" + std::to_string(i) + "=\"value number " + std::to_string(i) + "\"\n";
    const std::string path = config::get_env_path();
    const std::string grown = text + "export ADDED=\"v\"\n";
    const auto timed = [&](const std::function<Status()>& write) {
        // Puts the file back before the clock starts, so that ADDED is new on every write and both
        // contenders begin with the same text. The temporary stream closes at the end of this
        // statement, which flushes it.
        std::ofstream(path, std::ios::trunc) << text;
        const auto t0 = std::chrono::steady_clock::now();
        if (auto s = write(); !s) state.SkipWithError(s.error().c_str());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    for (auto _ : state) {
        std::vector<double> ours, bare;
        for (int i = 0; i < 40; ++i) {
            ours.push_back(timed([&] { return config::write_env_value(path, "ADDED", "v"); }));
            bare.push_back(timed([&]() -> Status {
                // Held until the lambda returns, so the lock covers both the read and the write.
                auto lock = files::FileLock::take(path);
                if (!lock) return fail(lock.error());
                auto read = files::read(path);
                // The content goes unused, as grown is ready beforehand; the read is here for its
                // cost alone.
                benchmark::DoNotOptimize(read);
                return files::write_atomic(path, grown);
            }));
        }
        state.counters["ms_write_env_value"] = median(ours) * 1e3;
        state.counters["ms_bare_write"] = median(bare) * 1e3;
        // For example, 3 ms against 2 ms gives 1.5.
        state.counters["ratio"] = median(ours) / median(bare);
    }
}
// One iteration is enough, since the body takes 40 samples of each write with its own clock.
BENCHMARK(EnvWriteRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
