// Whole-file helpers: the in-process tail against the real `tail`.
#include "base/files.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_home.h"

namespace ravlin::files {
namespace {

TEST(Tail, SameBytesAsTheTailProgram) {
    test::TempHome home;
    const std::string long_line(70000, 'x');  // longer than one read block
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"final newline", "a\nb\nc\n"},
        {"no final newline", "a\nb\nc"},
        {"empty", ""},
        {"only line feeds", "\n\n\n"},
        {"one line, no newline", "solo"},
        {"invalid UTF-8 kept as bytes", "ok\n\xff\xfe bad\n\xc3\n"},
        {"CRLF", "a\r\nb\r\nc\r\n"},
        {"lines longer than a block", long_line + "\n" + long_line + "y\n" + long_line + "z"},
        {"many short lines across blocks",
         [] {
             std::string s;
             for (int i = 0; i < 30000; ++i) s += std::to_string(i) + "\n";
             return s;
         }()},
    };
    for (const auto& c : cases) {
        const std::string path = home.path() + "/f.log";
        test::write_file(path, c.content);
        for (std::uint64_t n : {0, 1, 2, 3, 5, 100, 20000}) {
            const auto expected = test::run_shell("tail -n " + std::to_string(n) + " -- '" + path + "'").out;
            auto got = tail(path, n);
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(*got, expected) << c.name << ", n=" << n;
        }
    }
    EXPECT_FALSE(tail(home.path() + "/missing.log", 10).ok());
    EXPECT_FALSE(tail(home.path(), 10).ok());  // a folder
}

}  // namespace
}  // namespace ravlin::files
