// test_channel.
#include "commands/diagnostics/channel_test.h"

#include <ctime>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/registry.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "commands/diagnostics/extract_json.h"
#include "utils/shell/runners.h"

namespace ravlin::diagnostics {
namespace {

constexpr auto log_target = log::target::diagnostics;

// The channels that are sent a test message, and where their target lives.
struct TestTarget {
    // In lower case, because target_of compares it exactly.
    std::string_view channel;
    // Name of the env file variable that holds the recipient of the test message.
    std::string_view variable;
};
// A channel missing from this table is judged by its status alone, and no message is sent for it.
constexpr TestTarget kTargets[] = {
    {"telegram", "RAVLIN_TELEGRAM_USERID"},
    {"discord", "RAVLIN_DISCORD_TESTCHANNELID"},
    {"slack", "RAVLIN_SLACK_TESTCHANNELID"},
    {"feishu", "RAVLIN_FEISHU_TESTCHATID"},
};

// Expects a name already in lower case. The pointer leads into the constant table, so it stays
// valid for the whole run; null means the channel gets no test message.
const TestTarget* target_of(std::string_view lc) {
    for (const auto& t : kTargets)
        if (t.channel == lc) return &t;
    return nullptr;
}

// The tool's JSON, or a discarded value when it is not JSON or nests deeper
// than any report does: the parser recurses, and a runaway depth would
// overflow the stack.
Json parse_report(const std::string& text) {
    // Counts open brackets in one flat pass, without recursion, before the parser sees the text.
    int depth = 0;
    // Brackets inside strings do not nest and must not count. `escaped` keeps the quote in "a\"["
    // from ending the string too early, which would make the bracket after it look real.
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            // 256 open levels are accepted and the 257th is refused.
            if (++depth > 256) return Json(Json::value_t::discarded);
        } else if (c == '}' || c == ']') {
            // A stray closer can take the count below zero. That does no harm to the limit,
            // because the parser gives up at such a closer and never reaches what follows.
            --depth;
        }
    }
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value, the
    // same result as for too much depth.
    return Json::parse(text, nullptr, false);
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// localtime_r fills the caller's own struct, where plain localtime would share a static one
// between threads. The text takes 19 characters plus the terminator, well within the buffer.
std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// How the status step ended: a status word, a "not configured" line, or a
// reason why the status could not be read.
struct StatusStep {
    enum { good, not_configured, bad } kind;
    std::string text;  // the status word, or the reason
};

// The first line that starts with "- " and mentions the channel decides. For telegram, "- Telegram
// default: enabled, configured" gives good with the text "enabled, configured". The name is
// compared without regard to case, the state words exactly. JSON is tried only when no such line
// exists.
StatusStep read_status(const std::string& channel, const std::string& lc, const std::string& output) {
    for (auto raw : text::lines(output)) {
        const std::string_view line = text::trim(raw);
        if (!text::starts_with(line, "- ") || !contains(text::ascii_lower(line), lc)) continue;
        const bool enabled = contains(line, "enabled");
        // "not configured" contains "configured", so the second test is needed to tell the two
        // apart.
        const bool configured = contains(line, "configured") && !contains(line, "not configured");
        const bool linked = contains(line, "linked");
        const auto colon = line.find(':');
        // What follows the first colon, or an empty text when the line has none.
        const std::string detail(colon == std::string_view::npos ? "" : text::trim(line.substr(colon + 1)));
        log::info(log_target, "[渠道测试] {} 状态: {}", channel,
                  fmt::format("enabled={}, configured={}, linked={}", enabled, configured, linked));
        if (!configured) return {StatusStep::not_configured, ""};
        // A linked channel gets a fixed word; otherwise the line's own detail is shown, and a
        // general word stands in when there is no detail.
        return {StatusStep::good, linked ? "已链接" : !detail.empty() ? detail : "已配置"};
    }
    // No status line: a JSON report, {"channels": {"<lc>": {"configured": true, "linked": …}}}.
    if (auto block = extract_json(output)) {
        const Json doc = parse_report(*block);
        if (doc.is_object() && doc.contains("channels") && doc["channels"].is_object() &&
            doc["channels"].contains(lc)) {
            // `doc` is const, and the const operator[] must not be used with a missing key, hence
            // the contains checks before it.
            const Json& c = doc["channels"][lc];
            // The comparison needs a JSON boolean: the string "true" or the number 1 does not
            // pass. Anything but true falls through to the bad result below.
            if (c.is_object() && c.contains("configured") && c["configured"] == true)
                return {StatusStep::good, c.contains("linked") && c["linked"] == true ? "已链接" : "已配置"};
        }
    }
    return {StatusStep::bad, fmt::format("无法解析 {} 的状态", channel)};
}

// Strict as well: only a present key with the boolean true counts.
bool is_true(const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && *it == true;
}

bool has_key(const Json& v, const char* key) { return v.is_object() && v.contains(key); }

}  // namespace

// With a JSON block in the output its fields decide, and a block that cannot be parsed counts as
// not delivered. Without one, the plain text is taken as delivered unless it contains "error" or
// "failed" in upper or lower case.
bool delivered(std::string_view output) {
    auto block = extract_json(output);
    if (!block) {
        log::info(log_target, "[渠道测试] 未提取到 JSON，检查关键词");
        const std::string lower = text::ascii_lower(output);
        return !contains(lower, "error") && !contains(lower, "failed");
    }
    log::info(log_target, "[渠道测试] 提取到 JSON: {}", *block);
    const Json v = parse_report(*block);
    if (v.is_discarded()) {
        log::info(log_target, "[渠道测试] JSON 解析失败");
        return false;
    }
    // Filled in the order in which the log line below prints them.
    bool flags[6] = {};
    if (v.is_object()) {
        const Json* payload = v.contains("payload") ? &v["payload"] : nullptr;
        flags[0] = is_true(v, "ok");
        flags[1] = is_true(v, "success");
        // The key's presence is enough here and in the other two messageId tests; its value is not
        // looked at.
        flags[2] = v.contains("messageId");
        flags[3] = payload && payload->is_object() && is_true(*payload, "ok");
        flags[4] = payload && has_key(*payload, "messageId");
        flags[5] = payload && payload->is_object() && payload->contains("result") &&
                   has_key((*payload)["result"], "messageId");
    }
    log::info(log_target,
              "[渠道测试] 判断条件: ok={}, success={}, messageId={}, payload.ok={}, payload.messageId={}, "
              "payload.result.messageId={}",
              flags[0], flags[1], flags[2], flags[3], flags[4], flags[5]);
    // One sign is enough, since replies differ in shape: {"payload": {"result": {"messageId":
    // "7"}}} sets only the last flag and still counts as delivered.
    for (bool f : flags)
        if (f) return true;
    return false;
}

// `limit` applies to each run of the tool, so with the default the status and send runs together
// may take up to 120 seconds. The result carries the channel as the caller spelled it; the
// lower-case form goes to the tool and the lookups.
ChannelTestResult test_channel(const std::string& channel, std::chrono::milliseconds limit) {
    const std::string lc = text::ascii_lower(channel);
    log::info(log_target, "[渠道测试] 测试渠道: {}", channel);
    log::info(log_target, "[渠道测试] 步骤1: 检查渠道状态...");

    // Starts as bad, so a failed status command only has to fill in the reason.
    StatusStep status{StatusStep::bad, ""};
    if (auto out = shell::run_ravlin({"channels", "status"}, limit); !out) {
        status.text = fmt::format("命令执行失败: {}", out.error());
    } else {
        log::info(log_target, "[渠道测试] status 命令执行成功");
        status = read_status(channel, lc, *out);
    }
    // Kept apart from the bad case because the user can act on it: the error text holds the
    // command that adds the channel.
    if (status.kind == StatusStep::not_configured) {
        log::info(log_target, "[渠道测试] {} 未配置", channel);
        return {false, channel, fmt::format("{} 未配置", channel),
                fmt::format("请运行: ravlin channels add --channel {}", lc)};
    }
    if (status.kind == StatusStep::bad) {
        log::info(log_target, "[渠道测试] {}", status.text);
        log::info(log_target, "[渠道测试] {} 状态检查失败，不发送测试消息", channel);
        return {false, channel, fmt::format("{} 未连接", channel),
                status.text.empty() ? "渠道未运行或未配置" : status.text};
    }

    // Only a good status gets this far, so the text is now the status word and no longer a reason.
    const std::string& word = status.text;
    log::info(log_target, "[渠道测试] {} 状态正常 ({})", channel, word);
    const TestTarget* target = target_of(lc);
    if (!target) {
        log::info(log_target, "[渠道测试] {} 不需要发送测试消息（状态检查即可）", channel);
        return {true, channel, fmt::format("{} 状态正常 ({})", channel, word), std::nullopt};
    }

    log::info(log_target, "[渠道测试] 步骤2: 获取测试目标...");
    const auto to = config::read_env_value(config::get_env_path(), target->variable);
    // A missing recipient is not a failure: the status was already found good, so the test
    // succeeds and names the variable to set.
    if (!to) {
        const std::string hint = fmt::format("请配置 {}", target->variable);
        log::info(log_target, "[渠道测试] {} 未配置测试目标，跳过发送消息 ({})", channel, hint);
        return {true, channel, fmt::format("{} 状态正常 ({}) - {}", channel, word, hint), std::nullopt};
    }

    log::info(log_target, "[渠道测试] 步骤3: 发送测试消息到 {}...", *to);
    const std::string text = fmt::format("🤖 Ravlin 测试消息\n\n✅ 连接成功！\n⏰ {}", local_time_text());
    log::info(log_target, "[渠道测试] 执行: ravlin message send --channel {} --target {} ...", lc, *to);
    // Each argument is its own list element, and the message, line breaks included, is one of
    // them. --json asks for the reply that delivered() reads.
    auto sent =
        shell::run_ravlin({"message", "send", "--channel", lc, "--target", *to, "--message", text, "--json"}, limit);
    if (!sent) {
        log::info(log_target, "[渠道测试] ✗ {} 发送命令执行失败: {}", channel, sent.error());
        return {false, channel, fmt::format("{} 消息发送失败", channel), sent.error()};
    }
    log::info(log_target, "[渠道测试] 发送命令输出长度: {}", sent->size());
    // The command can succeed and still report that nothing was sent, so its output is judged too.
    // On failure the whole output becomes the error text.
    if (!delivered(*sent)) {
        log::info(log_target, "[渠道测试] ✗ {} 测试消息发送失败", channel);
        return {false, channel, fmt::format("{} 消息发送失败", channel), *sent};
    }
    log::info(log_target, "[渠道测试] ✓ {} 测试消息发送成功", channel);
    return {true, channel, fmt::format("{} 测试消息已发送 ({})", channel, word), std::nullopt};
}

}  // namespace ravlin::diagnostics

namespace ravlin {

// The handler gives no limit, so calls through the bridge use kChannelTestLimit.
std::vector<Command> channel_test_commands() {
    return {
        {"test_channel", "channelType: string",
         [](const Args& a) { return diagnostics::test_channel(a.required<std::string>("channelType")); }},
    };
}

}  // namespace ravlin
