#pragma once
// Process-wide logger on standard error.
// Line format: "[<UTC RFC 3339> <LEVEL padded to 5> <target>] <message>".
// Filter: RAVLIN_MANAGER_LOG (default "info"; "debug", "target=level", comma-separated).
// Colour: RAVLIN_MANAGER_LOG_STYLE = auto (default, only on a terminal) | always | never.
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace ravlin::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

namespace target {
inline constexpr std::string_view main = "ravlin_manager";
inline constexpr std::string_view shell = "ravlin_manager::utils::shell";
inline constexpr std::string_view service = "ravlin_manager::commands::service";
inline constexpr std::string_view process = "ravlin_manager::commands::process";
inline constexpr std::string_view config = "ravlin_manager::commands::config";
inline constexpr std::string_view installer = "ravlin_manager::commands::installer";
inline constexpr std::string_view diagnostics = "ravlin_manager::commands::diagnostics";
}  // namespace target

// Reads the two environment variables. Safe to call again (tests re-read the filter).
void init();
// Sets the filter directly from a directive string (as the variable would hold it).
void set_filter(std::string_view directives);
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
// Formats one line without colour (exposed for tests).
std::string format_line(Level level, std::string_view target, std::string_view message, long long unix_seconds);

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... args) {
    if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(args)...));
}
template <class... A>
void error(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    log(Level::Error, t, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    log(Level::Warn, t, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    log(Level::Info, t, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view t, fmt::format_string<A...> f, A&&... a) {
    log(Level::Debug, t, f, std::forward<A>(a)...);
}

}  // namespace ravlin::log
