// The agent commands on a large document (500 agents, 2,000 bindings),
// beside the store's bare load + store of the same document. Runs in a
// temporary HOME; the log is off so that it measures the work alone.
// On a busy machine compare them with --benchmark_repetitions=8
// --benchmark_enable_random_interleaving=true, so that drift hits all three alike.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "base/logger.h"
#include "bench_home.h"
#include "commands/config/agents.h"
#include "commands/config/document.h"
#include "commands/config/paths.h"

namespace {

using namespace ravlin;

constexpr int agent_count = 500;
constexpr int bindings_per_agent = 4;
const char* const channels[] = {"telegram", "discord", "slack", "feishu", "whatsapp", "wechat", "dingtalk", "imessage"};

config::AgentConfig agent(int n) {
    const std::string id = "agent-" + std::to_string(n);
    config::AgentConfig a;
    a.id = id;
    a.name = "虚拟员工 " + std::to_string(n);
    a.emoji = "🤖";
    a.theme = "Reviews pull requests and answers questions about the code base";
    a.workspace = "~/.ravlin/workspace-" + id;
    a.model = "anthropic/claude-sonnet-4-5";
    a.isDefault = n == 0;
    a.sandboxMode = n % 2 ? "non-main" : "off";
    a.toolsProfile = "coding";
    a.toolsAllow = {"browser", "read", "write"};
    a.toolsDeny = {"exec", "process"};
    a.mentionPatterns = {"@" + id, id};
    a.subagentAllow = {"*"};
    for (int b = 0; b < bindings_per_agent; ++b)
        a.bindings.push_back(
            {channels[(n + b) % 8], b % 2 ? std::optional<std::string>("account-" + id) : std::nullopt});
    return a;
}

Document big_document() {
    Document doc = {{"gateway", {{"mode", "local"}, {"port", 18789}}}, {"agents", {{"defaults", Document::object()}}}};
    Document list = Document::array();
    Document bindings = Document::array();
    for (int n = 0; n < agent_count; ++n) {
        const auto a = agent(n);
        list.push_back(config::stored_agent(a));
        for (const auto& b : a.bindings) {
            Document match = {{"channel", b.channel}};
            if (b.accountId) match["accountId"] = *b.accountId;
            bindings.push_back({{"agentId", a.id}, {"match", match}});
        }
    }
    doc["agents"]["list"] = std::move(list);
    doc["bindings"] = std::move(bindings);
    return doc;
}

struct Fixture {
    bench::BenchHome home{"off"};
    Fixture() {
        if (auto s = config::store_config(big_document()); !s) throw std::runtime_error(s.error());
    }
    double bytes() const { return static_cast<double>(std::filesystem::file_size(config::get_config_path())); }
};

// The reference: what every command that changes the document pays at least.
void BM_BareLoadStore(benchmark::State& state) {
    Fixture f;
    state.counters["bytes"] = f.bytes();
    for (auto _ : state) {
        auto doc = config::load_config();
        if (!doc) state.SkipWithError(doc.error().c_str());
        if (auto s = config::store_config(*doc); !s) state.SkipWithError(s.error().c_str());
    }
}
BENCHMARK(BM_BareLoadStore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GetAgentsList(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        auto agents = config::get_agents_list();
        if (!agents || agents->size() != agent_count) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(agents);
    }
}
BENCHMARK(BM_GetAgentsList)->Unit(benchmark::kMillisecond)->UseRealTime();

// An agent in the middle of the list, its bindings changed on every save.
void BM_SaveAgent(benchmark::State& state) {
    Fixture f;
    auto a = agent(agent_count / 2);
    int i = 0;
    for (auto _ : state) {
        a.bindings[0].accountId = "account-" + std::to_string(++i % 2);
        if (auto r = config::save_agent(a); !r) state.SkipWithError(r.error().c_str());
    }
}
BENCHMARK(BM_SaveAgent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
