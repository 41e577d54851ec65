// The four raw configuration commands through the registry.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/logger.h"
#include "base/registry.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::TempHome;

// Calls go by command name with JSON text as arguments, so the registry's own checks of names and
// arguments run before the command does. The table of bridge errors below depends on that path.
Result<Json> call(const char* name, const char* args) { return app_registry().invoke(name, Json::parse(args)); }

TEST(ConfigCommands, GetConfigReturnsTheDocumentOrTheParseMessage) {
    TempHome home;
    // No file exists in the fresh home yet: a missing document reads as an empty object, not as an
    // error.
    EXPECT_EQ(call("get_config", "{}").value(), Json::object());
    test::write_file(config::get_config_path(), R"({"b":1,"a":{"x":true}})");
    // The file has b before a, the answer a before b: keys come back sorted, so whole strings can
    // be compared.
    EXPECT_EQ(call("get_config", "{}").value().dump(), R"({"a":{"x":true},"b":1})");
    test::write_file(config::get_config_path(), "{,}");
    auto r = call("get_config", "{}");
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the very start, which makes this a prefix test and
    // leaves the parser's own wording open.
    EXPECT_EQ(r.error().rfind("解析配置文件失败: ", 0), 0u);
}

TEST(ConfigCommands, SaveConfigReplacesTheDocument) {
    TempHome home;
    test::write_file(config::get_config_path(), R"({"old":1})");
    // The new document shares no key with the old one, so a merge would leave "old" behind. The
    // unknown argument "extra" is ignored, not refused.
    auto r = call("save_config", R"({"config":{"z":[],"a":"é"},"extra":"ignored"})");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "配置已保存");
    // The stored form is fixed to the byte: two-space indent, sorted keys, é as plain UTF-8
    // instead of an escape, and no final newline.
    EXPECT_EQ(test::read_file(config::get_config_path()), "{\n  \"a\": \"é\",\n  \"z\": []\n}");
    // The tool's document is an object: anything else is refused and the file kept.
    for (const char* other : {R"({"config":[1,2]})", R"({"config":5})", R"({"config":"text"})"}) {
        auto refused = call("save_config", other);
        ASSERT_FALSE(refused.ok()) << other;
        EXPECT_EQ(refused.error().rfind("序列化配置失败: the document must be a JSON object", 0), 0u)
            << refused.error();
        EXPECT_EQ(test::read_file(config::get_config_path()), "{\n  \"a\": \"é\",\n  \"z\": []\n}");
    }
}

TEST(ConfigCommands, SaveConfigDebugDumpMasksSecrets) {
    TempHome home;
    // The dump is looked for at debug level. The filter outlives this call, so it is set back to
    // info once the output is captured.
    log::set_filter("debug");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call("save_config",
                     R"({"config":{"models":{"providers":{"p":{"apiKey":"sk-SECRET1"}}},
                         "gateway":{"auth":{"token":"TOKEN2"}},"channels":{"x":{"botToken":"T3","appSecret":"S4","password":"P5"}},
                         "plain":"visible"}})")
                    .ok());
    const std::string logged = testing::internal::GetCapturedStderr();
    log::set_filter("info");
    // The secrets sit at different depths and under five different key names, so masking has to
    // walk nested objects.
    for (const char* secret : {"sk-SECRET1", "TOKEN2", "T3", "S4", "P5"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    // Without this check an empty log would pass the loop above.
    EXPECT_NE(logged.find("visible"), std::string::npos);
    EXPECT_NE(logged.find("[保存配置] 配置内容: "), std::string::npos);
    // The file itself keeps the real values.
    EXPECT_NE(test::read_file(config::get_config_path()).find("sk-SECRET1"), std::string::npos);
}

TEST(ConfigCommands, EnvValueCommands) {
    TempHome home;
    // An unset variable is a successful answer holding null, so callers can tell it from a
    // failure.
    EXPECT_EQ(call("get_env_value", R"({"key":"K"})").value(), nullptr);
    EXPECT_EQ(call("save_env_value", R"({"key":"K","value":"v 1"})").value(), "环境变量已保存");
    EXPECT_EQ(call("get_env_value", R"({"key":"K"})").value(), "v 1");

    // The JSON escape turns into a real line break once parsed, which a file with one variable per
    // line cannot hold.
    auto refused = call("save_env_value", R"({"key":"K","value":"a\nb"})");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().rfind("保存环境变量失败: ", 0), 0u) << refused.error();
    EXPECT_EQ(call("get_env_value", R"({"key":"K"})").value(), "v 1");
}

TEST(ConfigCommands, EnvValuesNeverReachTheLog) {
    TempHome home;
    log::set_filter("debug");
    testing::internal::CaptureStderr();
    call("save_env_value", R"({"key":"K","value":"HUNTER2"})");
    call("get_env_value", R"({"key":"K"})");
    const std::string logged = testing::internal::GetCapturedStderr();
    log::set_filter("info");
    EXPECT_EQ(logged.find("HUNTER2"), std::string::npos);
    // Proves that the read was logged at debug level, so the missing value above means masking and
    // not silence.
    EXPECT_NE(logged.find("[获取环境变量] K=*** (已脱敏)"), std::string::npos) << logged;
}

// A FIFO in place of a file used to hang every reader, and a writer while
// holding the file's lock, so every later save waited too.
TEST(ConfigCommands, AFifoInPlaceOfEitherFileFailsAtOnceNamingIt) {
    TempHome home;
    // mkfifo makes no parent folders, and nothing has created this one yet.
    ASSERT_EQ(mkdir(config::get_config_dir().c_str(), 0700), 0);
    for (const auto& path : {config::get_config_path(), config::get_env_path()}) {
        ::unlink(path.c_str());  // the env file the first round wrote
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        std::vector<Result<Json>> answers;
        // Opening a FIFO for reading normally blocks until a writer appears, hence the time limit
        // around the calls.
        EXPECT_TRUE(test::ends_within(std::chrono::seconds(10), path, [&] {
            // The second save would wait here if the first failed without letting go of the lock.
            // One argument object serves every command, because keys a command does not use are
            // ignored.
            for (const char* name : {"get_config", "save_env_value", "save_env_value", "get_env_value"})
                answers.push_back(call(name, R"({"key":"K","value":"v"})"));
        }));
        const std::string why = "不是普通文件: " + path;
        // The two files fail independently: with the configuration blocked, saving a variable
        // still works, and the other way round.
        if (path == config::get_config_path()) {
            ASSERT_FALSE(answers.at(0).ok());
            EXPECT_EQ(answers.at(0).error(), "读取配置文件失败: " + why);
            EXPECT_TRUE(answers.at(1).ok()) << answers.at(1).error();
        } else {
            EXPECT_TRUE(answers.at(0).ok()) << answers.at(0).error();
            for (std::size_t i : {1, 2}) {
                ASSERT_FALSE(answers.at(i).ok());
                EXPECT_EQ(answers.at(i).error(), "保存环境变量失败: " + why);
            }
            // Reading a variable has no error for a bad file: a FIFO gives null, just like a
            // missing variable.
            EXPECT_EQ(answers.at(3).value(), nullptr);
        }
        ::unlink(path.c_str());
    }
}

TEST(ConfigCommands, BridgeErrorsLeaveFilesUntouched) {
    TempHome home;
    struct {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"save_env_value", R"({"key":"K"})", "command save_env_value missing required key value"},
        {"save_env_value", R"({"key":"K","value":null})", "command save_env_value missing required key value"},
        {"save_env_value", R"({"key":1,"value":"v"})",
         "invalid args `key` for command `save_env_value`: expected string"},
        {"save_config", R"({})", "command save_config missing required key config"},
        {"saveEnvValue", R"({"key":"K","value":"v"})", "command saveEnvValue not found"},
        {"get_env_value", R"([1])", "invalid args for command `get_env_value`: expected a JSON object"},
    };
    for (const auto& c : cases) {
        auto r = call(c.name, c.args);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error);
    }
    // Arguments are rejected before the command touches the disk, so neither file is even created.
    EXPECT_FALSE(test::exists(config::get_env_path()));
    EXPECT_FALSE(test::exists(config::get_config_path()));
}

}  // namespace
}  // namespace ravlin
