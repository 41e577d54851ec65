// Agents saved at the same time from separate `ravlin-manager call` processes.
#include <gtest/gtest.h>

#include <set>

#include "base/json.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::TempHome;

// Starts two shell loops that save fifty agents each through separate processes, then reads the
// shared configuration once both have ended. An update lost between one process's read and write
// would show as an absent id or binding.
TEST(AgentsConcurrency, TwoProcessesSavingFiftyAgentsEachLoseNone) {
    TempHome home;
    // Each loop saves its own agents (with one binding each) one after another,
    // the two loops side by side.
    const std::string agent =
        R"({\"agent\":{\"id\":\"$p$i\",\"name\":\"$p$i\",\"emoji\":\"🤖\",\"workspace\":\"~/.ravlin/workspace-$p$i\",)"
        R"(\"isDefault\":false,\"sandboxMode\":\"off\",\"toolsAllow\":[],\"toolsDeny\":[],)"
        R"(\"bindings\":[{\"channel\":\"telegram\",\"accountId\":\"$p$i\"}],\"mentionPatterns\":[],\"subagentAllow\":[]}})";
    // The record stands in double quotes so that the shell fills in $p$i on each round, which is
    // why its own quotes are escaped. A bare `wait` returns 0 whatever the loops did, so failed
    // saves are noted in failed.txt.
    const std::string script =
        "saves() { p=$1; for i in $(seq 0 49); do '" + test::manager_bin() + "' call save_agent \"" + agent +
        "\" >/dev/null 2>>\"$HOME/errors.txt\" || echo \"$p$i\" >>\"$HOME/failed.txt\"; done; }; "
        "saves a & saves b & wait";
    ASSERT_EQ(test::run_shell(script).status, 0);
    ASSERT_FALSE(test::exists(home.path() + "/failed.txt"))
        << test::read_file(home.path() + "/failed.txt") << test::read_file(home.path() + "/errors.txt");

    const Document doc = Document::parse(test::read_file(home.ravlin_dir() + "/ravlin.json"));
    std::set<std::string> ids, bound;
    for (const auto& e : doc["agents"]["list"]) ids.insert(e["id"].get<std::string>());
    for (const auto& b : doc["bindings"]) bound.insert(b["match"]["accountId"].get<std::string>());
    std::set<std::string> expected;
    for (const char* p : {"a", "b"})
        for (int i = 0; i < 50; ++i) expected.insert(p + std::to_string(i));
    EXPECT_EQ(bound, expected);
    // Saving into an empty home also stores the main agent, which has no binding.
    expected.insert("main");
    EXPECT_EQ(ids, expected);
    // Sets hide duplicates, so the size is checked as well: 2 × 50 + 1 = 101.
    EXPECT_EQ(doc["agents"]["list"].size(), 101u) << "no agent stored twice";
}

}  // namespace
}  // namespace ravlin
