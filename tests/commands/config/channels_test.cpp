// Channel settings: the listing, saving and clearing, through the registry.
#include "commands/config/channels.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>
#include <vector>

#include "base/logger.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin::config {
namespace {

using test::TempHome;

Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }

Json channel(const char* id, Json config, bool enabled = true) {
    return {{"channel", {{"id", id}, {"channel_type", id}, {"enabled", enabled}, {"config", std::move(config)}}}};
}

Document document() { return Document::parse(test::read_file(get_config_path())); }

// The listing as {"id": [enabled, config]}, for short expectations.
Json listing_summary() {
    auto r = call("get_channels_config");
    EXPECT_TRUE(r.ok()) << r.error();
    Json out = Json::object();
    for (const auto& c : r.value()) out[c["id"].get<std::string>()] = Json::array({c["enabled"], c["config"]});
    return out;
}

TEST(ChannelListing, NineChannelsInCatalogueOrderWhenNothingIsStored) {
    TempHome home;
    auto r = call("get_channels_config");
    ASSERT_TRUE(r.ok()) << r.error();
    std::string expected = "[";
    for (const char* id :
         {"telegram", "discord", "slack", "feishu", "whatsapp", "imessage", "wechat", "dingtalk", "qqbot"})
        expected += fmt::format(R"({}{{"id":"{}","channel_type":"{}","enabled":false,"config":{{}}}})",
                                expected.size() > 1 ? "," : "", id, id);
    EXPECT_EQ(r.value().dump(), expected + "]");
}

TEST(ChannelListing, SectionsAndTestTargets) {
    struct Case {
        const char* name;
        const char* doc;
        const char* env;
        const char* id;
        const char* expected;  // [enabled, config]
    };
    const Case cases[] = {
        {"env target alone", "{}", "export RAVLIN_TELEGRAM_USERID=\"42\"", "telegram", R"([true,{"userId":"42"}])"},
        {"non-boolean enabled with a key", R"({"channels":{"discord":{"enabled":"yes","botToken":"t"}}})", "",
         "discord", R"([true,{"botToken":"t"}])"},
        {"non-boolean enabled alone", R"({"channels":{"discord":{"enabled":"yes"}}})", "", "discord", R"([false,{}])"},
        {"enabled true alone", R"({"channels":{"imessage":{"enabled":true}}})", "", "imessage", R"([true,{}])"},
        {"enabled false with a key", R"({"channels":{"wechat":{"enabled":false,"appId":1}}})", "", "wechat",
         R"([true,{"appId":1}])"},
        {"section not an object", R"({"channels":{"slack":"on"}})", "", "slack", R"([false,{}])"},
        {"channels not an object", R"({"channels":[1]})", "", "telegram", R"([false,{}])"},
        {"root not an object", "[1,2]", "", "telegram", R"([false,{}])"},
        {"env wins over the section", R"({"channels":{"feishu":{"testChatId":"old","appId":"a"}}})",
         "export RAVLIN_FEISHU_TESTCHATID='new'", "feishu", R"([true,{"appId":"a","testChatId":"new"}])"},
        {"only the catalogue's targets are read", "{}", "export RAVLIN_WHATSAPP_USERID=\"1\"", "whatsapp",
         R"([false,{}])"},
        {"the last line of a variable wins, as in a shell", "{}",
         "export RAVLIN_SLACK_TESTCHANNELID=\"C1\"\nexport RAVLIN_SLACK_TESTCHANNELID=\"C2\"", "slack",
         R"([true,{"testChannelId":"C2"}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        test::write_file(get_config_path(), c.doc);
        if (*c.env) test::write_file(get_env_path(), c.env);
        EXPECT_EQ(listing_summary()[c.id].dump(), c.expected);
    }
}

TEST(ChannelListing, UnreadableDocumentIsTheError) {
    TempHome home;
    test::write_file(get_config_path(), "{,}");
    auto r = call("get_channels_config");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("解析配置文件失败: ", 0), 0u) << r.error();
}

TEST(ChannelSave, WritesTheSectionPluginEntriesAndTestTarget) {
    TempHome home;
    test::write_file(get_config_path(), R"({"plugins":{"allow":["x"]},"other":{"kept":true}})");
    auto r = call("save_channel_config",
                  channel("telegram", {{"botToken", "123:abc"}, {"userId", "42"}, {"dmPolicy", "open"}}, false));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "telegram 配置已保存");
    const Document d = document();
    EXPECT_EQ(d["channels"]["telegram"].dump(), R"({"botToken":"123:abc","dmPolicy":"open","enabled":true})")
        << "the record's enabled=false is not consulted; userId never enters the section";
    EXPECT_EQ(d["plugins"]["allow"].dump(), R"(["x","telegram"])");
    EXPECT_EQ(d["plugins"]["entries"].dump(), R"({"telegram":{"enabled":true}})");
    EXPECT_EQ(d["other"].dump(), R"({"kept":true})");
    EXPECT_EQ(read_env_value(get_env_path(), "RAVLIN_TELEGRAM_USERID"), "42");

    // Again, with fewer keys and config.enabled = false.
    ASSERT_TRUE(call("save_channel_config", channel("telegram", {{"enabled", false}, {"userId", "43"}})).ok());
    const Document again = document();
    EXPECT_EQ(again["channels"]["telegram"].dump(), R"({"enabled":false})");
    EXPECT_EQ(again["plugins"]["allow"].dump(), R"(["x","telegram"])") << "never twice";
    EXPECT_EQ(read_env_value(get_env_path(), "RAVLIN_TELEGRAM_USERID"), "43");
}

// A test target the user empties goes, or the listing shows it again and
// the channel test keeps messaging the old chat.
TEST(ChannelSave, ATestTargetNoLongerGivenIsRemoved) {
    const struct {
        const char* name;
        Json config;
    } cases[] = {
        {"left out", {{"botToken", "b"}}},
        {"emptied", {{"botToken", "b"}, {"testChannelId", ""}}},
        {"not text", {{"botToken", "b"}, {"testChannelId", 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        test::write_file(get_env_path(),
                         "export A=\"1\"\nexport RAVLIN_DISCORD_TESTCHANNELID=\"C1\"\n"
                         "export RAVLIN_DISCORD_USERID=\"U1\"\nexport RAVLIN_SLACK_TESTCHANNELID=\"S1\"\n");
        ASSERT_TRUE(call("save_channel_config", channel("discord", c.config)).ok());
        EXPECT_EQ(test::read_file(get_env_path()), "export A=\"1\"\nexport RAVLIN_SLACK_TESTCHANNELID=\"S1\"\n");
        EXPECT_EQ(listing_summary()["discord"].dump(), R"([true,{"botToken":"b"}])");
    }
    // A channel with nothing to remove leaves the file as it is, byte for byte.
    TempHome home;
    test::write_file(get_env_path(), "export A=1");
    ASSERT_TRUE(call("save_channel_config", channel("whatsapp", {{"dmPolicy", "open"}})).ok());
    EXPECT_EQ(test::read_file(get_env_path()), "export A=1");
}

// The plugin entry's own settings stay; only its switch is the channel's.
TEST(ChannelSave, ThePluginEntryKeepsItsSettings) {
    TempHome home;
    test::write_file(get_config_path(),
                     R"({"plugins":{"allow":[],"entries":{"feishu":{"enabled":false,"config":{"region":"cn"}},
                         "slack":"not an object"}}})");
    ASSERT_TRUE(call("save_channel_config", channel("feishu", {{"appId", "a"}})).ok());
    ASSERT_TRUE(call("save_channel_config", channel("slack", {{"botToken", "b"}})).ok());
    EXPECT_EQ(document()["plugins"]["entries"],
              Document::parse(R"({"feishu":{"enabled":true,"config":{"region":"cn"}},"slack":{"enabled":true}})"));
}

TEST(ChannelSave, EveryTestTargetFieldOfAnyChannelGoesToTheEnvFile) {
    TempHome home;
    test::write_file(get_env_path(), "# mine\nexport OTHER=\"1\"");
    ASSERT_TRUE(
        call("save_channel_config",
             channel("dingtalk", {{"appKey", "k"}, {"testChatId", "c"}, {"testChannelId", "h"}, {"userId", "u"}}))
            .ok());
    EXPECT_EQ(document()["channels"]["dingtalk"].dump(), R"({"appKey":"k","enabled":true})");
    EXPECT_EQ(test::read_file(get_env_path()),
              "# mine\nexport OTHER=\"1\"\nexport RAVLIN_DINGTALK_TESTCHATID=\"c\"\n"
              "export RAVLIN_DINGTALK_TESTCHANNELID=\"h\"\nexport RAVLIN_DINGTALK_USERID=\"u\"\n");
}

TEST(ChannelSave, RefusedArgumentsAndDocumentsChangeNothing) {
    struct Case {
        const char* name;
        const char* doc;  // nullptr: no file
        Json args;
        const char* error_start;
    };
    const Case cases[] = {
        {"missing key",
         nullptr,
         {{"channel", {{"id", "slack"}, {"channel_type", "slack"}, {"config", Json::object()}}}},
         "command save_channel_config missing required key channel.enabled"},
        {"config not an object",
         nullptr,
         {{"channel", {{"id", "slack"}, {"channel_type", "slack"}, {"enabled", true}, {"config", "x"}}}},
         "invalid args `channel.config`"},
        {"test target with a line break", nullptr, channel("slack", {{"botToken", "b"}, {"testChannelId", "C\n1"}}),
         "保存测试目标 RAVLIN_SLACK_TESTCHANNELID 失败: "},
        {"channels not an object", R"({"channels":"x"})", channel("slack", {{"botToken", "b"}}),
         "配置文件格式无效: channels 不是 JSON 对象"},
        {"plugins.entries not an object", R"({"plugins":{"entries":[]}})", channel("slack", {{"botToken", "b"}}),
         "配置文件格式无效: plugins.entries 不是 JSON 对象"},
        {"unparsable document", "{", channel("slack", {{"testChannelId", "C1"}}), "解析配置文件失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        if (c.doc) test::write_file(get_config_path(), c.doc);
        auto r = call("save_channel_config", c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind(c.error_start, 0), 0u) << r.error();
        EXPECT_EQ(test::exists(get_config_path()) ? test::read_file(get_config_path()) : "(none)",
                  c.doc ? c.doc : "(none)");
        EXPECT_FALSE(test::exists(get_env_path()));
    }
}

TEST(ChannelSave, AFailedEnvWriteIsReportedNotSaved) {
    TempHome home;
    ASSERT_EQ(::mkdir(home.ravlin_dir().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(get_env_path().c_str(), 0700), 0);  // a folder where the env file should be
    auto r = call("save_channel_config", channel("feishu", {{"appId", "a"}, {"testChatId", "oc_1"}}));
    ASSERT_FALSE(r.ok()) << "must not answer 已保存";
    EXPECT_EQ(r.error().rfind("feishu 配置已写入 ravlin.json，但测试目标未能写入环境文件 " + get_env_path() + ": ", 0),
              0u)
        << r.error();
    // What the message says was written is there.
    EXPECT_EQ(document()["channels"]["feishu"].dump(), R"({"appId":"a","enabled":true})");
}

TEST(ChannelSave, OverlappingSavesOfDifferentChannelsAllSurvive) {
    TempHome home;
    std::vector<std::thread> threads;
    for (const auto& entry : channel_catalogue())
        threads.emplace_back([id = std::string(entry.id)] {
            for (int i = 0; i < 5; ++i)
                EXPECT_TRUE(call("save_channel_config", channel(id.c_str(), {{"n", i}, {"userId", id}})).ok());
        });
    for (auto& t : threads) t.join();
    const Document d = document();
    EXPECT_EQ(d["channels"].size(), 9u);
    EXPECT_EQ(d["plugins"]["allow"].size(), 9u);
    EXPECT_EQ(d["plugins"]["entries"].size(), 9u);
    for (const auto& entry : channel_catalogue()) {
        EXPECT_EQ(d["channels"][std::string(entry.id)]["n"], 4);
        EXPECT_EQ(read_env_value(get_env_path(), test_target_variable(entry.id, "userId")), std::string(entry.id));
    }
}

TEST(ChannelClear, RemovesEveryTraceAndNothingElse) {
    TempHome home;
    test::write_file(get_config_path(),
                     R"({"channels":{"slack":{"enabled":true},"discord":{"botToken":"d"}},
                         "plugins":{"allow":["slack",1,"discord","slack",{"slack":1}],
                                    "entries":{"slack":{"enabled":true},"discord":{"enabled":true}}}})");
    test::write_file(get_env_path(),
                     "export RAVLIN_SLACK_TESTCHANNELID=\"C1\"\r\n# note\nexport RAVLIN_DISCORD_TESTCHANNELID=\"D\"\n"
                     "export RAVLIN_SLACK_USERID=\"u\"\nexport RAVLIN_SLACK_TESTCHATID=\"t\"\nexport A=\"1\"\n");
    log::set_filter("info");
    testing::internal::CaptureStderr();
    auto r = call("clear_channel_config", {{"channelId", "slack"}});
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "slack 配置已清空");
    const Document d = document();
    EXPECT_EQ(d["channels"].dump(), R"({"discord":{"botToken":"d"}})");
    EXPECT_EQ(d["plugins"]["allow"].dump(), R"([1,"discord",{"slack":1}])");
    EXPECT_EQ(d["plugins"]["entries"].dump(), R"({"discord":{"enabled":true}})");
    EXPECT_EQ(test::read_file(get_env_path()), "# note\nexport RAVLIN_DISCORD_TESTCHANNELID=\"D\"\nexport A=\"1\"\n");
    for (const char* line :
         {"[清空渠道配置] 已从 channels 中删除: slack", "[清空渠道配置] 已从 plugins.allow 中删除: slack",
          "[清空渠道配置] 已从 plugins.entries 中删除: slack"})
        EXPECT_NE(logged.find(line), std::string::npos) << line;
    EXPECT_EQ(listing_summary()["slack"].dump(), R"([false,{}])");
}

TEST(ChannelClear, NeverSavedChannelAndFailures) {
    TempHome home;
    auto r = call("clear_channel_config", {{"channelId", "qqbot"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "qqbot 配置已清空");

    test::write_file(get_config_path(), "{oops");
    auto unreadable = call("clear_channel_config", {{"channelId", "qqbot"}});
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().rfind("解析配置文件失败: ", 0), 0u) << unreadable.error();

    // The document is cleared; the env file cannot be rewritten: said, not hidden.
    test::write_file(get_config_path(), R"({"channels":{"qqbot":{"appId":"q"}}})");
    std::remove(get_env_path().c_str());
    ASSERT_EQ(::mkdir(get_env_path().c_str(), 0700), 0);
    auto env_failed = call("clear_channel_config", {{"channelId", "qqbot"}});
    ASSERT_FALSE(env_failed.ok());
    EXPECT_EQ(env_failed.error().rfind("qqbot 已从 ravlin.json 中清除，但环境文件 " + get_env_path(), 0), 0u)
        << env_failed.error();
    EXPECT_EQ(document()["channels"].dump(), "{}");
}

}  // namespace
}  // namespace ravlin::config
