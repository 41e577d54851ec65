// One update of a large document: load, change one member, store (atomic
// write with fsync). Runs in a temporary HOME.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench_home.h"
#include "commands/config/document.h"
#include "commands/config/paths.h"

namespace {

using namespace ravlin;

// About 5 MB: providers with models, as the tool's document grows.
Document big_document() {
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
        doc["models"]["providers"]["provider-" + std::to_string(p)] = provider;
    }
    return doc;
}

void BM_Update5MB(benchmark::State& state) {
    bench::BenchHome home;
    const Document doc = big_document();
    config::store_config(doc);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(config::get_config_path()));
    int i = 0;
    for (auto _ : state) {
        auto s = config::update_config([&](Document& d) -> Result<config::Update> {
            d["meta"]["lastTouchedAt"] = std::to_string(++i);
            return config::Update::write;
        });
        if (!s.ok()) state.SkipWithError(s.error().c_str());
    }
}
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

}  // namespace

BENCHMARK_MAIN();
