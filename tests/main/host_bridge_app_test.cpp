// `ravlin-manager bridge` as a whole process, fed on standard input.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "base/json.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

// Runs the bridge on `input`; its answer lines, parsed (the greeting first).
std::vector<Json> bridge_answers(const test::TempHome& home, const std::string& input, int* status = nullptr) {
    // The input goes through a file and a redirect, so the calls need no shell quoting and the
    // bridge reads end of input right after the last byte. Standard error is dropped, which leaves
    // only what the bridge prints as answers.
    test::write_file(home.path() + "/input", input);
    const auto r = test::run_shell("'" + test::manager_bin() + "' bridge < '" + home.path() + "/input' 2>/dev/null");
    if (status) *status = r.status;
    std::vector<Json> out;
    std::istringstream lines(r.out);
    // A line that is not JSON makes the parse throw, so stray output on standard output fails the
    // calling test.
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
}

TEST(BridgeMode, GreetsFirstThenAnswersEveryLineAndNeverDiesOfItsInput) {
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"where":"here"})");
    struct Case {
        std::string line;
        Json id;
        std::string error_starts;
    };
    // The expected id is null wherever the line gives no usable one. The last two rows carry 4 and
    // 5 in their text and still expect null: 100000 open brackets never parse, and 3 << 20 letters
    // (3145728) exceed the length limit.
    const std::vector<Case> cases = {
        {"not json", nullptr, "malformed request: "},
        {"[1,2]", nullptr, "malformed request: expected"},
        {R"({"command":"get_config"})", nullptr, "malformed request: `id`"},
        {R"({"id":{"x":1},"command":"get_config"})", nullptr, "malformed request: `id`"},
        {R"({"id":1})", 1, "malformed request: `command`"},
        {R"({"id":2,"command":"no_such_command"})", 2, "command no_such_command not found"},
        {R"({"id":3,"command":"get_config","args":[1]})", 3, "invalid args for command `get_config`"},
        {R"({"id":4,"command":"get_config","args":)" + std::string(100000, '[') + "}", nullptr, "malformed request: "},
        {R"({"id":5,"command":"x","args":")" + std::string(3 << 20, 'a') + "\"}", nullptr,
         "malformed request: longer than"},
    };
    std::string input;
    for (const auto& c : cases) input += c.line + "\n";
    input += "\n   \n";                                  // blank lines are no requests
    input += R"({"id":"last","command":"get_config"})";  // no final line break
    int status = -1;
    const auto answers = bridge_answers(home, input, &status);
    EXPECT_EQ(status, 0);
    // Nine cases, the greeting and the `last` call make 11 lines. An answer to either blank line
    // would make it 12, and a call swallowed without an answer would make it 10.
    ASSERT_EQ(answers.size(), cases.size() + 2);
    EXPECT_EQ(answers[0]["bridge"], "ravlin-manager-bridge");
    EXPECT_EQ(answers[0]["protocol"], 1);

    // Errors come back in any order: match them by what they say.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        bool found = false;
        // The `ok` test comes first because the greeting is in this list too, and reading an
        // absent key of a const object is undefined. `rfind(..., 0) == 0` means "starts with", so
        // the parser's own wording after the prefix is left open.
        for (const auto& a : answers)
            if (a.contains("ok") && a["ok"] == false && a["id"] == c.id &&
                a["error"].get<std::string>().rfind(c.error_starts, 0) == 0)
                found = true;
        EXPECT_TRUE(found);
    }
    bool last = false;
    for (const auto& a : answers)
        if (a.contains("id") && a["id"] == "last") last = a["ok"] == true && a["value"]["where"] == "here";
    EXPECT_TRUE(last);
}

TEST(BridgeMode, AnswersComeInTheOrderCallsFinish) {
    test::TempHome home;
    test::Standin ravlin(test::nvm_default_bin(home.path()), "ravlin");
    ravlin.on({"--version"}, {.out = "9.9.9\n", .sleep_ms = 2000});
    const auto answers = bridge_answers(home, R"({"id":"slow","command":"get_ravlin_version"})"
                                              "\n"
                                              R"({"id":"fast","command":"get_hosts"})"
                                              "\n"
                                              R"({"id":"ping","command":"bridge.ping"})"
                                              "\n");
    // Index 0 is the greeting, so the three calls fill 1 to 3. Only the slow one has a fixed
    // place; the other two may finish in either order and are checked for success alone.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[3]["id"], "slow");
    EXPECT_EQ(answers[3]["ok"], true);
    EXPECT_EQ(answers[3]["value"], "9.9.9");
    EXPECT_EQ(answers[1]["ok"], true);
    EXPECT_EQ(answers[2]["ok"], true);
}

}  // namespace
}  // namespace ravlin
