// The skills listing with a long plugin list against an empty one: the
// matching of the fifteen skills against the tool's lines must stay linear.
// get_skills_list runs a tiny stand-in `ravlin` (a shell script printing a
// file) in a throw-away HOME; list_skills is the matching alone.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/logger.h"
#include "commands/config/skills.h"

namespace {

namespace fs = std::filesystem;
using namespace ravlin;

// Lines like the tool prints, none naming a catalogue skill: every skill then
// scans every line, the worst case.
std::vector<std::string> plugin_lines(int n) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back("@vendor/plugin-" + std::to_string(i) + "  1.4." + std::to_string(i % 97) +
                      "  loaded   A Plugin Number " + std::to_string(i) + " for the gateway");
    return out;
}

const char* kDocument = R"({"plugins":{"allow":["github","matrix"],"entries":{)"
                        R"("github":{"enabled":true,"token":"ghp_x"},"matrix":{"enabled":false,)"
                        R"("homeserverUrl":"https://m.example","accessToken":"syt_x"}}}})";

struct BenchHome {
    std::string path, list, old_home;
    explicit BenchHome(int lines) {
        char tmpl[] = "/tmp/ravlin-bench-XXXXXX";
        path = mkdtemp(tmpl);
        const std::string bin = path + "/.nvm/versions/node/v22.12.0/bin";
        fs::create_directories(bin);
        fs::create_directories(path + "/.nvm/alias");
        std::ofstream(path + "/.nvm/alias/default") << "v22.12.0\n";
        list = path + "/plugins.txt";
        std::ofstream out(list);
        for (const auto& line : plugin_lines(lines)) out << line << '\n';
        const std::string tool = bin + "/ravlin";
        std::ofstream(tool) << "#!/bin/sh\n[ \"$1 $2\" = \"plugins list\" ] && exec cat '" << list << "'\nexit 1\n";
        ::chmod(tool.c_str(), 0755);
        fs::create_directories(path + "/.ravlin");
        std::ofstream(path + "/.ravlin/ravlin.json") << kDocument;
        if (const char* h = std::getenv("HOME")) old_home = h;
        setenv("HOME", path.c_str(), 1);
        log::set_filter("error");
    }
    ~BenchHome() {
        setenv("HOME", old_home.c_str(), 1);
        fs::remove_all(path);
    }
};

// The whole command: document, child process, matching, records.
void BM_GetSkillsList(benchmark::State& state) {
    BenchHome home(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto list = config::get_skills_list();
        if (!list) state.SkipWithError(list.error().c_str());
        benchmark::DoNotOptimize(list);
    }
    state.counters["lines"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_GetSkillsList)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The matching alone, at growing lengths: the fitted complexity is N.
void BM_ListSkillsMatching(benchmark::State& state) {
    const auto lines = plugin_lines(static_cast<int>(state.range(0)));
    const Document doc = Document::parse(kDocument);
    for (auto _ : state) benchmark::DoNotOptimize(config::list_skills(doc, lines));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ListSkillsMatching)->Arg(1250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
