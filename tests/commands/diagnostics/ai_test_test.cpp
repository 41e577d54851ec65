// The AI connection test against the stand-in tool.
#include "commands/diagnostics/ai_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "base/registry.h"
#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/discovery.h"

namespace ravlin::diagnostics {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Standin;

const std::vector<std::string> kAgentTurn = {"agent", "--local", "--to", "+1234567890", "--message", "回复 OK"};

class AiTest : public ::testing::Test {
protected:
    test::TempHome home;
    Standin ravlin{test::nvm_default_bin(home.path()), "ravlin"};
};

Json run_through_bridge() {
    auto r = app_registry().invoke("test_ai_connection", Json::object());
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
}

TEST_F(AiTest, OutcomesFromTheToolsOutput) {
    struct Case {
        const char* name;
        Reply reply;
        bool success;
        const char* text;  // the response on success, else the error
    } cases[] = {
        {"an answer", {.out = "OK\n"}, true, "OK"},
        {"warnings dropped, other lines kept",
         {.out = "(node:42) ExperimentalWarning: SQLite is experimental\nOK\r\n\nthanks\n"},
         true,
         "OK\n\nthanks"},
        {"only warnings: an empty answer",
         {.out = "(node:1) ExperimentalWarning: a\n(node:1) ExperimentalWarning: b\n"},
         true,
         ""},
        {"a warning that mentions an error is dropped first",
         {.out = "(node:1) ExperimentalWarning: error-prone\nOK\n"},
         true,
         "OK"},
        {"401 although the tool exited 0", {.out = "HTTP 401 Unauthorized\n"}, false, "HTTP 401 Unauthorized"},
        {"403", {.out = "status=403\n"}, false, "status=403"},
        {"error in any case",
         {.out = "(node:1) ExperimentalWarning: x\nAPI ERROR: quota\n"},
         false,
         "API ERROR: quota"},
        {"the tool fails", {.out = "partial", .err = "boom\n", .exit = 2}, false, "partial\nboom"},
        {"the tool fails without a word", {.out = "\n", .exit = 1}, false, "ravlin agent 执行失败，没有任何输出"},
    };
    for (const auto& c : cases) {
        ravlin.fallback(c.reply);
        const Json r = run_through_bridge();
        EXPECT_EQ(r["success"], c.success) << c.name;
        EXPECT_EQ(r[c.success ? "response" : "error"], c.text) << c.name;
        EXPECT_TRUE(r[c.success ? "error" : "response"].is_null()) << c.name;
    }
    // One agent turn per test, with exactly these arguments.
    const auto calls = ravlin.calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (const auto& call : calls) EXPECT_EQ(call.args, kAgentTurn);
}

TEST_F(AiTest, ResultRecordAndLatency) {
    ravlin.on(kAgentTurn, Reply{.out = "OK\n", .sleep_ms = 300});
    const Json r = run_through_bridge();
    const auto latency = r["latency_ms"].get<std::uint64_t>();
    EXPECT_GE(latency, 300u);
    EXPECT_LT(latency, 20000u);
    EXPECT_EQ(r.dump(), R"({"success":true,"provider":"current","model":"default","response":"OK","error":null,)"
                        R"("latency_ms":)" +
                            std::to_string(latency) + "}");
}

TEST_F(AiTest, AHungToolIsEndedAtTheLimit) {
    ravlin.on(kAgentTurn, Reply{.out = "thinking\n", .sleep_ms = 60000});
    const auto started = std::chrono::steady_clock::now();
    const AiTestResult r = test_ai_connection(500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, shell::timeout_message(500ms));
    EXPECT_EQ(r.response, std::nullopt);
    EXPECT_GE(r.latency_ms, 500u);
    const auto calls = ravlin.calls();
    ASSERT_EQ(calls.size(), 1u);
    const std::string proc = "/proc/" + std::to_string(calls[0].pid);
    for (int i = 0; i < 100 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(std::filesystem::exists(proc)) << "the tool outlived the limit";
    EXPECT_EQ(kAiTestLimit, 120s);
}

TEST(AiTestWithoutTool, MissingToolIsAFailedResult) {
    test::TempHome home;
    for (const auto& c : shell::ravlin_candidates())
        if (test::exists(c)) GTEST_SKIP() << "a real ravlin is installed at " << c;
    const Json r = run_through_bridge();
    EXPECT_EQ(r["success"], false);
    EXPECT_EQ(r["error"], shell::kRavlinNotFound);
    EXPECT_TRUE(r["response"].is_null());
    EXPECT_TRUE(r["latency_ms"].is_number_unsigned());
}

}  // namespace
}  // namespace ravlin::diagnostics
