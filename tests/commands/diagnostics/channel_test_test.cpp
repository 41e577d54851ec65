// test_channel against a stand-in tool: reading the status, the test target,
// sending, and judging delivery.
#include "commands/diagnostics/channel_test.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "commands/config/paths.h"
#include "commands/installer/fixture.h"
#include "main/app_commands.h"

namespace ravlin::diagnostics {
namespace {

using test::Reply;
using test::Standin;

TEST(Delivery, JsonIndicatorsAndKeywords) {
    struct Case {
        const char* output;
        bool delivered;
    };
    // Presence is enough for messageId, even with null, but ok and success need the boolean true,
    // so "true" and 1 are refused. Members are also looked up in payload and in payload.result,
    // provided these are objects. Text without a JSON block goes by its words, in either case:
    // "FAILED" and "error" mean not delivered, and with no such word, even for empty output, the
    // message counts as delivered. "{ not json }" holds no such word and is still refused, so a
    // block that does not parse is not judged as plain text.
    const Case cases[] = {
        {R"j({"ok":true})j", true},
        {R"j({"success":true})j", true},
        {R"j({"messageId":null})j", true},
        {R"j({"payload":{"ok":true}})j", true},
        {R"j({"payload":{"messageId":"m1"}})j", true},
        {"[info] sending\n{\n  \"payload\": {\"result\": {\"messageId\": 5}}\n}\n", true},
        {R"j({"ok":false})j", false},
        {R"j({"ok":"true","success":1})j", false},
        {R"j({"payload":"messageId"})j", false},
        {R"j({"payload":{"result":[{"messageId":1}]}})j", false},
        {"[\n  {\"messageId\": 1}\n]", false},  // an array has none of the members
        {"{ not json }", false},
        {"\x1b[32m{\"ok\":true}\x1b[0m", true},
        {"Message FAILED: chat not found", false},
        {"error: 403", false},
        {"sent to 42", true},
        {"", true},
    };
    for (const auto& c : cases) EXPECT_EQ(delivered(c.output), c.delivered) << c.output;

    // Nested beyond any report: refused, not parsed into a stack overflow.
    std::string deep;
    // Each round opens one more object around the next. The 200000 closing braces added below
    // balance them, so the text is well formed and depth alone is the reason to refuse it.
    for (int i = 0; i < 200000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(200000, '}');
    EXPECT_FALSE(delivered(deep));
}

class ChannelTest : public test::ToolchainTest {
protected:
    // Turning the result into Json lets one comparison cover every member, with an unset error
    // showing as null. The hang tests pass a short limit; the others keep the default.
    Json run(const std::string& channel, std::chrono::milliseconds limit = kChannelTestLimit) {
        return Json(test_channel(channel, limit));
    }
};

TEST_F(ChannelTest, StatusTargetAndSend) {
    const std::string colored_json =
        "\x1b[33m[plugins] loading\x1b[0m\n{\n  \"channels\": {\n    \"whatsapp\": {\"configured\": true, "
        "\"linked\": false}\n  }\n}\n";
    struct Case {
        const char* name;
        const char* channel;
        Reply status;
        const char* target;  // RAVLIN_..._ variable line, or ""
        std::optional<Reply> send;
        const char* expected;
    };
    // The status line's last detail picks the wording: linked gives 已链接, a bare "configured" gives
    // 已配置, and running quotes the whole detail. "not configured" has to win over the word
    // "configured" inside it. Where no target is set, telegram, slack and discord style channels
    // can name a variable to fill in, while the whatsapp messages carry no such hint. A failing
    // send reports the tool's output if the exit code was 0, and its error text if not.
    const Case cases[] = {
        {"telegram linked, sent",
         "Telegram",
         {.out = "Channels:\n  - Telegram default: enabled, configured, linked\n"},
         "export RAVLIN_TELEGRAM_USERID=\"42\"",
         Reply{.out = R"j({"ok":true,"messageId":7})j"},
         R"j({"success":true,"channel":"Telegram","message":"Telegram 测试消息已发送 (已链接)","error":null})j"},
        {"slack detail as the word, no target",
         "slack",
         {.out = "- Slack default: enabled, configured, running\n"},
         "",
         std::nullopt,
         R"j({"success":true,"channel":"slack","message":"slack 状态正常 (enabled, configured, running) - 请配置 RAVLIN_SLACK_TESTCHANNELID","error":null})j"},
        {"configured without detail",
         "discord",
         {.out = "- discord configured\n"},
         "",
         std::nullopt,
         R"j({"success":true,"channel":"discord","message":"discord 状态正常 (已配置) - 请配置 RAVLIN_DISCORD_TESTCHANNELID","error":null})j"},
        {"not configured",
         "discord",
         {.out = "- Discord: enabled, not configured\n"},
         "",
         std::nullopt,
         R"j({"success":false,"channel":"discord","message":"discord 未配置","error":"请运行: ravlin channels add --channel discord"})j"},
        {"unlinked counts as linked",
         "whatsapp",
         {.out = "- WhatsApp: enabled, configured, unlinked\n"},
         "",
         std::nullopt,
         R"j({"success":true,"channel":"whatsapp","message":"whatsapp 状态正常 (已链接)","error":null})j"},
        {"JSON block after coloured lines",
         "whatsapp",
         {.out = colored_json},
         "",
         std::nullopt,
         R"j({"success":true,"channel":"whatsapp","message":"whatsapp 状态正常 (已配置)","error":null})j"},
        {"JSON without configured",
         "whatsapp",
         {.out = R"j({"channels":{"whatsapp":{"linked":true}}})j"},
         "",
         std::nullopt,
         R"j({"success":false,"channel":"whatsapp","message":"whatsapp 未连接","error":"无法解析 whatsapp 的状态"})j"},
        {"status fails",
         "feishu",
         {.err = "gateway down", .exit = 1},
         "",
         std::nullopt,
         R"j({"success":false,"channel":"feishu","message":"feishu 未连接","error":"命令执行失败: gateway down"})j"},
        {"send refused by the service",
         "feishu",
         {.out = "- feishu: configured, linked\n"},
         "export RAVLIN_FEISHU_TESTCHATID=\"oc_1\"",
         Reply{.out = R"j({"ok":false})j"},
         R"j({"success":false,"channel":"feishu","message":"feishu 消息发送失败","error":"{\"ok\":false}"})j"},
        {"send command fails",
         "slack",
         {.out = "- slack: configured\n"},
         "export RAVLIN_SLACK_TESTCHANNELID=\"C1\"",
         Reply{.err = "no such channel", .exit = 2},
         R"j({"success":false,"channel":"slack","message":"slack 消息发送失败","error":"no such channel"})j"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written even when the target is empty, so the variable of the case before cannot remain
        // and set off a send.
        test::write_file(config::get_env_path(), c.target);
        Standin ravlin(bin, "ravlin");
        ravlin.on({"channels", "status"}, c.status);
        if (c.send) ravlin.on({"message", "send", "**"}, *c.send);
        EXPECT_EQ(run(c.channel), Json::parse(c.expected));
        EXPECT_EQ(ravlin.calls_of({"message", "send"}).size(), c.send ? 1u : 0u);
        // The cases share one bin folder and one tool name, so a record left here would add this
        // case's sends to the next count.
        std::remove(ravlin.record_path().c_str());
    }
}

TEST_F(ChannelTest, SendsToTheTargetWithTheLowerCaseChannel) {
    // Single quotes and a blank in the value: the quotes must go and "4 2" must arrive as one
    // argument, not be split in two.
    test::write_file(config::get_env_path(), "export RAVLIN_TELEGRAM_USERID='4 2'");
    Standin ravlin(bin, "ravlin");
    ravlin.on({"channels", "status"}, Reply{.out = "- TELEGRAM: configured, linked\n"});
    ravlin.on({"message", "send", "**"}, Reply{.out = "sent"});
    // The caller's "TeleGram" and the listing's "TELEGRAM" differ in case, so this passes only if
    // the channel is matched without regard to case.
    EXPECT_TRUE(test_channel("TeleGram").success);
    const auto sends = ravlin.calls_of({"message", "send"});
    ASSERT_EQ(sends.size(), 1u);
    const auto& a = sends[0].args;
    // Two words, two option pairs, --message with its text and --json make nine. It is an ASSERT
    // because the indexes below would run past a shorter list.
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 7),
              (std::vector<std::string>{"message", "send", "--channel", "telegram", "--target", "4 2", "--message"}));
    EXPECT_EQ(a[7].rfind("🤖 Ravlin 测试消息\n\n✅ 连接成功！\n⏰ ", 0), 0u) << a[7];
    // The time changes with each run, so only its length is checked: 19 bytes after the fixed
    // beginning. Both sides count bytes, so the emoji and Chinese text weigh the same on each.
    EXPECT_EQ(a[7].size(), std::string("🤖 Ravlin 测试消息\n\n✅ 连接成功！\n⏰ ").size() + 19)
        << "YYYY-MM-DD HH:MM:SS";
    EXPECT_EQ(a[8], "--json");
}

TEST_F(ChannelTest, AHungToolIsEndedAndReported) {
    Standin hung(bin, "ravlin");
    hung.on({"channels", "status"}, Reply{.sleep_ms = 120000});
    // The tool would sleep for 120 s, so only the 300 ms limit can end the call in time. The
    // message gives whole seconds, and 300 ms reads as 1.
    const Json r = run("whatsapp", std::chrono::milliseconds(300));
    EXPECT_EQ(r, Json::parse(R"j({"success":false,"channel":"whatsapp","message":"whatsapp 未连接",
                                  "error":"命令执行失败: 命令超过 1 秒仍未结束，已终止"})j"));
    const auto calls = hung.calls_of({"channels", "status"});
    ASSERT_EQ(calls.size(), 1u);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still exists, so the tool must be both killed and reaped by the time
    // test_channel returns.
    EXPECT_NE(::kill(static_cast<pid_t>(calls[0].pid), 0), 0) << "the hung tool was ended";

    // The same for a send that never returns.
    test::write_file(config::get_env_path(), "export RAVLIN_DISCORD_TESTCHANNELID=\"D\"");
    // Takes over the same tool name. The status now answers at once, so the limit runs out in the
    // send, whose error lacks the 命令执行失败 prefix that a failed status gets.
    Standin slow_send(bin, "ravlin");
    slow_send.on({"channels", "status"}, Reply{.out = "- discord: configured\n"});
    slow_send.on({"message", "send", "**"}, Reply{.sleep_ms = 120000});
    EXPECT_EQ(run("discord", std::chrono::milliseconds(300)),
              Json::parse(R"j({"success":false,"channel":"discord","message":"discord 消息发送失败",
                              "error":"命令超过 1 秒仍未结束，已终止"})j"));
}

TEST_F(ChannelTest, TheCommandTakesTheChannelType) {
    Standin ravlin(bin, "ravlin");
    ravlin.on({"channels", "status"}, Reply{.out = "- iMessage default configured\n"});
    auto r = app_registry().invoke("test_channel", Json{{"channelType", "imessage"}});
    ASSERT_TRUE(r.ok()) << r.error();
    // Comparing the dumped text fixes the order of the members as well as their values, and shows
    // that the channel comes back as the caller wrote it.
    EXPECT_EQ(r.value().dump(),
              R"j({"success":true,"channel":"imessage","message":"imessage 状态正常 (已配置)","error":null})j");
}

}  // namespace
}  // namespace ravlin::diagnostics
