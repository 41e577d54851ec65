// check_port_in_use, check_ravlin_installed, get_ravlin_version, get_logs.
#include "commands/process/port_version_logs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <unordered_map>

#include "base/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/paths.h"
#include "utils/shell/discovery.h"
#include "utils/shell/runners.h"

namespace ravlin::process {
namespace {

// Backs four commands: a port probe, an install check, a version query and a log tail. The first
// three ask the system or the ravlin command and return its answer directly. For logs, get_logs
// takes the tail of each source file, decodes it and hands the tails to one of two mergers. One
// sorts lines by their bytes; the other interleaves the files by the time stamps that
// leading_stamp parses from the lines. process_commands, at the end, ties these functions to their
// command names and argument types.
constexpr auto log_target = log::target::process;

// A TCP connection to 127.0.0.1:port within 500 ms, closed at once.
bool connects(std::uint16_t port) {
    // Non-blocking, so connect returns at once and the poll below sets the longest wait; a
    // blocking connect could hang far beyond 500 ms.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection also makes the socket ready, so poll returning 1 only means the
        // attempt has finished; SO_ERROR tells whether it succeeded. A timeout (0) or an
        // interrupted poll (-1) counts as not connected.
        ok = poll(&p, 1, 500) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool check_port_in_use(std::uint16_t port) {
    log::info(log_target, "[进程检查] 检查端口 {} 是否被占用...", port);
    // For this port, true means the health command succeeded, not merely that something accepts
    // connections.
    if (port == 18789) {
        log::debug(log_target, "[进程检查] 使用 ravlin health 检查端口 18789...");
        const bool in_use = shell::run_ravlin({"health", "--timeout", "2000"}).ok();
        log::info(log_target, "[进程检查] 端口 18789 状态: {}", in_use ? "被占用" : "空闲");
        return in_use;
    }
    log::debug(log_target, "[进程检查] 使用 TCP 连接检查端口 {}...", port);
    if (connects(port)) {
        log::info(log_target, "[进程检查] 端口 {} 被占用", port);
        return true;
    }
    log::info(log_target, "[进程检查] 端口 {} 空闲", port);
    return false;
}

bool check_ravlin_installed() {
    log::info(log_target, "[进程检查] 检查 Ravlin 是否已安装...");
    const bool installed = shell::find_ravlin_path().has_value();
    log::info(log_target, "[进程检查] Ravlin 安装状态: {}", installed ? "已安装" : "未安装");
    return installed;
}

// Nothing when the command fails; a command that succeeds but prints only whitespace gives an
// empty string instead.
std::optional<std::string> get_ravlin_version() {
    log::info(log_target, "[进程检查] 获取 Ravlin 版本...");
    auto out = shell::run_ravlin({"--version"});
    if (!out) {
        log::debug(log_target, "[进程检查] 获取版本失败: {}", out.error());
        return std::nullopt;
    }
    std::string version(text::trim(*out));
    log::info(log_target, "[进程检查] Ravlin 版本: {}", version);
    return version;
}

// The order matters to merge_log_lines_written, where the earlier file wins when stamps tie.
std::vector<std::string> log_sources() {
    const std::string dir = config::get_config_dir();
    return {dir + "/logs/gateway.log", dir + "/logs/gateway.err.log", dir + "/stderr.log", dir + "/stdout.log"};
}

// Sorts the trimmed lines as bytes, so the result is chronological only where lines share a
// sortable stamp format. Duplicates collapse wherever they came from, and the n kept are the
// greatest in byte order: "09:00 a", "10:00 b", "10:00 b" with n = 1 gives "10:00 b".
std::vector<std::string> merge_log_lines(const std::vector<std::string>& tails, std::uint64_t n) {
    std::vector<std::string> all;
    for (const auto& tail : tails)
        for (auto line : text::lines(tail))
            if (auto t = text::trim(line); !t.empty()) all.emplace_back(t);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
    return all;
}

namespace {

// Reads `count` digits at `at` (all of them digits), advancing `at`.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t count) {
    if (at + count > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = s[at + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    // Moves only on success, so after a failure the caller can try another format from the same
    // place.
    at += count;
    return v;
}

bool is_digit(std::string_view s, std::size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '9'; }

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day last; January and February belong to
    // the year before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years, or 146097 days. For 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// HH:MM:SS with an optional fraction (. or ,), in microseconds.
std::optional<std::int64_t> time_of_day(std::string_view s, std::size_t& at) {
    const auto h = digits(s, at, 2);
    if (!h || at >= s.size() || s[at++] != ':') return std::nullopt;
    const auto m = digits(s, at, 2);
    if (!m || at >= s.size() || s[at++] != ':') return std::nullopt;
    const auto sec = digits(s, at, 2);
    // Second 60 is let through for leap seconds.
    if (!sec || *h > 23 || *m > 59 || *sec > 60) return std::nullopt;
    std::int64_t us = ((*h * 60LL + *m) * 60 + *sec) * 1'000'000;
    if (at + 1 < s.size() && (s[at] == '.' || s[at] == ',') && is_digit(s, at + 1)) {
        ++at;
        std::int64_t scale = 100'000;
        // ".25" adds 200000 + 50000 microseconds. After six digits the scale is 0, so finer digits
        // are consumed but add nothing.
        for (; is_digit(s, at); ++at, scale /= 10) us += (s[at] - '0') * scale;
    }
    return us;
}

// A UTC offset after a dated stamp (Z, +HH:MM, +HHMM, +HH), in microseconds;
// `zoned` tells whether there was one.
std::int64_t utc_offset(std::string_view s, std::size_t& at, bool& zoned) {
    if (at < s.size() && s[at] == 'Z') {
        ++at;
        zoned = true;
        return 0;
    }
    if (at >= s.size() || (s[at] != '+' && s[at] != '-')) return 0;
    std::size_t p = at + 1;
    const auto h = digits(s, p, 2);
    if (!h) return 0;
    if (p < s.size() && s[p] == ':') ++p;
    const auto m = is_digit(s, p) ? digits(s, p, 2) : std::optional<int>(0);
    if (!m) return 0;
    const std::int64_t us = (*h * 60LL + *m) * 60 * 1'000'000;
    const bool minus = s[at] == '-';
    // Committed only once the whole offset has parsed; the failing returns above leave both `at`
    // and `zoned` untouched.
    at = p;
    zoned = true;
    return minus ? -us : us;
}

}  // namespace

std::optional<LogStamp> leading_stamp(std::string_view line) {
    std::size_t at = 0;
    if (at < line.size() && line[at] == '[') ++at;
    LogStamp stamp;
    std::size_t p = at;
    const auto y = digits(line, p, 4);
    // Four digits and a dash commit to a dated stamp, with no falling back. Otherwise, as with
    // "10:00:01", parsing restarts at the same place as a bare time.
    if (y && p < line.size() && line[p] == '-') {
        ++p;
        const auto mo = digits(line, p, 2);
        if (!mo || p >= line.size() || line[p++] != '-') return std::nullopt;
        const auto d = digits(line, p, 2);
        if (!d || *mo < 1 || *mo > 12 || *d < 1 || *d > 31) return std::nullopt;
        if (p >= line.size() || (line[p] != 'T' && line[p] != ' ')) return std::nullopt;
        ++p;
        const auto tod = time_of_day(line, p);
        if (!tod) return std::nullopt;
        stamp.dated = true;
        stamp.time_of_day_us = *tod;
        const std::int64_t day = days_from_civil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
        // The offset is subtracted to reach UTC: 10:00+08:00 becomes 02:00. Without an offset the
        // written time is taken as UTC. time_of_day_us keeps the time as written.
        stamp.instant_us = day * 86'400'000'000LL + *tod - utc_offset(line, p, stamp.zoned);
    } else {
        p = at;
        const auto tod = time_of_day(line, p);
        if (!tod) return std::nullopt;
        stamp.time_of_day_us = *tod;
    }
    // "10:00:01" but not "10:00:012" or "10:00:01abc".
    if (p < line.size() && std::isalnum(static_cast<unsigned char>(line[p]))) return std::nullopt;
    return stamp;
}

// If either stamp lacks a date, only the clock times count. Mixed stamps can therefore form a
// cycle (day 1 23:00, day 2 01:00, bare 12:00), so this must not be the ordering for std::sort.
bool earlier(const LogStamp& a, const LogStamp& b) {
    if (a.dated && b.dated) return a.instant_us < b.instant_us;
    return a.time_of_day_us < b.time_of_day_us;
}

// A merge that compares only the next unread line of each file, so lines from one file never
// change their relative order.
std::vector<std::string> merge_log_lines_written(const std::vector<std::string>& tails, std::uint64_t n) {
    struct Source {
        std::vector<std::string> lines;
        // The stamp each line goes by: its own, else the last one above it in
        // the same file; none before the file's first stamp (oldest).
        std::vector<std::optional<LogStamp>> keys;
        std::size_t next = 0;
    };
    std::vector<Source> sources;
    for (const auto& tail : tails) {
        Source src;
        std::optional<LogStamp> last;
        for (auto line : text::lines(tail)) {
            const auto t = text::trim(line);
            if (t.empty()) continue;
            // An unstamped line, such as part of a stack trace, inherits the stamp above it and so
            // sorts with the entry it follows.
            if (auto own = leading_stamp(t)) last = own;
            src.lines.emplace_back(t);
            src.keys.push_back(last);
        }
        sources.push_back(std::move(src));
    }
    const auto before = [](const std::optional<LogStamp>& a, const std::optional<LogStamp>& b) {
        // A missing stamp comes before any stamp, and two missing ones tie.
        if (!a) return b.has_value();
        return b && earlier(*a, *b);
    };

    std::vector<std::string> out;
    // A line already taken from another file is the same output written twice.
    std::unordered_map<std::string_view, std::uint32_t> taken_from;
    for (;;) {
        Source* pick = nullptr;
        std::size_t pick_index = 0;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            auto& s = sources[i];
            if (s.next == s.lines.size()) continue;
            // Ties go to the earlier file, so unstamped files keep the source order.
            if (!pick || before(s.keys[s.next], pick->keys[pick->next])) {
                pick = &s;
                pick_index = i;
            }
        }
        if (!pick) break;
        const std::string& line = pick->lines[pick->next++];
        const std::uint32_t bit = 1u << std::min<std::size_t>(pick_index, 31);
        // The keys are views into the sources' strings, so those vectors must not change during
        // this loop.
        auto& from = taken_from[line];
        // Drops a line equal to the last one output, or one another file has already supplied:
        // with bit 2 and `from` 1, 1 & ~2 is nonzero. A line recurring later in its own file stays
        // if no other file had it.
        const bool repeat = (!out.empty() && out.back() == line) || (from & ~bit) != 0;
        from |= bit;
        if (!repeat) out.push_back(line);
    }
    // Trimmed after the merge, so dropped repeats don't use up places among the n.
    if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
    return out;
}

std::vector<std::string> get_logs(std::optional<std::uint64_t> lines, LogOrder order) {
    const std::uint64_t n = lines.value_or(100);
    std::vector<std::string> tails;
    for (const auto& path : log_sources()) {
        // Read from the end in-process: the cost does not grow with the file.
        if (auto tail = files::tail(path, n)) tails.push_back(text::decode_lossy(*tail));
    }
    return order == LogOrder::written ? merge_log_lines_written(tails, n) : merge_log_lines(tails, n);
}

namespace {

// No name means byte order; an unknown name is an error rather than a silent default.
Result<LogOrder> log_order(const std::optional<std::string>& name) {
    if (!name || *name == "bytes") return LogOrder::bytes;
    if (*name == "written") return LogOrder::written;
    return fail("未知的日志顺序: " + *name + "（可用: bytes, written）");
}

}  // namespace

}  // namespace ravlin::process

namespace ravlin {

std::vector<Command> process_commands() {
    using namespace process;
    return {
        {"check_port_in_use", "port: integer",
         [](const Args& a) { return check_port_in_use(a.required<std::uint16_t>("port")); }},
        {"check_ravlin_installed", [](const Args&) { return check_ravlin_installed(); }},
        {"get_ravlin_version", [](const Args&) { return get_ravlin_version(); }},
        {"get_logs", "lines?: integer, order?: string (bytes, written)",
         [](const Args& a) -> Result<std::vector<std::string>> {
             auto order = log_order(a.optional<std::string>("order"));
             // A bad order is reported before any log is read.
             if (!order) return fail(order.error());
             return get_logs(a.optional<std::uint64_t>("lines"), *order);
         }},
    };
}

}  // namespace ravlin
