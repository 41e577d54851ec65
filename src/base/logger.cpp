/*
 * Decides which log lines pass and writes them to standard error, one whole line at a time. A
 * directive string is parsed into a list that sits with the colour flag in one process-wide State
 * behind a shared mutex: set_filter and init write it, enabled and write read it. The logging
 * templates ask enabled first, so a message that is filtered out is never formatted; write itself
 * does no filtering. Until init runs, the defaults hold: Info for every target, no colour.
 */
#include "base/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/text.h"

namespace ravlin::log {
namespace {

// One parsed filter entry. `level` is the most verbose level it lets through, so Off silences the
// target.
struct Directive {
    std::string target;  // empty: applies to every target
    Level level;
};

struct State {
    std::shared_mutex mu;
    std::vector<Directive> directives{{"", Level::Info}};
    bool colour = false;
};

// Built on first use, so code that logs during static initialisation still finds a constructed
// State.
State& state() {
    static State s;
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Matches whole words in any case: "WARN" is a level, "warning" is not. `out` is written only on
// success.
bool parse_level(std::string_view text, Level& out) {
    static const std::pair<const char*, Level> names[] = {
        {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
        {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
    };
    const std::string l = lower(text);
    for (auto& [name, level] : names)
        if (l == name) {
            out = level;
            return true;
        }
    return false;
}

// Entries keep their written order, which enabled uses to break ties. "debug,
// ravlin_manager::utils::shell=off" gives {"", Debug} and {"ravlin_manager::utils::shell", Off}.
// An entry whose level is unknown, such as "a=loud", is dropped.
std::vector<Directive> parse_directives(std::string_view spec) {
    std::vector<Directive> out;
    while (!spec.empty()) {
        const auto comma = spec.find(',');
        const std::string_view part = trim(spec.substr(0, comma));
        // Without a comma npos + 1 would wrap to 0 and the loop would never end, so the last part
        // empties `spec` explicitly.
        spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
        if (part.empty()) continue;
        const auto eq = part.find('=');
        Level level;
        if (eq == std::string_view::npos) {
            // A bare word is either a level for everything or a target at full verbosity.
            if (parse_level(part, level))
                out.push_back({"", level});
            else
                out.push_back({std::string(part), Level::Trace});
        } else if (parse_level(trim(part.substr(eq + 1)), level)) {
            out.push_back({std::string(trim(part.substr(0, eq))), level});
        }
    }
    // A filter that yields no entry falls back to Info rather than silencing everything.
    if (out.empty()) out.push_back({"", Level::Info});
    return out;
}

// A directive's target matches the target itself and its "::" children.
bool matches(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (target.substr(0, directive.size()) != directive) return false;
    // The "::" test keeps "ravlin_manager" from matching a target like "ravlin_manager_x", which
    // merely shares the prefix.
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

// Every name is exactly five bytes wide; write relies on that when it cuts the level word out of a
// line.
const char* level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN ";
        case Level::Info: return "INFO ";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
        default: return "OFF  ";
    }
}

const char* level_colour(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        default: return "\x1b[35m";
    }
}

}  // namespace

void set_filter(std::string_view directives) {
    // Parsed before the lock is taken, so readers wait only for the move.
    auto parsed = parse_directives(directives);
    std::unique_lock lock(state().mu);
    state().directives = std::move(parsed);
}

void init() {
    const char* filter = std::getenv("RAVLIN_MANAGER_LOG");
    set_filter(filter && *filter ? filter : "info");
    const char* style = std::getenv("RAVLIN_MANAGER_LOG_STYLE");
    const std::string s = style ? lower(style) : "auto";
    // Taken only after set_filter has released the same mutex, which is not recursive. Any style
    // other than "always" and "never" acts as "auto".
    std::unique_lock lock(state().mu);
    state().colour = s == "always" || (s != "never" && isatty(STDERR_FILENO));
}

bool enabled(Level level, std::string_view target) {
    std::shared_lock lock(state().mu);
    // The longest matching target wins; later directives win between equals.
    const Directive* best = nullptr;
    for (const auto& d : state().directives)
        if (matches(d.target, target) && (!best || d.target.size() >= best->target.size())) best = &d;
    // With no matching directive nothing is logged: the filter "ravlin_manager::utils" alone
    // silences every target outside it. Otherwise levels compare by number, so Debug (4) passes a
    // Trace (5) entry but not an Info (3) one.
    return best && level != Level::Off && static_cast<int>(level) <= static_cast<int>(best->level);
}

std::string format_line(Level level, std::string_view target, std::string_view message, long long unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // gmtime_r fills our own tm; gmtime would share one static buffer between threads.
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return fmt::format("[{} {} {}] {}", stamp, level_name(level), target, message);
}

void write(Level level, std::string_view target, std::string_view raw) {
    const long long now = static_cast<long long>(std::time(nullptr));
    // Texts from requests, files and children end up in messages: a line
    // break or a terminal escape in them must not forge or hide lines.
    const std::string message = text::escape_controls(raw);
    std::string line;
    bool colour;
    {
        std::shared_lock lock(state().mu);
        colour = state().colour;
    }
    if (colour) {
        std::string plain = format_line(level, target, message, now);
        // Colour only the level word; the rest of the line stays plain.
        const auto at = plain.find(' ') + 1;
        // The timestamp holds no space, so the first space ends it. With a four-digit year that
        // space is at index 21, and the level word fills the five bytes from 22.
        line = plain.substr(0, at) + level_colour(level) + plain.substr(at, 5) + "\x1b[0m" + plain.substr(at + 5);
    } else {
        line = format_line(level, target, message, now);
    }
    line += '\n';
    // One write per line keeps lines whole when threads log at once.
    static std::mutex out;
    // A mutex apart from the state's, so a slow terminal does not hold up threads that only check
    // the filter.
    std::lock_guard lock(out);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ravlin::log
