// test_ai_connection.
#include "commands/diagnostics/ai_test.h"

#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"

namespace ravlin::diagnostics {
namespace {

constexpr auto log_target = log::target::diagnostics;
constexpr std::string_view kSilentFailure = "ravlin agent 执行失败，没有任何输出";

// Node prints these on standard output around the answer; they say nothing
// about the connection.
std::string without_warnings(const std::string& out) {
    std::string kept;
    // The flag, not an empty `kept`, decides about the separator, so a blank first line still gets
    // its newline.
    bool first = true;
    for (auto line : text::lines(out)) {
        if (line.find("ExperimentalWarning") != std::string_view::npos) continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return kept;
}

// Judges the text of a run that itself succeeded. Lowering the text first lets "Error" and "ERROR"
// match; the two status codes are looked for as they are.
bool looks_failed(const std::string& filtered) {
    return text::ascii_lower(filtered).find("error") != std::string::npos ||
           filtered.find("401") != std::string::npos || filtered.find("403") != std::string::npos;
}

}  // namespace

AiTestResult test_ai_connection(shell::Limit limit) {
    log::info(log_target, "[AI测试] 开始测试 AI 连接...");
    // A steady clock keeps the latency right when the system time is changed during the run.
    const auto started = std::chrono::steady_clock::now();
    log::info(log_target, "[AI测试] 执行: ravlin agent --local --to +1234567890 --message 回复 OK");
    auto out = shell::run_ravlin({"agent", "--local", "--to", "+1234567890", "--message", "回复 OK"}, limit);
    AiTestResult result;
    // Taken before the outcome is looked at, so a failed test reports its latency too.
    result.latency_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    log::info(log_target, "[AI测试] 命令执行完成, 耗时: {}ms", result.latency_ms);
    if (!out) {
        // A tool that fails without a word still gets a readable reason.
        result.error = text::trim(out.error()).empty() ? std::string(kSilentFailure) : out.error();
        log::warn(log_target, "[AI测试] ✗ AI 连接测试失败: {}", *result.error);
        return result;
    }
    log::debug(log_target, "[AI测试] 原始输出: {}", *out);
    std::string filtered = without_warnings(*out);
    // The filtered text is both judged and handed on, so a dropped warning line can neither fail
    // the test nor appear in the result.
    if (looks_failed(filtered)) {
        // Logged first, because the next line moves the text away.
        log::warn(log_target, "[AI测试] ✗ AI 连接测试失败: {}", filtered);
        result.error = std::move(filtered);
        return result;
    }
    log::info(log_target, "[AI测试] ✓ AI 连接测试成功");
    result.success = true;
    result.response = std::move(filtered);
    return result;
}

}  // namespace ravlin::diagnostics

namespace ravlin {

// The command ignores its arguments, so a test started this way runs with the default limit of 120
// seconds.
std::vector<Command> ai_test_commands() {
    return {
        {"test_ai_connection", [](const Args&) { return diagnostics::test_ai_connection(); }},
    };
}

}  // namespace ravlin
