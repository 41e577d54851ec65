// What keeping versions costs. save_provider on a document of 200 providers
// with the history on, against the same save with it off (the reference:
// the ratio is the history's share); and get_config_history over 200 kept
// versions, against a bare listing of the same folder.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <filesystem>

#include "bench_home.h"
#include "commands/config/document.h"
#include "commands/config/history.h"
#include "main/app_commands.h"

namespace {

using namespace ravlin;

Document providers_document() {
    Document doc = Document::object();
    for (int p = 0; p < 200; ++p) {
        Document models = Document::array();
        for (int m = 0; m < 30; ++m)
            models.push_back(
                {{"id", "m" + std::to_string(m)}, {"name", "模型 " + std::to_string(m)}, {"contextWindow", 128000}});
        doc["models"]["providers"]["p" + std::to_string(p)] = {
            {"baseUrl", "https://api.example.com/v1"}, {"apiKey", "sk-" + std::string(40, 'k')}, {"models", models}};
    }
    return doc;
}

void BM_SaveProvider(benchmark::State& state) {
    bench::BenchHome home;
    const bool keep = state.range(0) == 1;
    config::store_config(providers_document());
    config::history::keep_versions(keep);
    int i = 0;
    for (auto _ : state) {
        const Json args = {{"providerName", "p7"},
                           {"baseUrl", "https://api.example.com/v" + std::to_string(++i)},
                           {"apiKey", "sk-new"},
                           {"apiType", "openai-completions"},
                           {"models", Json::array({{{"id", "m1"}, {"name", "M1"}}})}};
        if (auto r = app_registry().invoke("save_provider", args); !r.ok()) state.SkipWithError(r.error().c_str());
    }
    config::history::keep_versions(true);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(home.ravlin_dir() + "/ravlin.json"));
    state.SetLabel(keep ? "history on" : "history off (reference)");
}
BENCHMARK(BM_SaveProvider)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 versions of a small document, kept by real saves.
void keep_200_versions() {
    for (int i = 0; i <= 200; ++i) app_registry().invoke("save_config", {{"config", {{"n", i}}}});
}

void BM_GetConfigHistory200(benchmark::State& state) {
    bench::BenchHome home;
    keep_200_versions();
    for (auto _ : state) benchmark::DoNotOptimize(app_registry().invoke("get_config_history", Json::object()));
    state.counters["versions"] = static_cast<double>(config::history::get_config_history().versions.size());
}
BENCHMARK(BM_GetConfigHistory200)->Unit(benchmark::kMicrosecond);

// The reference: the folder's names, nothing else.
void BM_ListFolder200(benchmark::State& state) {
    bench::BenchHome home;
    keep_200_versions();
    const std::string dir = config::history::history_dir();
    for (auto _ : state) {
        std::vector<std::string> names;
        DIR* d = opendir(dir.c_str());
        while (const dirent* e = readdir(d)) names.emplace_back(e->d_name);
        closedir(d);
        benchmark::DoNotOptimize(names);
    }
}
BENCHMARK(BM_ListFolder200)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
