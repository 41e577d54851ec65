// The Node.js version rule and the update comparison.
#include "commands/installer/versions.h"

#include <gtest/gtest.h>

namespace ravlin::installer {
namespace {

TEST(NodeVersionRule, Table) {
    struct Case {
        const char* version;
        bool ok;
    };
    const Case cases[] = {
        {"v22.0.0", true},
        {"v21.7.3", false},
        {"vv24.1.0", true},
        {"22", true},
        {"v1x.2", false},
        {"v100.0.0", true},
        {"+22.1.0", true},
        {"", false},
        {"v", false},
        {" v22.1.0", false},         // not trimmed: the leading space spoils it
        {"v4294967296.0.0", false},  // does not fit 32 bits
        {"V22.0.0", false},          // only a lowercase v is dropped
    };
    for (const auto& c : cases) EXPECT_EQ(node_version_ok(std::string(c.version)), c.ok) << c.version;
    EXPECT_FALSE(node_version_ok(std::nullopt));
}

TEST(UpdateComparison, Table) {
    struct Case {
        const char* current;
        const char* latest;
        bool available;
    };
    const Case cases[] = {
        {"1.2.3", "1.2.10", true},     {"v1.2.3", "1.2.3", false},
        {"1.2.3.4", "1.2.3.9", false},                                       // only three positions count
        {"1.2", "1.2.0", false},       {"2026.1.5-beta", "2026.1.6", true},  // "5-beta" is dropped
        {"1.2.10", "1.2.3", false},                                          // older latest is no update
        {"1.9.9", "2.0.0", true},      {" 1.2.3\n", "1.2.4", true},          // trimmed
        {"vv1.0.0", "v1.0.1", true},   {"", "0.0.1", true},
        {"garbage", "0.0.0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(update_available(c.current, c.latest), c.available) << c.current << " vs " << c.latest;
}

TEST(UpdateComparison, NumbersKeepOnlyPlainPieces) {
    EXPECT_EQ(version_numbers("2026.1.5-beta"), (std::vector<std::uint32_t>{2026, 1}));
    EXPECT_EQ(version_numbers("v1..+2.x.3"), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(version_numbers("4294967295.4294967296"), (std::vector<std::uint32_t>{4294967295u}));
}

TEST(DebugOptional, RustLikeForm) {
    EXPECT_EQ(debug_optional(std::nullopt), "None");
    EXPECT_EQ(debug_optional(std::string("v22.12.0")), "Some(\"v22.12.0\")");
    EXPECT_EQ(debug_optional(std::string("a\"b\\c\n")), "Some(\"a\\\"b\\\\c\\n\")");
    // NUL has a short escape of its own; other control characters use \u{..}.
    EXPECT_EQ(debug_optional(std::string("1\0\x1b\x7f'", 5)), "Some(\"1\\0\\u{1b}\\u{7f}'\")");
}

}  // namespace
}  // namespace ravlin::installer
