// A document broken by a hand edit: every command that reads it fails or
// carries on, but none quotes the secret the mistake was made in, neither in
// its answer nor in any log line (at trace level).
#include <gtest/gtest.h>

#include "base/logger.h"
#include "commands/config/paths.h"
#include "commands/installer/fixture.h"
#include "main/app_commands.h"

namespace ravlin {
namespace {

using test::Reply;
using test::Standin;

class BrokenDocument : public test::ToolchainTest {};

TEST_F(BrokenDocument, NoAnswerOrLogLineQuotesTheSecret) {
    Standin ravlin(bin, "ravlin");
    ravlin.fallback(Reply{});

    // The three common mistakes, each in a different secret.
    const struct {
        const char* mistake;
        const char* secret;
        const char* text;
    } documents[] = {
        {"a stray character after a value", "sk-STRAY7f3a9c",
         "{\n  \"models\": {\"providers\": {\"p\": {\"apiKey\": \"sk-STRAY7f3a9c\"x, \"models\": []}}}\n}"},
        {"a line break pasted into a token", "BREAK9d2e71",
         "{\n  \"channels\": {\"telegram\": {\"botToken\": \"123456:BREAK9d2e71\n\"}}\n}"},
        {"a missing closing quote", "QUOTE4b8c05",
         "{\n  \"gateway\": {\"auth\": {\"token\": \"QUOTE4b8c05,\n    \"mode\": \"token\"}}\n}"},
    };
    const Json agent = {{"id", "helper"},     {"name", "H"},           {"emoji", "🤖"},    {"workspace", "~/w"},
                        {"isDefault", false}, {"sandboxMode", "off"},  {"toolsAllow", {}},   {"toolsDeny", {}},
                        {"bindings", {}},     {"mentionPatterns", {}}, {"subagentAllow", {}}};
    const struct {
        const char* name;
        Json args;
    } commands[] = {
        {"get_config", Json::object()},
        {"get_ai_config", Json::object()},
        {"save_provider",
         {{"providerName", "p"}, {"baseUrl", "u"}, {"apiKey", nullptr}, {"apiType", "x"}, {"models", Json::array()}}},
        {"delete_provider", {{"providerName", "p"}}},
        {"set_primary_model", {{"modelId", "p/m"}}},
        {"add_available_model", {{"modelId", "p/m"}}},
        {"remove_available_model", {{"modelId", "p/m"}}},
        {"get_agents_list", Json::object()},
        {"save_agent", {{"agent", agent}}},
        {"delete_agent", {{"agentId", "helper"}}},
        {"set_default_agent", {{"agentId", "main"}}},
        {"get_channels_config", Json::object()},
        {"save_channel_config",
         {{"channel", {{"id", "slack"}, {"channel_type", "slack"}, {"enabled", true}, {"config", Json::object()}}}}},
        {"clear_channel_config", {{"channelId", "slack"}}},
        {"get_skills_list", Json::object()},
        {"save_skill_config", {{"skillId", "github"}, {"enabled", true}, {"config", Json::object()}}},
        {"install_skill", {{"skillId", "github"}, {"packageName", "@x/github"}}},
        {"uninstall_skill", {{"skillId", "github"}}},
        {"get_or_create_gateway_token", Json::object()},
        {"get_dashboard_url", Json::object()},
        {"run_security_scan", Json::object()},
        {"fix_security_issues", {{"issueIds", {"no_gateway_token", "permissions"}}}},
    };

    log::set_filter("trace");
    for (const auto& d : documents) {
        SCOPED_TRACE(d.mistake);
        test::write_file(config::get_config_path(), d.text);
        testing::internal::CaptureStderr();
        std::string answers;
        int failures = 0;
        for (const auto& c : commands) {
            auto r = app_registry().invoke(c.name, c.args);
            failures += !r.ok();
            answers += std::string(c.name) + ": " + (r.ok() ? r.value().dump() : r.error()) + "\n";
        }
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answers.find(d.secret), std::string::npos) << answers;
        EXPECT_EQ(logged.find(d.secret), std::string::npos) << logged;
        // Where it went wrong is still said.
        EXPECT_NE(answers.find("解析配置文件失败: [json.exception.parse_error.101] parse error at line "),
                  std::string::npos)
            << answers;
        EXPECT_GE(failures, 15);
        EXPECT_EQ(test::read_file(config::get_config_path()), d.text) << "a broken document is never overwritten";
    }
    log::set_filter("info");
}

}  // namespace
}  // namespace ravlin
