// `ravlin-manager history` and `ravlin-manager logs`: the gateway's run
// history and its log on the command line.
#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/json.h"
#include "base/logger.h"
#include "commands/process/gateway_log.h"
#include "commands/process/port_version_logs.h"
#include "commands/service/history_commands.h"
#include "main/cli.h"

namespace ravlin {
namespace {

// Chinese when the locale asks for it, else English.
bool chinese() {
    // The first variable that is set and not empty decides, and the later ones are not looked at.
    // With LC_ALL=C and LANG=zh_CN.UTF-8 the answer is English; an empty LC_ALL counts as unset.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* v = std::getenv(name); v && *v) return std::strncmp(v, "zh", 2) == 0;
    return false;
}

// One language's texts, filled by position. Both tables must keep the member order, and `kinds`
// and `callers` must keep the order of the name lists in history(), since word_for pairs them by
// index.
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

// Entries with {} are format strings picked at run time, so the compiler cannot check them against
// their arguments: a placeholder too many throws fmt::format_error when the text is used, one too
// few drops a value without a word. Changing the values passed means changing both languages.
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

// number_unit differs in more than words: with its blank, 93784 seconds read "1 天 2 小时" here and
// "1d 2h" in English.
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

std::string local_time(const std::string& rfc3339) {
    auto stamp = process::leading_stamp(rfc3339);
    // Text without a full date in front is shown as it came, so an odd record stays readable
    // instead of turning into a wrong time.
    if (!stamp || !stamp->dated) return rfc3339;
    const std::time_t t = static_cast<std::time_t>(stamp->instant_us / 1'000'000);
    std::tm tm{};
    // Converts to the zone of the machine that prints, so a remote host's history also appears in
    // the reader's local time.
    localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm);
    return out;
}

std::string duration(std::uint64_t s, const Words& w) {
    // Each part is what the larger units leave over: 93784 s gives {1, 2, 3, 4} and prints as days
    // and hours. 3600 s gives {0, 1, 0, 0} and prints "1h 0m", the zero kept. The search below
    // stops at the seconds, so 0 prints "0s".
    const std::uint64_t parts[] = {s / 86400, s % 86400 / 3600, s % 3600 / 60, s % 60};
    // The two largest units, from the first that is not zero.
    std::size_t first = 0;
    while (first < 3 && parts[first] == 0) ++first;
    std::string out = fmt::format(fmt::runtime(w.number_unit), parts[first], w.units[first]);
    // Seconds have no smaller unit beside them; without this test the index would run past both
    // arrays.
    if (first < 3) out += " " + fmt::format(fmt::runtime(w.number_unit), parts[first + 1], w.units[first + 1]);
    return out;
}

// N is deduced from both arrays, so a word table and a name table of different lengths do not
// compile.
template <std::size_t N>
const char* word_for(const char* const (&words)[N], const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return words[i];
    // A name the table lacks leaves an empty cell; the rest of the row still prints.
    return "";
}

// Columns padded by display width: CJK characters take two cells.
std::size_t cells(std::string_view s) {
    // Counts the bytes that start a character; continuation bytes (10xxxxxx) are passed over and
    // the lead byte sets the width. "时间" is the six bytes E6 97 B6 E9 97 B4 and counts 4, "PID"
    // counts 3.
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xc0) == 0x80) continue;
        n += c >= 0xe3 && c <= 0xed ? 2 : 1;  // U+3000…U+DFFF, where the CJK characters are
    }
    return n;
}

std::string pad(std::string_view s, std::size_t width) {
    // Text wider than the column is returned whole, not cut; the columns after it then move right.
    std::string out(s);
    for (std::size_t n = cells(s); n < width; ++n) out += ' ';
    return out;
}

bool parse_count(const char* text, std::uint64_t& out) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not reset it on success, so a stale value would
    // look like a failure.
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // Empty text needs its own test: strtoull reads it as 0 and leaves `end` on the terminator,
    // just as after a good number. `*end` refuses "20x", and errno a number beyond the type's
    // range. On a refusal `out` keeps its value.
    if (!*text || *end || errno || text[0] == '-') return false;
    out = v;
    return true;
}

// The same record as get_gateway_history: this machine's, or the chosen
// host's through the transport.
Result<Json> gateway_history(const cli::Invocation& in, std::optional<std::uint64_t> limit) {
    if (!in.globals().host.empty()) {
        Json args = Json::object();
        // No limit means no key at all, which leaves the number of events to the command.
        if (limit) args["limit"] = *limit;
        return in.call("get_gateway_history", args);
    }
    return Json(service::get_gateway_history(limit ? std::optional<std::size_t>(*limit) : std::nullopt));
}

std::optional<std::string> text_of(const Json& v, const char* key) {
    // A missing key and a null are the same to callers. Numbers come back as their JSON text, so a
    // pid of 4242 gives "4242" whether the record holds it as a number or a string.
    const auto it = v.find(key);
    if (it == v.end() || it->is_null()) return std::nullopt;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Prints lines; false once standard output is gone (a closed pipe).
bool print_lines(const std::vector<process::GatewayLogLine>& lines) {
    for (const auto& l : lines) std::fprintf(stdout, "%s\n", l.text.c_str());
    // The flush brings out a failed write at once; it also keeps lines from waiting in stdio's
    // buffer while `--follow` sleeps and the output is a pipe.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// The result goes to standard output; the manager's info lines would only
// be in the way, unless asked for.
void quiet_log() {
    if (!std::getenv("RAVLIN_MANAGER_LOG")) log::set_filter("warn");
}

// `logs` on another host: the lines through get_gateway_log; following asks
// again every second and prints what lies past the last line seen.
int remote_logs(const cli::Invocation& in, std::uint64_t n, const std::optional<std::string>& run) {
    Json args = Json::object();
    if (auto v = in.value("--grep")) args["regex"] = *v;
    if (auto v = in.value("--level")) args["level"] = *v;
    if (run) args["run"] = *run;
    // With n = 0 one line is still asked for: it is not printed, but its offset marks where
    // following begins.
    args["limit"] = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 1), process::kMaxLogLimit);
    std::map<std::string, std::uint64_t> seen;  // file -> offset of the last line printed
    bool first = true;
    for (;;) {
        auto log = in.call("get_gateway_log", args);
        if (!log)
            return in.failure(log.error(), fmt::format("Test the host on the hosts page, or: ravlin-manager call "
                                                       "test_host '{}'",
                                                       Json{{"name", in.globals().host}}.dump()));
        for (const auto& line : log->value("lines", Json::array())) {
            const std::string file = line.value("file", "");
            const std::uint64_t offset = line.value("offset", std::uint64_t{0});
            const auto last = seen.find(file);
            // Each poll asks for the last lines again, so most answers overlap. If 840 was the
            // last offset printed for a file, an answer with 700, 840 and 910 prints only 910.
            // Offsets are compared per file, as those of two files have no common order.
            if (last != seen.end() && offset <= last->second) continue;
            seen[file] = offset;
            if (first && n == 0) continue;
            std::fprintf(stdout, "%s\n", line.value("text", "").c_str());
        }
        // Returns 0 when the reader has gone as well: closing the pipe, as `head` does, is a
        // normal end.
        if (std::fflush(stdout) != 0 || std::ferror(stdout) || !in.has("--follow")) return 0;
        first = false;
        // The run before never grows: what comes next is the current run.
        if (run == "previous") args.erase("run");
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace

namespace cli {

int history(Invocation& in) {
    quiet_log();
    std::uint64_t n = 20;
    if (auto v = in.value("--lines"); v && !parse_count(v->c_str(), n)) return in.usage_error("-n takes a number");
    // The limit goes only to the printed table; `--json` asks without one.
    auto h = gateway_history(in, in.json() ? std::nullopt : std::optional<std::uint64_t>(n));
    if (!h) return in.failure(h.error(), "Try again; for another host, test it on the hosts page.");
    // The same record as get_gateway_history, for scripts.
    if (in.json()) return in.print_json(*h);
    const Words& w = chinese() ? kChinese : kEnglish;
    // Must stay in step with Words::kinds and Words::callers, entry by entry. The compiler checks
    // the lengths, not the order.
    static constexpr std::string_view kinds[] = {"started", "stopped", "crashed", "restarted", "gave_up"};
    static constexpr std::string_view callers[] = {"window",  "browser", "command_line", "tray",
                                                   "systemd", "tool",    "other"};
    const Json events = h->value("events", Json::array());
    if (events.empty()) {
        std::printf("%s\n", w.empty);
    } else {
        // Display columns of the first five fields, gap included: a time such as local_time()
        // writes takes 19 of its 21. The sixth field comes last and needs no width.
        constexpr std::size_t widths[] = {21, 12, 14, 9, 16};
        std::string line;
        for (std::size_t c = 0; c < 5; ++c) line += pad(w.header[c], widths[c]);
        std::printf("%s%s\n", line.c_str(), w.header[5]);
        for (const auto& e : events) {
            std::string how;
            // A signal is shown in preference to an exit code when the record has both.
            if (auto sig = text_of(e, "signal"))
                how = fmt::format(fmt::runtime(w.signal), *sig);
            else if (auto code = text_of(e, "exit_code"))
                how = fmt::format(fmt::runtime(w.exit), *code);
            const auto by = text_of(e, "by");
            const std::string cols[] = {local_time(text_of(e, "time").value_or("")),
                                        word_for(w.kinds, kinds, text_of(e, "kind").value_or("")),
                                        by ? word_for(w.callers, callers, *by) : "", text_of(e, "pid").value_or(""),
                                        how};
            line.clear();
            for (std::size_t c = 0; c < 5; ++c) line += pad(cols[c], widths[c]);
            // Without an unsigned number here the last column stays empty, and the loop below then
            // strips the padding that would end the line in blanks.
            if (const auto ran = e.find("ran_seconds"); ran != e.end() && ran->is_number_unsigned())
                line += duration(ran->get<std::uint64_t>(), w);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            std::printf("%s\n", line.c_str());
        }
    }
    // Missing or null uptime prints as the word for unknown, not as 0%, which would claim the
    // gateway was down all day.
    const auto uptime = h->find("uptime_24h_percent");
    const std::string up = uptime != h->end() && uptime->is_number() ? fmt::format("{:.1f}%", uptime->get<double>())
                                                                      : w.unknown_uptime;
    std::printf("%s\n", fmt::format(fmt::runtime(w.summary), up, h->value("restarts_24h", 0u),
                                    h->value("crashes_24h", 0u))
                            .c_str());
    return 0;
}

int logs(Invocation& in) {
    quiet_log();
    std::uint64_t n = 100;
    if (auto v = in.value("--lines"); v && !parse_count(v->c_str(), n)) return in.usage_error("-n takes a number");
    if (in.has("--since-start") && in.has("--previous-run"))
        return in.usage_error("--since-start and --previous-run cannot go together");
    std::optional<std::string> run;
    if (in.has("--since-start")) run = "current";
    if (in.has("--previous-run")) run = "previous";
    if (!in.globals().host.empty()) return remote_logs(in, n, run);

    auto filter = process::LogFilter::make(std::nullopt, in.value("--grep"), in.value("--level"));
    if (!filter) return in.failure(filter.error(), "Correct the pattern or the level and run it again.");
    // Taken before the search, so the end is fixed: lines written while it runs lie past this mark
    // and are left for the follow loop, neither lost nor printed twice.
    service::LogMark end = process::log_end();
    process::LogRange range{{0, 0}, end};
    if (run) {
        auto r = process::run_range(service::recent_history(512), *run == "previous", end);
        // When no such run is found the range is empty, from end to end; nothing is printed,
        // rather than the whole log.
        range = r ? *r : process::LogRange{end, end};
    }
    // A terminal waits for the whole search: no budget.
    constexpr auto unlimited = std::numeric_limits<std::uint64_t>::max();
    if (!print_lines(process::scan_log(*filter, range, n, unlimited).lines)) return 0;
    if (!in.has("--follow")) return 0;
    // The run before never grows; following it means following what comes next.
    service::LogMark seen = run == "previous" ? end : range.end;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const service::LogMark now = process::log_end();
        // A file that shrank was truncated or replaced: read it from its start.
        if (now.out < seen.out) seen.out = 0;
        // The two files are checked apart: one may start over while the other keeps its place.
        if (now.err < seen.err) seen.err = 0;
        if (now == seen) continue;
        if (!print_lines(process::scan_log(*filter, {seen, now}, unlimited, unlimited).lines)) return 0;
        // Moves to the mark the scan used, not to a fresh log_end(), which would skip lines
        // written during the scan.
        seen = now;
    }
}

}  // namespace cli
}  // namespace ravlin
