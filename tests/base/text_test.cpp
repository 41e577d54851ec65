#include "base/text.h"

#include <gtest/gtest.h>

namespace ravlin::text {
namespace {

TEST(Utf8, InvalidBytesAreFoundAtEveryOffset) {
    // The ASCII fast path reads eight bytes at a time: a bad byte must be seen
    // wherever it falls relative to those blocks.
    for (std::size_t at = 0; at < 20; ++at) {
        std::string s(20, 'a');
        EXPECT_TRUE(is_valid_utf8(s));
        s[at] = '\xff';
        EXPECT_FALSE(is_valid_utf8(s)) << at;
        s[at] = '\xC3';  // a cut-off two-byte sequence
        EXPECT_FALSE(is_valid_utf8(s)) << at;
    }
    struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"é🦞中", true},
        {"\xED\xA0\x80", false} /* surrogate */,
        {"\xC0\xAF", false} /* overlong */,
        {"\xF4\x90\x80\x80", false} /* above U+10FFFF */,
        {"\xEF\xBF\xBD", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, LossyDecodeReplacesEachBadSequence) {
    EXPECT_EQ(decode_lossy("ok"), "ok");
    EXPECT_EQ(decode_lossy("a\xff"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(decode_lossy("\xE4\xB8"), "\xEF\xBF\xBD");  // one truncated sequence, one replacement
    EXPECT_EQ(decode_lossy("x\xE4\xB8"
                           "y"),
              "x\xEF\xBF\xBD"
              "y");
}

TEST(Text, TrimAndLines) {
    EXPECT_EQ(trim(" \t\xE3\x80\x80 v \xC2\xA0\n"), "v");
    EXPECT_EQ(trim("\xE4\xB8\xAD"), "\xE4\xB8\xAD");  // a CJK letter is not white space
    EXPECT_EQ(trim_char("\"\"v\"", '"'), "v");
    using V = std::vector<std::string_view>;
    EXPECT_EQ(lines("a\r\nb\n"), (V{"a", "b"}));
    EXPECT_EQ(lines("a\n\nb"), (V{"a", "", "b"}));
    EXPECT_EQ(lines(""), V{});
    EXPECT_EQ(lines("a\r"), (V{"a\r"}));
}

TEST(Text, EscapeControlsGivesOneTerminalSafeLine) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain 文字 🦞 \\ \"q\"", "plain 文字 🦞 \\ \"q\""},  // nothing to do: unchanged
        {"forged\n[2024-01-01T00:00:00Z INFO  x] ok", "forged\\n[2024-01-01T00:00:00Z INFO  x] ok"},
        {"a\r\tb", "a\\r\\tb"},
        {std::string("nul\0end", 7), "nul\\0end"},
        {"\x1b[31mred\x1b]0;title\x07", "\\u{1b}[31mred\\u{1b}]0;title\\u{7}"},
        {"del\x7f", "del\\u{7f}"},
        {"c1 \xC2\x9B"
         "2J",
         "c1 \\u{9b}2J"},  // U+009B, CSI for some terminals
        {"\xC2\xA0nbsp kept", "\xC2\xA0nbsp kept"},
        {"bad \xff\xfe", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ravlin::text
