// The fast reader must build exactly what nlohmann's parser builds, and
// never accept what it rejects.
#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace ravlin::config {
namespace {

void expect_same_type_tree(const Document& a, const Document& b) {
    ASSERT_EQ(a.type(), b.type()) << a.dump() << " vs " << b.dump();
    if (a.is_object())
        for (auto it = a.begin(); it != a.end(); ++it) expect_same_type_tree(it.value(), b.at(it.key()));
    if (a.is_array())
        for (std::size_t i = 0; i < a.size(); ++i) expect_same_type_tree(a[i], b[i]);
}

TEST(FastReader, AgreesWithNlohmann) {
    const char* accepted[] = {
        "{}",
        "[]",
        " \n\t{ } ",
        "0",
        "-0",
        "1.5e3",
        "-2.5E-7",
        "true",
        "null",
        "\"\"",
        R"({"a":1,"a":2})",
        R"({"n":[18446744073709551615,9223372036854775807,-9223372036854775808,18446744073709551616,-9223372036854775809]})",
        R"({"s":"\u00e9\ud83e\udd9e\u2028\"\\\/\b\f\n\r\t","raw":"é🦞"})",
        R"([[[[[]]]],{"x":{"y":{"z":null}}}])",
        R"({"d":0.1,"e":100.0,"f":1e-320})",
    };
    for (const char* text : accepted) {
        const Document expected = Document::parse(text);
        auto fast = read_json_fast(text);
        if (!fast) continue;  // giving up is allowed; a different tree is not
        EXPECT_EQ(*fast, expected) << text;
        expect_same_type_tree(*fast, expected);
        EXPECT_EQ(fast->dump(), expected.dump()) << text;
    }
    EXPECT_TRUE(read_json_fast(R"({"a":[1,-2,3.5,"x",true,null,{}]})").has_value());
    EXPECT_FALSE(read_json_fast("1E400").has_value());
}

TEST(FastReader, RejectsWhatNlohmannRejects) {
    const char* rejected[] = {
        "",
        " ",
        "{",
        "}",
        "[1,]",
        "{\"a\":1,}",
        "// c\n{}",
        "/* c */{}",
        "{'a':1}",
        "{a:1}",
        "01",
        "1.",
        ".5",
        "1e",
        "+1",
        "-",
        "NaN",
        "Infinity",
        "tru",
        "nul",
        "\"unterminated",
        "\"bad \\x escape\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"raw\ttab\"",
        "\"raw\nline\"",
        "{} {}",
        "[1 2]",
        "{\"a\" 1}",
        "{\"a\":}",
    };
    for (const char* text : rejected) {
        EXPECT_FALSE(read_json_fast(text).has_value()) << text;
        EXPECT_THROW(Document::parse(text), Document::parse_error) << text;
    }
}

TEST(FastReader, DeepNestingFallsBackInsteadOfOverflowing) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(read_json_fast(deep).has_value());
}

}  // namespace
}  // namespace ravlin::config
