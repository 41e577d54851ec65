// The fast reader must build exactly what nlohmann's parser builds, and
// never accept what it rejects.
#include "base/json_reader.h"

#include <gtest/gtest.h>

namespace ravlin::config {
namespace {

// nlohmann's equality treats numbers of different kinds as equal, so 1500 and 1500.0 compare the
// same. This walk compares the stored type at every node instead. Object members are looked up by
// key, so their order is not checked here.
void expect_same_type_tree(const Document& a, const Document& b) {
    ASSERT_EQ(a.type(), b.type()) << a.dump() << " vs " << b.dump();
    if (a.is_object())
        for (auto it = a.begin(); it != a.end(); ++it) expect_same_type_tree(it.value(), b.at(it.key()));
    if (a.is_array())
        for (std::size_t i = 0; i < a.size(); ++i) expect_same_type_tree(a[i], b[i]);
}

TEST(FastReader, AgreesWithNlohmann) {
    // The long integers sit on both sides of the 64-bit limits: 18446744073709551615 fits an
    // unsigned value, while one more becomes a floating-point number. The repeated key "a" must
    // end up as 2, since the last value wins.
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
        // Comparing the serialised text also catches differences in member order and number
        // formatting.
        EXPECT_EQ(fast->dump(), expected.dump()) << text;
    }
    // The loop above skips texts the reader gives up on, so this ordinary input proves that it
    // does not give up on everything.
    EXPECT_TRUE(read_json_fast(R"({"a":[1,-2,3.5,"x",true,null,{}]})").has_value());
    // Valid JSON grammar, but too large for a double; the reader must return nothing rather than
    // infinity.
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
        // Checks the table itself: a text that nlohmann accepted would not belong in it.
        EXPECT_THROW(Document::parse(text), Document::parse_error) << text;
    }
}

TEST(FastReader, DeepNestingFallsBackInsteadOfOverflowing) {
    // The brackets balance, so this is valid JSON and the refusal can come only from its depth.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(read_json_fast(deep).has_value());
}

// Builds balanced JSON with arrays at even levels and objects at odd ones, so both kinds count
// towards the depth. nested(3) gives [{"k":[0]}].
std::string nested(std::size_t levels, std::string_view inner = "") {
    std::string out;
    for (std::size_t i = 0; i < levels; ++i) out += i % 2 ? "{\"k\":" : "[";
    out += inner.empty() ? "0" : inner;
    // Closes in reverse order of opening. The test happens before the decrement, so the unsigned
    // counter stops correctly at zero, even for zero levels.
    for (std::size_t i = levels; i-- > 0;) out += i % 2 ? "}" : "]";
    return out;
}

// The limit is on the deepest point, not on the number of brackets: 512 open levels pass and 513
// do not, while two neighbours of 300 levels each open 600 but never go beyond 300.
TEST(NestingLimit, CountsOpenArraysAndObjectsOutsideStrings) {
    const struct {
        std::string text;
        bool deeper;
    } cases[] = {
        {nested(512), false},
        {nested(513), true},
        {std::string(513, '['), true},                          // unclosed still counts
        {std::string(100, ']') + std::string(600, '['), true},  // stray closers never make room
        {"\"" + std::string(600, '[') + "\"", false},           // inside a string
        {"[\"\\\"" + std::string(600, '{') + "\"]", false},     // after an escaped quote, still inside
        {"[\"\\\\\"" + std::string(600, '{'), true},            // an escaped backslash ends the string
        {nested(300) + nested(300), false},                     // siblings, not nesting
    };
    for (const auto& c : cases) EXPECT_EQ(nested_deeper_than(c.text), c.deeper) << c.text.substr(0, 40);
}

// Runs the same limit checks for either JSON type, since each is a separate instantiation of
// read_json.
template <class J>
void expect_limit_in_reader() {
    auto at_limit = read_json<J>(nested(512));
    ASSERT_TRUE(at_limit.ok()) << at_limit.error();
    // Deep enough to overflow the stack when built, copied or freed.
    for (const std::string& deep : {nested(513), nested(100000), std::string(200000, '[')}) {
        // The last input is never closed, yet it must give the depth message and not a syntax
        // error, so the depth has to be judged before parsing.
        auto r = read_json<J>(deep);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "JSON nested deeper than 512 levels");
    }
    // Shallow but malformed input must still get the parser's own error with its position; the
    // trailing comma is on the second line.
    auto broken = read_json<J>("{\"a\":\n 1,}");
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().find("line 2"), std::string::npos) << broken.error();
}

// The common hand-edit mistakes leave the parser's excerpt on the secret
// being typed: the message keeps where and what, never the text.
TEST(ReadJson, ErrorsGiveLineAndColumnButNeverQuoteTheText) {
    // Columns count from 1, so in {"a":1,} the closing brace is at column 8. A raw line feed
    // inside a string is reported at column 0 of the next line. The case with "'; expected '}'"
    // inside the secret imitates the parser's own wording, so cutting the message at the first
    // such match would leave part of the secret behind.
    const struct {
        const char* what;
        const char* text;
        const char* error;
    } cases[] = {
        {"stray character after a value", "{\n  \"apiKey\": \"sk-PLANTED\"x,\n  \"b\": 1\n}",
         "[json.exception.parse_error.101] parse error at line 2, column 25: syntax error while parsing object - "
         "invalid literal; expected '}'"},
        {"line break pasted into a token", "{\n  \"apiKey\": \"sk-PLAN\nTED\"\n}",
         "[json.exception.parse_error.101] parse error at line 3, column 0: syntax error while parsing value - "
         "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"missing closing quote", "{\"apiKey\": \"sk-PLANTED}",
         "[json.exception.parse_error.101] parse error at line 1, column 24: syntax error while parsing value - "
         "invalid string: missing closing quote"},
        {"missing opening quote", "{\"apiKey\": sk-PLANTED\"}",
         "[json.exception.parse_error.101] parse error at line 1, column 12: syntax error while parsing value - "
         "invalid literal"},
        {"a quote inside the secret", "{\"t\": \"x'; expected '}'PLANTED\n\"}",
         "[json.exception.parse_error.101] parse error at line 2, column 0: syntax error while parsing value - "
         "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"number overflow", "{\"n\": 1e4000000000000}", "[json.exception.out_of_range.406] number overflow"},
        {"nothing quoted anyway", "{\"a\":1,}",
         "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing object key - "
         "unexpected '}'; expected string literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both JSON types must produce the identical message.
        for (const auto& error : {read_json<Json>(c.text).error(), read_json<Document>(c.text).error()}) {
            EXPECT_EQ(error, c.error);
            // Also guards the table: an expected message that itself contained the secret would
            // fail here.
            EXPECT_EQ(error.find("PLANTED"), std::string::npos);
        }
    }
}

TEST(NestingLimit, EveryReaderRefusesDeepInputWithAClearMessage) {
    expect_limit_in_reader<Json>();
    expect_limit_in_reader<Document>();
    EXPECT_EQ(*read_json<Json>(R"({"b":1,"a":2})"), Json::parse(R"({"b":1,"a":2})"));
    // A key-sorted object would begin with "a".
    EXPECT_EQ(read_json<Json>(R"({"b":1,"a":2})")->begin().key(), "b");  // reply order kept
}

}  // namespace
}  // namespace ravlin::config
