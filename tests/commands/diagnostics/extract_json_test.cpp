// Finding the JSON block in a tool's text output.
#include "commands/diagnostics/extract_json.h"

#include <gtest/gtest.h>

namespace ravlin::diagnostics {
namespace {

// Checks which lines extract_json takes as the JSON block of a tool's output, and that colour
// sequences are removed before the lines are judged. The block is cut out by its first and last
// line only and never parsed, so text between or on those lines can come along. Each case gives
// one output and the exact block expected, or nothing.
TEST(ExtractJson, FromTheFirstOpeningLineToTheLastClosingLine) {
    struct Case {
        const char* name;
        const char* output;
        // A line ending in } closes a block, as "text }" does, but ] counts only at the start of a
        // line: "{\"b\":2}]" closes nothing, while "]," does and keeps its comma.
        const char* json;  // nullptr: nothing
    } cases[] = {
        {"object alone", "{\"ok\":true}", "{\"ok\":true}"},
        {"log lines around", "info: sending\n{\n  \"ok\": true\n}\ndone\n", "{\n  \"ok\": true\n}"},
        {"colours removed", "\x1b[32minfo\x1b[0m starting\n\x1b[1m{\"a\":1}\x1b[0m\n", "{\"a\":1}"},
        {"CRLF", "x\r\n{\"a\":1}\r\n", "{\"a\":1}"},
        {"indented lines kept untrimmed", "  {\n    \"a\": [1]\n  }", "  {\n    \"a\": [1]\n  }"},
        {"array of objects", "[{\"a\":1},\n{\"b\":2}\n]\n", "[{\"a\":1},\n{\"b\":2}\n]"},
        {"a line ending in ] closes nothing", "[{\"a\":1},\n{\"b\":2}]\n", nullptr},
        {"array closing alone", "[\"x\",\n\"y\"\n]", "[\"x\",\n\"y\"\n]"},
        {"array of numbers", "[1,\n2\n],", "[1,\n2\n],"},
        {"log prefix in brackets is no JSON", "[info] started\n[warn] slow\n", nullptr},
        {"bracket alone opens nothing", "[\n1\n]", nullptr},
        {"no closing line", "{\"a\":\n1", nullptr},
        {"closing before opening", "}\n{\"a\"", nullptr},
        {"last closing line wins", "{\"a\":1}\ntext }\n", "{\"a\":1}\ntext }"},
        {"ESC alone dropped", "\x1b{\"a\":1}", "{\"a\":1}"},
        {"unfinished sequence runs to the end", "{\"a\":1}\n\x1b[12", "{\"a\":1}"},
        {"empty", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = extract_json(c.output);
        // A std::string cannot be built from nullptr, so the cases that expect nothing are
        // compared with nullopt instead.
        if (c.json)
            EXPECT_EQ(got, std::string(c.json)) << c.name;
        else
            EXPECT_EQ(got, std::nullopt) << c.name;
    }
}

}  // namespace
}  // namespace ravlin::diagnostics
