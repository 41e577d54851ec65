// get_gateway_log: the two log files read backwards in blocks, each block
// searched forwards with RE2 (linear time whatever the pattern, so a pattern
// typed into the page can never hang a worker), the matches of the two files
// merged by their time stamps.
#include "commands/process/gateway_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/logger.h"
#include "base/text.h"
#include "commands/config/paths.h"
#include "commands/process/port_version_logs.h"

namespace ravlin::process {
namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kMinBlock = 64 << 10;
// How far above a line its time stamp or (for an indented line) its level is
// looked for.
constexpr std::size_t kLookBack = 64 << 10;
// A line longer than this is shown cut.
constexpr std::size_t kMaxText = 16 << 10;
// Bytes read by one call at most; past it the answer says where to go on, so
// a search through a huge log never holds the page for long.
constexpr std::uint64_t kScanBudget = 128ull << 20;
// A last line without its line feed is still being written, unless the file
// has been still this long.
constexpr std::int64_t kStillSeconds = 2;

constexpr std::string_view kLevelNames[] = {"trace", "debug", "info", "warn", "error", "fatal"};

struct Fd {
    int fd = -1;
    explicit Fd(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Reads [from, from + n) (shorter at the end of the file).
std::string read_at(int fd, std::uint64_t from, std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(from + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

// A stamp as a comparable key: dated stamps as UTC microseconds (one without
// an offset read as local time, as loggers write them), others by the time
// of day.
struct Key {
    bool dated = false;
    std::int64_t us = 0;      // when dated
    std::int64_t tod_us = 0;  // the time of day as written
};

// As instants when both are dated, else by the time of day.
bool key_earlier(const Key& a, const Key& b) { return a.dated && b.dated ? a.us < b.us : a.tod_us < b.tod_us; }

std::int64_t local_offset_us(std::int64_t utc_us) {
    const std::time_t t = static_cast<std::time_t>(utc_us / 1'000'000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<std::int64_t>(tm.tm_gmtoff) * 1'000'000;
}

std::optional<Key> key_of(std::string_view line) {
    auto s = leading_stamp(line);
    if (!s) return std::nullopt;
    if (!s->dated) return Key{false, 0, s->time_of_day_us};
    std::int64_t us = s->instant_us;
    if (!s->zoned) us -= local_offset_us(us);
    return Key{true, us, s->time_of_day_us};
}

std::string time_text(const Key& k) {
    const std::int64_t secs = k.us >= 0 ? k.us / 1'000'000 : (k.us - 999'999) / 1'000'000;
    const auto ms = static_cast<int>((k.us - secs * 1'000'000) / 1000);
    std::string out = service::rfc3339(secs);
    out.insert(out.size() - 1, fmt::format(".{:03}", ms));
    return out;
}

// The text a line is shown as: valid UTF-8, without its CR, terminal colour
// codes or other escape sequences, cut when very long.
std::string shown_text(std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    bool cut = false;
    if (raw.size() > kMaxText) {
        raw = raw.substr(0, kMaxText);
        cut = true;
    }
    std::string plain;
    plain.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
            i += 2;
            while (i < raw.size() && !(raw[i] >= 0x40 && raw[i] <= 0x7e)) ++i;
            continue;
        }
        plain += raw[i];
    }
    std::string out = text::decode_lossy(plain);
    if (cut) out += "…";
    return out;
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A line found in one file.
struct Found {
    std::uint64_t offset = 0, end = 0;  // [offset, end) in the file, end after the line feed
    std::string raw;
    std::optional<Key> key;         // its stamp, or the one of the stamped line above
    bool stamped = false;           // the key is its own
    std::optional<LogLevel> level;  // its own, or inherited by an indented line
};

// One file read backwards: the lines in [lo, hi) that the filter lets
// through, newest first.
class Stream {
public:
    enum class State { line, done, paused };

    Stream(std::size_t index, const std::string& path, std::uint64_t lo, std::uint64_t hi, const LogFilter& filter,
           std::uint64_t& budget)
        : index_(index), fd_(path), lo_(lo), begin_(hi), filter_(filter), budget_(budget) {
        if (fd_.fd < 0) begin_ = lo_;
        // A cursor counts the lines that begin before it: one inside a line
        // takes that whole line.
        if (begin_ > lo_) begin_ = line_end(begin_);
    }

    State peek() {
        while (!head_) {
            if (!pending_.empty()) {
                const auto [s, e] = pending_.back();
                pending_.pop_back();
                if (auto f = take(s, e)) head_ = std::move(f);
                continue;
            }
            if (begin_ <= lo_) return State::done;
            if (budget_ == 0) return State::paused;
            load_previous_block();
        }
        return State::line;
    }

    Found pop() {
        Found f = std::move(*head_);
        head_.reset();
        return f;
    }
    // The line peek() found.
    const Found& head() const { return *head_; }
    // Known to hold nothing more, without reading.
    bool exhausted() const { return !head_ && pending_.empty() && begin_ <= lo_; }

    // Everything at or after this has been returned or passed over.
    std::uint64_t position() const {
        if (head_) return head_->end;
        if (!pending_.empty()) return block_begin_ + pending_.back().second;
        return begin_;
    }

    std::size_t index() const { return index_; }

private:
    // The end of the line holding the byte before `at` (after its line feed).
    std::uint64_t line_end(std::uint64_t at) {
        for (;;) {
            const std::string chunk = read_at(fd_.fd, at - 1, kMinBlock);
            const auto nl = chunk.find('\n');
            if (nl != std::string::npos) return at + nl;
            if (chunk.size() < kMinBlock) return at - 1 + chunk.size();
            at += kMinBlock;
        }
    }

    void load_previous_block() {
        const std::uint64_t end = begin_;
        // Small at first and doubling: the other file may hold most of the
        // lines asked for, and each block read is searched whole. Smaller
        // again when little budget is left, so it is kept to.
        const std::uint64_t block =
            std::clamp<std::uint64_t>(std::min<std::uint64_t>(budget_, next_block_), kMinBlock, kBlock);
        next_block_ = std::min<std::uint64_t>(next_block_ * 2, kBlock);
        std::uint64_t start = end - lo_ > block ? end - block : lo_;
        block_ = read_at(fd_.fd, start, static_cast<std::size_t>(end - start));
        budget_ -= std::min<std::uint64_t>(budget_, block_.size());
        if (block_.size() != end - start) {
            // The file shrank under us: nothing more to read here.
            begin_ = lo_;
            block_.clear();
            return;
        }
        if (start > lo_) {
            // Begin at a line start; the cut line is read with the block above.
            // A line longer than a block is taken in pieces.
            const auto nl = block_.find('\n');
            if (nl != std::string::npos && nl + 1 < block_.size()) {
                block_.erase(0, nl + 1);
                start += nl + 1;
            }
        }
        block_begin_ = start;
        begin_ = start;
        std::string_view text = block_;
        std::size_t from = 0;
        while (from < text.size()) {
            const std::size_t s = filter_.next_match(text, from);
            if (s == std::string_view::npos) break;
            std::size_t e = text.find('\n', s);
            e = e == std::string_view::npos ? text.size() : e + 1;
            pending_.emplace_back(s, e);
            from = e;
        }
    }

    // The line at [s, e) of the block, when its level passes.
    std::optional<Found> take(std::size_t s, std::size_t e) {
        std::string_view line(block_.data() + s, e - s);
        if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
        if (text::trim(line).empty()) return std::nullopt;
        Found f;
        f.offset = block_begin_ + s;
        f.end = block_begin_ + e;
        f.level = line_level(line);
        if (!f.level && indented(line)) f.level = inherited_level(s);
        if (const auto& min = filter_.min_level()) {
            // A line that names no level counts as info on standard output and
            // as an error on standard error.
            const LogLevel lv = f.level.value_or(index_ == 0 ? LogLevel::info : LogLevel::error);
            if (lv < *min) return std::nullopt;
        }
        f.key = key_of(line);
        f.stamped = f.key.has_value();
        if (!f.key) f.key = inherited_key(s);
        f.raw = std::string(line);
        return f;
    }

    // The lines above block position `s`, nearest first, within kLookBack:
    // from the block, then from the file above it.
    template <class Visit>
    void lines_above(std::size_t s, Visit visit) {
        std::string_view text = block_;
        std::size_t end = s;  // exclusive end of the line above (its line feed)
        std::size_t seen = 0;
        while (end > 0 && seen < kLookBack) {
            const std::size_t stop = end - 1;  // the line feed
            const std::size_t nl = stop == 0 ? std::string_view::npos : text.rfind('\n', stop - 1);
            const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
            seen += end - start;
            if (visit(text.substr(start, stop - start))) return;
            end = start;
        }
        if (seen >= kLookBack || block_begin_ == 0) return;
        // Above the block: one read of what is left of the look-back.
        const std::uint64_t want = std::min<std::uint64_t>(kLookBack - seen, block_begin_);
        const std::string above = read_at(fd_.fd, block_begin_ - want, static_cast<std::size_t>(want));
        std::string_view a = above;
        std::size_t aend = a.size();
        if (aend > 0 && a[aend - 1] == '\n') --aend;
        while (true) {
            const std::size_t nl = aend == 0 ? std::string_view::npos : a.rfind('\n', aend - 1);
            if (nl == std::string_view::npos) return;  // the first piece may be a cut line
            if (visit(a.substr(nl + 1, aend - nl - 1))) return;
            aend = nl;
        }
    }

    std::optional<Key> inherited_key(std::size_t s) {
        std::optional<Key> found;
        lines_above(s, [&](std::string_view line) { return (found = key_of(line)).has_value(); });
        return found;
    }

    std::optional<LogLevel> inherited_level(std::size_t s) {
        std::optional<LogLevel> found;
        lines_above(s, [&](std::string_view line) {
            found = line_level(line);
            return found.has_value() || !indented(line);
        });
        return found;
    }

    std::size_t index_;
    Fd fd_;
    std::uint64_t lo_;
    std::uint64_t begin_;  // lines from here on are in the block or done
    const LogFilter& filter_;
    std::uint64_t& budget_;
    std::string block_;
    std::uint64_t block_begin_ = 0;
    std::uint64_t next_block_ = kMinBlock;
    std::vector<std::pair<std::size_t, std::size_t>> pending_;  // matches in the block, oldest first
    std::optional<Found> head_;
};

// Whether `a` was written after `b`: by their stamps; a line without one
// counts as older than any stamped line.
bool later(const Found& a, const Found& b) {
    if (!a.key || !b.key) return a.key.has_value() && !b.key.has_value();
    return key_earlier(*b.key, *a.key);
}

GatewayLogLine to_line(Found&& f, std::size_t index) {
    GatewayLogLine l;
    l.file = std::string(kLogFiles[index]);
    l.offset = f.offset;
    if (f.level) l.level = std::string(level_name(*f.level));
    if (f.stamped && f.key->dated) l.time = time_text(*f.key);
    l.text = shown_text(f.raw);
    return l;
}

std::uint64_t mark_of(const service::LogMark& m, std::size_t index) { return index == 0 ? m.out : m.err; }
void set_mark(service::LogMark& m, std::size_t index, std::uint64_t v) { (index == 0 ? m.out : m.err) = v; }

// The first line of the file whose stamp is at or after `t_us` (by
// bisection over the stamps); nothing when the file's lines carry no dated
// stamps.
std::optional<std::uint64_t> offset_at_time(const std::string& path, std::uint64_t size, std::int64_t t_us) {
    Fd fd(path);
    if (fd.fd < 0) return std::nullopt;
    constexpr std::size_t kWindow = 64 << 10;
    // The first dated stamp at or after `from` (line start after `from`, or
    // `from` itself when it is 0), within one window.
    const auto first_stamp = [&](std::uint64_t from) -> std::optional<std::pair<std::uint64_t, Key>> {
        const std::string w = read_at(fd.fd, from, kWindow);
        std::size_t at = 0;
        if (from > 0) {
            const auto nl = w.find('\n');
            if (nl == std::string::npos) return std::nullopt;
            at = nl + 1;
        }
        while (at < w.size()) {
            auto nl = w.find('\n', at);
            if (nl == std::string::npos) return std::nullopt;  // a cut last line
            if (auto k = key_of(std::string_view(w).substr(at, nl - at)); k && k->dated)
                return std::pair{from + at, *k};
            at = nl + 1;
        }
        return std::nullopt;
    };
    std::uint64_t lo = 0, hi = size;
    if (!first_stamp(0)) return std::nullopt;
    // Invariant: the answer is in [lo, hi].
    while (hi - lo > kWindow) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        auto found = first_stamp(mid);
        if (!found || found->first >= hi) {
            hi = mid;
            continue;
        }
        if (found->second.us < t_us)
            lo = found->first;
        else
            hi = found->first;
    }
    // The rest, line by line; unstamped lines go with the stamped one above.
    const std::string w = read_at(fd.fd, lo, static_cast<std::size_t>(std::min<std::uint64_t>(size - lo, 2 * kWindow)));
    std::size_t at = 0;
    while (at < w.size()) {
        const auto nl = w.find('\n', at);
        const std::size_t end = nl == std::string::npos ? w.size() : nl;
        if (auto k = key_of(std::string_view(w).substr(at, end - at)); k && k->dated && k->us >= t_us) return lo + at;
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return hi;
}

Result<std::optional<LogLevel>> parse_level(const std::optional<std::string>& name) {
    if (!name || name->empty()) return std::optional<LogLevel>();
    for (std::size_t i = 0; i < std::size(kLevelNames); ++i)
        if (text::ascii_lower(*name) == kLevelNames[i]) return std::optional<LogLevel>(static_cast<LogLevel>(i));
    return fail(fmt::format("未知的日志级别: {}（可用: trace, debug, info, warn, error, fatal）", *name));
}

}  // namespace

std::string_view level_name(LogLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }

std::optional<LogLevel> level_from_word(std::string_view word) {
    if (word.empty() || word.size() > 11) return std::nullopt;
    const std::string w = text::ascii_lower(word);
    static const std::pair<std::string_view, LogLevel> words[] = {
        {"fatal", LogLevel::fatal},  {"panic", LogLevel::fatal},  {"critical", LogLevel::fatal},
        {"crit", LogLevel::fatal},   {"emerg", LogLevel::fatal},  {"error", LogLevel::error},
        {"err", LogLevel::error},    {"erro", LogLevel::error},   {"warn", LogLevel::warn},
        {"warning", LogLevel::warn}, {"wrn", LogLevel::warn},     {"info", LogLevel::info},
        {"inf", LogLevel::info},     {"notice", LogLevel::info},  {"debug", LogLevel::debug},
        {"dbg", LogLevel::debug},    {"debu", LogLevel::debug},   {"trace", LogLevel::trace},
        {"trc", LogLevel::trace},    {"verbose", LogLevel::trace}};
    for (const auto& [name, level] : words)
        if (w == name) return level;
    // pino's numbers.
    if (w == "10") return LogLevel::trace;
    if (w == "20") return LogLevel::debug;
    if (w == "30") return LogLevel::info;
    if (w == "40") return LogLevel::warn;
    if (w == "50") return LogLevel::error;
    if (w == "60") return LogLevel::fatal;
    return std::nullopt;
}

std::optional<LogLevel> line_level(std::string_view line) {
    line = line.substr(0, 200);
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!line.empty() && line.front() == '{') {
        // JSON lines: the "level" member, a name or pino's number.
        const auto at = line.find("\"level\"");
        if (at == std::string_view::npos) return std::nullopt;
        std::size_t p = at + 7;
        while (p < line.size() && (line[p] == ' ' || line[p] == ':' || line[p] == '"')) ++p;
        std::size_t e = p;
        while (e < line.size() && alnum(line[e])) ++e;
        return level_from_word(line.substr(p, e - p));
    }
    // Otherwise one of the first words names it ("[ERROR]", "warn:",
    // "level=info"); the message's own words further on do not count.
    line = line.substr(0, 96);
    int words = 0;
    std::size_t i = 0;
    while (i < line.size() && words < 6) {
        while (i < line.size() && !alnum(line[i])) ++i;
        const std::size_t s = i;
        while (i < line.size() && alnum(line[i])) ++i;
        if (i == s) break;
        ++words;
        // Digits of a time stamp are no words.
        if (line[s] >= '0' && line[s] <= '9') {
            --words;
            continue;
        }
        if (auto l = level_from_word(line.substr(s, i - s))) return l;
    }
    return std::nullopt;
}

std::string log_file_path(std::size_t index) {
    return config::get_config_dir() + "/logs/" + std::string(kLogFiles[index]);
}

LogRequest LogRequest::from_args(const Args& a) {
    LogRequest r;
    r.query = a.optional<std::string>("query");
    r.regex = a.optional<std::string>("regex");
    r.level = a.optional<std::string>("level");
    r.run = a.optional<std::string>("run");
    r.before = a.optional<std::string>("before");
    r.limit = a.optional<std::uint64_t>("limit");
    return r;
}

struct LogFilter::Impl {
    std::unique_ptr<RE2> regex;
    std::unique_ptr<RE2> query;
};

LogFilter::LogFilter() : impl_(std::make_unique<Impl>()) {}
LogFilter::LogFilter(LogFilter&&) noexcept = default;
LogFilter& LogFilter::operator=(LogFilter&&) noexcept = default;
LogFilter::~LogFilter() = default;

Result<LogFilter> LogFilter::make(const std::optional<std::string>& query, const std::optional<std::string>& regex,
                                  const std::optional<std::string>& level) {
    LogFilter f;
    auto lv = parse_level(level);
    if (!lv) return fail(lv.error());
    f.min_level_ = *lv;
    RE2::Options options;
    options.set_log_errors(false);
    // A match never spans two lines.
    options.set_never_nl(true);
    if (regex && !regex->empty()) {
        // ^ and $ at every line's start and end.
        f.impl_->regex = std::make_unique<RE2>("(?m)" + *regex, options);
        if (!f.impl_->regex->ok()) {
            const RE2 plain(*regex, options);
            return fail(fmt::format("无效的正则表达式: {}", plain.ok() ? f.impl_->regex->error() : plain.error()));
        }
    }
    if (query && !query->empty()) {
        RE2::Options any_case = options;
        any_case.set_case_sensitive(false);
        f.impl_->query = std::make_unique<RE2>(RE2::QuoteMeta(*query), any_case);
        if (!f.impl_->query->ok()) return fail(fmt::format("无效的搜索文字: {}", f.impl_->query->error()));
    }
    return f;
}

bool LogFilter::matches_all() const { return !impl_->regex && !impl_->query; }

std::size_t LogFilter::next_match(std::string_view text, std::size_t from) const {
    const RE2* first = impl_->regex ? impl_->regex.get() : impl_->query.get();
    const RE2* second = impl_->regex && impl_->query ? impl_->query.get() : nullptr;
    const re2::StringPiece piece(text.data(), text.size());
    while (from < text.size()) {
        if (!first) return from;
        re2::StringPiece m;
        if (!first->Match(piece, from, text.size(), RE2::UNANCHORED, &m, 1)) return std::string_view::npos;
        const std::size_t at = static_cast<std::size_t>(m.data() - text.data());
        const std::size_t nl = at == from ? std::string_view::npos : text.rfind('\n', at - 1);
        const std::size_t start = nl == std::string_view::npos || nl < from ? from : nl + 1;
        std::size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end;
        if (!second || RE2::PartialMatch(re2::StringPiece(text.data() + start, end - start), *second)) return start;
        from = end + 1;
    }
    return std::string_view::npos;
}

LogScan scan_log(const LogFilter& filter, const LogRange& range, std::uint64_t limit, std::uint64_t budget) {
    std::vector<std::unique_ptr<Stream>> streams;
    for (std::size_t i = 0; i < std::size(kLogFiles); ++i)
        streams.push_back(std::make_unique<Stream>(i, log_file_path(i), mark_of(range.begin, i),
                                                   std::max(mark_of(range.begin, i), mark_of(range.end, i)), filter,
                                                   budget));
    std::vector<GatewayLogLine> newest_first;
    bool paused = false, done = false;
    while (newest_first.size() < limit) {
        Stream* pick = nullptr;
        bool all_done = true;
        for (auto& s : streams) {
            const auto state = s->peek();
            if (state == Stream::State::paused) paused = true;
            if (state != Stream::State::done) all_done = false;
        }
        if (paused) break;
        if (all_done) {
            done = true;
            break;
        }
        // Newest first; on equal stamps the later file goes first, so that
        // read forwards the files keep their order.
        for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
            auto& s = *it;
            if (s->peek() != Stream::State::line) continue;
            if (!pick) {
                pick = s.get();
                continue;
            }
            if (later(s->head(), pick->head())) pick = s.get();
        }
        newest_first.push_back(to_line(pick->pop(), pick->index()));
    }
    if (!done && !paused) {
        // Enough lines: more remain unless every file is known to be at its start.
        done = std::all_of(streams.begin(), streams.end(), [](const auto& s) { return s->exhausted(); });
    }
    LogScan out;
    out.lines.assign(std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend()));
    if (!done) {
        service::LogMark before;
        for (auto& s : streams) set_mark(before, s->index(), s->position());
        out.before = before;
    }
    return out;
}

std::optional<LogRange> run_range(const std::vector<service::RunEvent>& events, bool previous,
                                  const service::LogMark& sizes) {
    using service::is_end;
    using service::is_start;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (is_start(events[i].kind)) starts.push_back(i);
    const LogRange whole{{0, 0}, sizes};
    if (starts.empty()) {
        if (previous) return std::nullopt;
        return whole;
    }
    const auto fits = [&](const service::LogMark& m) { return m.out <= sizes.out && m.err <= sizes.err; };
    // Where the run of start `k` (an index into `starts`) begins.
    const auto begin_of = [&](std::size_t k) -> service::LogMark {
        const auto& start = events[starts[k]];
        if (start.log && fits(*start.log)) return *start.log;
        // The end of the run before, when it was seen as it happened.
        const std::size_t floor = k == 0 ? 0 : starts[k - 1];
        for (std::size_t i = starts[k]; i-- > floor;)
            if (is_end(events[i].kind) && events[i].log && fits(*events[i].log)) return *events[i].log;
        service::LogMark m;
        const std::int64_t t_us = start.time * 1'000'000;
        for (std::size_t f = 0; f < std::size(kLogFiles); ++f)
            set_mark(m, f, offset_at_time(log_file_path(f), mark_of(sizes, f), t_us).value_or(0));
        return m;
    };
    const std::size_t last = starts.size() - 1;
    const service::LogMark current = begin_of(last);
    if (!previous) return LogRange{current, sizes};
    const service::LogMark before = last == 0 ? service::LogMark{} : begin_of(last - 1);
    return LogRange{{std::min(before.out, current.out), std::min(before.err, current.err)}, current};
}

service::LogMark log_end() {
    service::LogMark m;
    const std::int64_t now = service::unix_now();
    for (std::size_t i = 0; i < std::size(kLogFiles); ++i) {
        Fd fd(log_file_path(i));
        struct stat st;
        if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
        if (size > 0 && now - st.st_mtime < kStillSeconds) {
            // Up to the last line feed, looked for backwards a little at a
            // time (the file is read at every look while following).
            for (std::uint64_t to = size; to > 0 && size - to < kBlock;) {
                const std::uint64_t from = to > kMinBlock ? to - kMinBlock : 0;
                const std::string piece = read_at(fd.fd, from, static_cast<std::size_t>(to - from));
                if (const auto nl = piece.rfind('\n'); nl != std::string::npos) {
                    size = from + nl + 1;
                    break;
                }
                to = from;
            }
        }
        set_mark(m, i, size);
    }
    return m;
}

std::string cursor_text(const service::LogMark& mark) { return fmt::format("{}:{}", mark.out, mark.err); }

std::optional<service::LogMark> parse_cursor(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto num = [](std::string_view s) -> std::optional<std::uint64_t> {
        if (s.empty() || s.size() > 19) return std::nullopt;
        std::uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return v;
    };
    auto out = num(text.substr(0, colon)), err = num(text.substr(colon + 1));
    if (!out || !err) return std::nullopt;
    return service::LogMark{*out, *err};
}

Result<GatewayLog> get_gateway_log(const LogRequest& request) {
    auto filter = LogFilter::make(request.query, request.regex, request.level);
    if (!filter) return fail(filter.error());
    const std::uint64_t limit = std::min(request.limit.value_or(kDefaultLogLimit), kMaxLogLimit);
    const service::LogMark sizes = log_end();
    LogRange range{{0, 0}, sizes};
    if (request.run) {
        if (*request.run != "current" && *request.run != "previous")
            return fail(fmt::format("未知的运行: {}（可用: current, previous）", *request.run));
        auto r = run_range(service::recent_history(512), *request.run == "previous", sizes);
        if (!r) return GatewayLog{};
        range = *r;
    }
    if (request.before) {
        auto cursor = parse_cursor(*request.before);
        if (!cursor) return fail(fmt::format("无效的 before 游标: {}", *request.before));
        range.end.out = std::min(range.end.out, cursor->out);
        range.end.err = std::min(range.end.err, cursor->err);
    }
    auto scan = scan_log(*filter, range, limit, kScanBudget);
    GatewayLog out;
    out.lines = std::move(scan.lines);
    if (scan.before) out.before = cursor_text(*scan.before);
    return out;
}

}  // namespace ravlin::process
