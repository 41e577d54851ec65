// The AI overview and one provider save on a document of 200 providers with
// 50 models each, beside the store's bare load + store of the same document
// (the reference). Runs in a temporary HOME; the log goes where stderr goes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "base/logger.h"
#include "bench_home.h"
#include "commands/config/document.h"
#include "commands/config/paths.h"
#include "commands/config/providers.h"

namespace {

using namespace ravlin;

// With kModels this gives 200 × 50 = 10 000 models. big_document's primary model and the provider
// that BM_SaveProvider replaces are fixed names, so keep this above 100 and kModels above 3, or
// those names stop matching anything in the document.
constexpr int kProviders = 200;
constexpr int kModels = 50;

// The name mixes ASCII with multi-byte UTF-8, so loading and dumping also go through non-ASCII
// text.
Document model(int m) {
    return {{"id", "model-" + std::to_string(m)},
            {"name", "Model " + std::to_string(m) + " 模型"},
            {"api", "openai-completions"},
            {"input", {"text", "image"}},
            {"contextWindow", 200000},
            {"maxTokens", 8192},
            {"reasoning", false},
            {"cost", {{"input", 0.0}, {"output", 0.0}, {"cacheRead", 0.0}, {"cacheWrite", 0.0}}}};
}

Document big_document() {
    Document doc = Document::object();
    for (int p = 0; p < kProviders; ++p) {
        const std::string name = "provider-" + std::to_string(p);
        Document models = Document::array();
        for (int m = 0; m < kModels; ++m) {
            models.push_back(model(m));
            // Each model is listed a second time under its full name, such as
            // "provider-7/model-3", so this one object grows to 10 000 keys beside the provider
            // entries.
            doc["agents"]["defaults"]["models"][name + "/model-" + std::to_string(m)] = Document::object();
        }
        doc["models"]["providers"][name] = {
            {"baseUrl", "https://api.example.com/v1"}, {"apiKey", std::string(48, 'k')}, {"models", models}};
    }
    doc["agents"]["defaults"]["model"]["primary"] = "provider-7/model-3";
    return doc;
}

void BM_BareLoadStore(benchmark::State& state) {
    // The home has to exist before store_config, so that the document lands in the temporary
    // folder.
    bench::BenchHome home{"info"};
    config::store_config(big_document());
    for (auto _ : state) {
        auto doc = config::load_config();
        if (!doc) state.SkipWithError(doc.error().c_str());
        if (auto s = config::store_config(*doc); !s) state.SkipWithError(s.error().c_str());
    }
}
// Wall time also counts waiting for the disk, which CPU time would leave out.
BENCHMARK(BM_BareLoadStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAiConfig(benchmark::State& state) {
    bench::BenchHome home{"info"};
    config::store_config(big_document());
    for (auto _ : state) {
        auto overview = config::get_ai_config();
        if (!overview) state.SkipWithError(overview.error().c_str());
        benchmark::DoNotOptimize(overview);
    }
}
BENCHMARK(BM_GetAiConfig)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with the log off: what the ~10 000 info lines (one per model) cost.
void BM_GetAiConfigLogOff(benchmark::State& state) {
    bench::BenchHome home{"info"};
    config::store_config(big_document());
    // Switched off only after the document is stored and outside the timed loop; set back below
    // because the filter is not tied to this function's scope.
    log::set_filter("off");
    for (auto _ : state) benchmark::DoNotOptimize(config::get_ai_config());
    log::set_filter("info");
}
BENCHMARK(BM_GetAiConfigLogOff)->Unit(benchmark::kMillisecond)->UseRealTime();

// Subtract this from BM_BareLoadStore to get the share of the store alone.
void BM_BareLoad(benchmark::State& state) {
    bench::BenchHome home{"info"};
    config::store_config(big_document());
    for (auto _ : state) benchmark::DoNotOptimize(config::load_config());
}
BENCHMARK(BM_BareLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reply as the bridge sends it: the overview turned into JSON text.
void BM_GetAiConfigReply(benchmark::State& state) {
    bench::BenchHome home{"info"};
    config::store_config(big_document());
    // Each pass builds the overview again, so the cost of the JSON text is the difference from
    // BM_GetAiConfig.
    for (auto _ : state) benchmark::DoNotOptimize(Json(*config::get_ai_config()).dump());
}
BENCHMARK(BM_GetAiConfigReply)->Unit(benchmark::kMillisecond)->UseRealTime();

// Replaces one existing provider with its 50 models.
void BM_SaveProvider(benchmark::State& state) {
    bench::BenchHome home{"info"};
    config::store_config(big_document());
    // provider-100 is among the stored names provider-0 to provider-199, so the save meets an
    // existing entry. The input is built once, outside the timing; from the second pass on, the
    // same values are saved again.
    config::ProviderInput input{"provider-100", "https://api.example.com/v1", std::nullopt, "openai-completions", {}};
    for (int m = 0; m < kModels; ++m)
        input.models.push_back({"model-" + std::to_string(m), "Model " + std::to_string(m), std::nullopt,
                                std::vector<std::string>{"text", "image"}, 200000u, 8192u, false, std::nullopt});
    for (auto _ : state) {
        auto r = config::save_provider(input);
        if (!r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_SaveProvider)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
