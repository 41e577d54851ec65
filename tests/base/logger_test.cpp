/*
 * Tests the logger from the pure line formatter, through the filter that decides by level and
 * target, to whole messages captured from standard error. The filter is shared state: set_filter
 * and init replace it, and enabled and the logging calls read it. init takes its settings from
 * environment variables, so these must be set before it is called. Tests that change the filter
 * finish by setting it again or calling init, so that later tests do not inherit their settings.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ravlin::log {
namespace {

// The time is passed in as seconds since 1970, which makes the output fixed. Level names are
// padded to five characters so that the targets line up.
TEST(Logger, LineFormat) {
    // 2024-03-05T06:07:08Z
    EXPECT_EQ(format_line(Level::Info, "ravlin_manager", "🦞 Ravlin Manager 启动", 1709618828),
              "[2024-03-05T06:07:08Z INFO  ravlin_manager] 🦞 Ravlin Manager 启动");
    EXPECT_EQ(format_line(Level::Warn, "t", "m", 0), "[1970-01-01T00:00:00Z WARN  t] m");
    EXPECT_EQ(format_line(Level::Error, "t", "m", 0), "[1970-01-01T00:00:00Z ERROR t] m");
    EXPECT_EQ(format_line(Level::Debug, "t", "m", 0), "[1970-01-01T00:00:00Z DEBUG t] m");
}

// The more specific directive wins over the general one: with
// "debug,ravlin_manager::utils::shell=error", a shell warning is off while config debug messages
// stay on.
TEST(Logger, FilterDirectives) {
    struct Case {
        const char* filter;
        Level level;
        std::string_view target;
        bool enabled;
    } cases[] = {
        {"", Level::Info, target::config, true},
        {"", Level::Debug, target::config, false},
        {"debug", Level::Debug, target::shell, true},
        {"warn", Level::Info, target::main, false},
        {"ravlin_manager=debug", Level::Debug, target::config, true},  // children inherit
        {"ravlin_manager::commands=debug", Level::Debug, target::config, true},
        {"ravlin_manager::commands=debug", Level::Debug, target::shell, false},
        {"ravlin_manager::comm=debug", Level::Debug, target::config, false},  // whole path segments only
        {"debug,ravlin_manager::utils::shell=error", Level::Warn, target::shell, false},
        {"debug,ravlin_manager::utils::shell=error", Level::Debug, target::config, true},
        {"off", Level::Error, target::main, false},
        {"INFO", Level::Info, target::main, true},
        {"nonsense=loud", Level::Info, target::main, true},  // unreadable directive: default stays
    };
    for (const auto& c : cases) {
        set_filter(c.filter);
        EXPECT_EQ(enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
    }
    set_filter("info");
}

TEST(Logger, InitReadsTheVariablesAndWritesOneLinePerMessage) {
    setenv("RAVLIN_MANAGER_LOG", "ravlin_manager=debug", 1);
    setenv("RAVLIN_MANAGER_LOG_STYLE", "never", 1);
    init();
    // Capture starts after init, so only the message itself is examined.
    testing::internal::CaptureStderr();
    debug(target::service, "[服务] {} {}", "x", std::vector<std::string>{"a"});
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find(" DEBUG ravlin_manager::commands::service] [服务] x [\"a\"]\n"), std::string::npos) << out;
    unsetenv("RAVLIN_MANAGER_LOG");
    init();
    // With the variable gone, init must return to the default level and not keep the earlier debug
    // setting.
    EXPECT_FALSE(enabled(Level::Debug, target::service));
}

TEST(Logger, TextsFromOutsideCannotForgeLinesOrReachTheTerminalRaw) {
    setenv("RAVLIN_MANAGER_LOG_STYLE", "never", 1);
    init();
    testing::internal::CaptureStderr();
    const std::string key = "K\n[2030-01-01T00:00:00Z INFO  ravlin_manager] forged\x1b[2J";
    info(target::config, "[保存环境变量] 保存环境变量: {}", key);
    const std::string out = testing::internal::GetCapturedStderr();
    // The one line feed is the record's own ending; the one inside the key must come out as a
    // backslash and an "n".
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_NE(out.find("保存环境变量: K\\n[2030-01-01T00:00:00Z INFO  ravlin_manager] forged\\u{1b}[2J\n"),
              std::string::npos)
        << out;
    unsetenv("RAVLIN_MANAGER_LOG_STYLE");
    init();
}

}  // namespace
}  // namespace ravlin::log
