// `ravlin-manager call` as a whole process.
#include <gtest/gtest.h>

#include "base/json.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

// Starts the built manager as `call <command> <json>` through a shell and checks what a script
// would see: one JSON value on stdout, and 0 or 1 as the exit status. Errors arrive on stdout too,
// as a JSON string, while log lines go to stderr. The later tests feed it arguments nested too
// deep and broken UTF-8, which must end in the same kind of error.
TEST(CallMode, PrintsJsonAndExitStatus) {
    test::TempHome home;
    const std::string bin = "'" + test::manager_bin() + "'";
    auto ok = test::run_shell(bin + " call save_env_value '{\"key\":\"K\",\"value\":\"v\"}' 2>/dev/null");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "\"环境变量已保存\"\n");
    auto value = test::run_shell(bin + " call get_env_value '{\"key\":\"K\"}' 2>/dev/null");
    EXPECT_EQ(value.out, "\"v\"\n");
    auto missing = test::run_shell(bin + " call no_such_command 2>/dev/null");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "\"command no_such_command not found\"\n");
    auto bad_json = test::run_shell(bin + " call get_config '{nope' 2>/dev/null");
    EXPECT_EQ(bad_json.status, 1);
    // Only the start is fixed; the parser's own words follow it.
    EXPECT_EQ(bad_json.out.rfind("\"invalid JSON arguments: ", 0), 0u) << bad_json.out;
    // The order of redirections matters: stderr takes over the captured pipe first, then stdout is
    // dropped, so only the log is left.
    auto logs = test::run_shell(bin + " call get_config 2>&1 >/dev/null");
    EXPECT_NE(logs.out.find("INFO  ravlin_manager::commands::config] [获取配置] ✓ 配置读取成功"), std::string::npos)
        << logs.out;
}

TEST(CallMode, DeepArgumentsAreRefusedNotACrash) {
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", "{\"keep\":1}");
    // As deep as one command-line argument allows (128 KiB).
    const std::string deep = R"({"config":{"a":)" + std::string(65000, '[') + std::string(65000, ']') + "}}";
    auto r = test::run_shell("'" + test::manager_bin() + "' call save_config '" + deep + "' 2>/dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\"invalid JSON arguments: JSON nested deeper than 512 levels\"\n");
    // The refusal came before the save: the file keeps its earlier bytes.
    EXPECT_EQ(test::read_file(home.ravlin_dir() + "/ravlin.json"), "{\"keep\":1}");
}

TEST(CallMode, BrokenUtf8IsAnErrorMessageNotACrash) {
    test::TempHome home;
    const struct {
        const char* command;
        const char* args;
        const char* starts;
    } cases[] = {
        {"get_config", "\xc3\xa9", "invalid JSON arguments: "},  // é: the parser quotes half of it
        {"get_config", "{\"a\":\"\xff\"}", "invalid JSON arguments: "},
        {"get_config", "[\"\xe2\x82\"]", "invalid JSON arguments: "},
        {"get_\xff", "{}", "command get_"},
    };
    for (const auto& c : cases) {
        auto r = test::run_shell("'" + test::manager_bin() + "' call '" + c.command + "' '" + c.args + "' 2>/dev/null");
        EXPECT_EQ(r.status, 1) << c.args;
        // Without exceptions, a failed parse gives a discarded value, which is no string. The
        // parser rejects invalid UTF-8, so this also shows that the broken bytes were not echoed
        // raw.
        const Json message = Json::parse(r.out, nullptr, false);
        ASSERT_TRUE(message.is_string()) << r.out;
        EXPECT_EQ(message.get<std::string>().rfind(c.starts, 0), 0u) << r.out;
    }
}

}  // namespace
}  // namespace ravlin
