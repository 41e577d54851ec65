/*
 * Implements two terminal commands of the manager: one prints a table or JSON of gateway runs, the
 * other prints gateway log lines and can keep following them. Both first lower the log level, then
 * parse options from the third argument on, and answer a bad option with a usage line on standard
 * error and exit code 2. The history command picks one of two word tables by locale and lays out
 * columns by display width. The log command turns its options into a filter and a range between
 * two log marks, scans that range, and when following repeats the scan from the last mark it
 * reached.
 */
#include "main/health_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/logger.h"
#include "commands/process/gateway_log.h"
#include "commands/process/port_version_logs.h"
#include "commands/service/history_commands.h"

namespace ravlin {
namespace {

// Chinese when the locale asks for it, else English.
bool chinese() {
    // The first variable that is set and not empty decides alone: LC_ALL=en_US with LANG=zh_CN
    // gives English, while an empty LC_ALL passes the choice on to the next one.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) return std::strncmp(v, "zh", 2) == 0;
    return false;
}

// One language's texts. The arrays are matched by position with the name lists in run_history_cli,
// so an entry must be added or moved in both tables and in those lists together. The format
// strings must keep their placeholders in the same order, since the arguments are passed by
// position.
struct Words {
    const char* header[6];
    const char* kinds[5];  // started, stopped, crashed, restarted, gave_up
    const char* callers[7];
    const char* exit;
    const char* signal;
    const char* summary;  // uptime, restarts, crashes
    const char* unknown_uptime;
    const char* empty;
    const char* units[4];     // d h m s
    const char* number_unit;  // how a number and its unit are joined
};

constexpr Words kEnglish{
    {"TIME", "EVENT", "BY", "PID", "HOW", "RAN"},
    {"started", "stopped", "crashed", "restarted", "gave up"},
    {"window", "browser", "command line", "tray", "systemd", "the gateway", "someone else"},
    "exit {}",
    "signal {}",
    "Last 24 h: up {}, restarts {}, crashes {}",
    "unknown",
    "No gateway runs recorded yet.",
    {"d", "h", "m", "s"},
    "{}{}",
};

constexpr Words kChinese{
    {"时间", "事件", "由谁", "PID", "结果", "运行时长"},
    {"启动", "停止", "崩溃", "重启", "放弃"},
    {"窗口", "浏览器", "命令行", "托盘", "systemd", "网关自身", "其他"},
    "退出码 {}",
    "信号 {}",
    "过去 24 小时: 运行 {}，重启 {} 次，崩溃 {} 次",
    "未知",
    "还没有网关运行记录。",
    {"天", "小时", "分", "秒"},
    "{} {}",
};

// Text without a full date comes back unchanged, so the table still shows something for it.
std::string local_time(const std::string& rfc3339) {
    auto stamp = process::leading_stamp(rfc3339);
    if (!stamp || !stamp->dated) return rfc3339;
    // The stamp counts microseconds, while localtime_r needs whole seconds.
    const std::time_t t = static_cast<std::time_t>(stamp->instant_us / 1'000'000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
    return out;
}

std::string duration(std::uint64_t s, const Words& w) {
    // For 93784 seconds the parts are 1, 2, 3 and 4, which prints as "1d 2h" in English.
    const std::uint64_t parts[] = {s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60};
    // The two largest units, from the first that is not zero.
    std::size_t first = 0;
    while (first < 3 && parts[first] == 0) ++first;
    std::string out = fmt::format(fmt::runtime(w.number_unit), parts[first], w.units[first]);
    // The second unit is printed even when it is zero, so 3605 seconds gives "1h 0m". Seconds have
    // no smaller unit, so 45 gives "45s" and 0 gives "0s".
    if (first < 3) out += " " + fmt::format(fmt::runtime(w.number_unit), parts[first + 1], w.units[first + 1]);
    return out;
}

// The shared N makes the compiler reject lists of different lengths. A name that isn't in the list
// yields an empty cell.
template <std::size_t N>
const char* word_for(const char* const (&words)[N], const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return words[i];
    return "";
}

// Columns padded by display width: CJK characters take two cells.
std::size_t cells(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // UTF-8 continuation bytes are skipped, so a character counts once, at its lead byte: "时间"
        // is six bytes but four cells.
        if ((c & 0xc0) == 0x80) continue;
        n += c >= 0xe3 && c <= 0xed ? 2 : 1;  // U+3000…U+DFFF, where the CJK characters are
    }
    return n;
}

// Text already at or over the width is returned whole, never cut.
std::string pad(std::string_view s, std::size_t width) {
    std::string out(s);
    for (std::size_t n = cells(s); n < width; ++n) out += ' ';
    return out;
}

int history_usage() {
    std::fprintf(stderr, "usage: ravlin-manager history [--json] [-n N]\n");
    return 2;
}

bool parse_count(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    // strtoull reports overflow only through errno and doesn't clear it on success, so an old
    // value would reject a good number.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // The whole text must be a number, so "" and "12x" fail. The minus check is needed because
    // strtoull accepts "-1" and wraps it to a huge value. On failure the caller's default stays
    // untouched.
    if (!*text || *end || errno || text[0] == '-') return false;
    out = v;
    return true;
}

}  // namespace

// The result goes to standard output; the manager's info lines would only
// be in the way, unless asked for.
void quiet_log() {
    if (!std::getenv("RAVLIN_MANAGER_LOG")) log::set_filter("warn");
}

int run_history_cli(int argc, char** argv) {
    quiet_log();
    bool json = false;
    std::uint64_t n = 20;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if ((arg == "-n" || arg == "--lines") && i + 1 < argc) {
            if (!parse_count(argv[++i], n)) return history_usage();
        } else {
            return history_usage();
        }
    }
    if (json) {
        // The same record as get_gateway_history, for scripts.
        const auto h = service::get_gateway_history(std::nullopt);
        // With the replace handler, invalid UTF-8 in the record becomes a replacement character
        // instead of making dump throw.
        std::printf("%s\n", Json(h).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
        return 0;
    }
    const auto h = service::get_gateway_history(static_cast<std::size_t>(n));
    const Words& w = chinese() ? kChinese : kEnglish;
    static constexpr std::string_view kinds[] = {"started", "stopped", "crashed", "restarted", "gave_up"};
    static constexpr std::string_view callers[] = {"window",  "browser", "command_line", "tray",
                                                   "systemd", "tool",    "other"};
    if (h.events.empty()) {
        std::printf("%s\n", w.empty);
    } else {
        // Widths in cells for the first five columns. A local time takes 19, which leaves a gap of
        // two; the last column needs no padding.
        constexpr std::size_t widths[] = {21, 12, 14, 9, 16};
        std::string line;
        for (std::size_t c = 0; c < 5; ++c) line += pad(w.header[c], widths[c]);
        std::printf("%s%s\n", line.c_str(), w.header[5]);
        for (const auto& e : h.events) {
            std::string how;
            // A signal wins over an exit code when an event carries both; with neither, the cell
            // stays empty.
            if (e.signal)
                how = fmt::format(fmt::runtime(w.signal), *e.signal);
            else if (e.exit_code)
                how = fmt::format(fmt::runtime(w.exit), *e.exit_code);
            const std::string cols[] = {local_time(e.time), word_for(w.kinds, kinds, e.kind),
                                        e.by ? word_for(w.callers, callers, *e.by) : "",
                                        e.pid ? std::to_string(*e.pid) : "", how};
            line.clear();
            for (std::size_t c = 0; c < 5; ++c) line += pad(cols[c], widths[c]);
            if (e.ran_seconds) line += duration(*e.ran_seconds, w);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }
    const std::string up = h.uptime_24h_percent ? fmt::format("{:.1f}%", *h.uptime_24h_percent) : w.unknown_uptime;
    std::printf("%s\n", fmt::format(fmt::runtime(w.summary), up, h.restarts_24h, h.crashes_24h).c_str());
    return 0;
}

namespace {

int logs_usage() {
    std::fprintf(stderr,
                 "usage: ravlin-manager logs [-f] [-n N] [--since-start | --previous-run] [--grep REGEX] "
                 "[--level LEVEL]\n");
    return 2;
}

// Prints lines; false once standard output is gone (a closed pipe).
bool print_lines(const std::vector<process::GatewayLogLine>& lines) {
    // A failed write here isn't checked line by line; it leaves the stream's error flag set, which
    // ferror reads below. The flush makes followed lines reach a pipe at once instead of waiting
    // in the buffer.
    for (const auto& l : lines) std::fprintf(stdout, "%s\n", l.text.c_str());
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

}  // namespace

int run_logs_cli(int argc, char** argv) {
    quiet_log();
    bool follow = false;
    std::uint64_t n = 100;
    std::optional<std::string> run, regex, level;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-f" || arg == "--follow") {
            follow = true;
        } else if ((arg == "-n" || arg == "--lines") && has_value) {
            if (!parse_count(argv[++i], n)) return logs_usage();
        } else if (arg == "--since-start" && !run) {
            run = "current";
        } else if (arg == "--previous-run" && !run) {
            run = "previous";
        } else if (arg == "--grep" && has_value) {
            regex = argv[++i];
        } else if (arg == "--level" && has_value) {
            level = argv[++i];
        } else {
            return logs_usage();
        }
    }
    auto filter = process::LogFilter::make(std::nullopt, regex, level);
    if (!filter) {
        std::fprintf(stderr, "%s\n", filter.error().c_str());
        return 1;
    }
    // The end is taken before scanning, so lines written during the first scan lie beyond it and
    // are left for the follow loop.
    service::LogMark end = process::log_end();
    process::LogRange range{{0, 0}, end};
    if (run) {
        auto r = process::run_range(service::recent_history(512), *run == "previous", end);
        // If no such run is found the range is empty: nothing is printed, and following starts at
        // the present end.
        range = r ? *r : process::LogRange{end, end};
    }
    // A terminal waits for the whole search: no budget.
    constexpr auto unlimited = std::numeric_limits<std::uint64_t>::max();
    if (!print_lines(process::scan_log(*filter, range, n, unlimited).lines)) return 0;
    if (!follow) return 0;
    // The run before never grows; following it means following what comes next.
    service::LogMark seen = run == "previous" ? end : range.end;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const service::LogMark now = process::log_end();
        // A file that shrank was truncated or replaced: read it from its start.
        if (now.out < seen.out) seen.out = 0;
        if (now.err < seen.err) seen.err = 0;
        // Must come after the resets above, so that a file that shrank to zero is still compared
        // from its start.
        if (now == seen) continue;
        if (!print_lines(process::scan_log(*filter, {seen, now}, unlimited, unlimited).lines)) return 0;
        // Moves to the mark taken before the scan, not to a fresh one, so lines that arrived
        // meanwhile are picked up in the next round.
        seen = now;
    }
}

}  // namespace ravlin
