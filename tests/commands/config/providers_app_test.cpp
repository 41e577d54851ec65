// Provider saves from separate `ravlin-manager call` processes at once.
#include <gtest/gtest.h>

#include "base/json.h"
#include "commands/config/paths.h"
#include "support/temp_home.h"

namespace ravlin::config {
namespace {

// Starts two shell loops at once, each saving fifty providers through its own manager processes,
// then reads the shared document back. Since the writers are separate processes, a lock held
// inside one process could not keep their read-change-write steps apart; a lost update would show
// as a missing provider.
TEST(ProviderConcurrency, TwoProcessesSavingFiftyProvidersEachLoseNone) {
    test::TempHome home;
    const std::string bin = test::manager_bin();
    // Two writers, each saving its own 50 providers one after another.
    std::string script;
    // The single quote closes around $i so that the shell fills in the number, giving names a1 to
    // a50 and b1 to b50.
    for (const char* writer : {"a", "b"})
        script += "(for i in $(seq 1 50); do '" + bin + "' call save_provider '{\"providerName\":\"" + writer +
                  "'$i'\",\"baseUrl\":\"u\",\"apiKey\":\"sk-" + writer +
                  "'$i'\",\"apiType\":\"openai-completions\",\"models\":[{\"id\":\"m\",\"name\":\"M\"}]}' "
                  ">/dev/null 2>&1 || echo FAILED " +
                  writer + "$i; done) & ";
    // A plain wait exits with 0 whatever the loops did, so failed saves are found by their FAILED
    // lines in the output.
    script += "wait";
    const auto run = test::run_shell(script);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "") << "failed saves";

    const auto doc = Document::parse(test::read_file(get_config_path()));
    const auto& providers = doc["models"]["providers"];
    const auto& available = doc["agents"]["defaults"]["models"];
    EXPECT_EQ(providers.size(), 100u);
    EXPECT_EQ(available.size(), 100u);
    for (const char* writer : {"a", "b"})
        for (int i = 1; i <= 50; ++i) {
            const std::string name = writer + std::to_string(i);
            ASSERT_TRUE(providers.contains(name)) << name;
            EXPECT_EQ(providers[name]["apiKey"], "sk-" + name);
            // Each save also lists its model under provider/model, such as "a7/m".
            EXPECT_TRUE(available.contains(name + "/m")) << name;
        }
}

}  // namespace
}  // namespace ravlin::config
