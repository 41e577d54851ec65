#pragma once
// The gateway's log as one view: gateway.log and gateway.err.log merged in
// the order written, filtered by text or regular expression and by level,
// limited to a run of the gateway, and paged from the end. It reads from the
// end of the files backwards and stops when it has enough, so the end of a
// huge log costs as little as the end of a small one.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "base/result.h"
#include "commands/service/history.h"

namespace ravlin::process {

enum class LogLevel { trace, debug, info, warn, error, fatal };
std::string_view level_name(LogLevel level);
// "error", "ERR", "Warning", "30" (pino's numbers) …
std::optional<LogLevel> level_from_word(std::string_view word);
// The level a line names near its start ("[ERROR]", "warn:", "level=info",
// JSON "level"); nothing when it names none.
std::optional<LogLevel> line_level(std::string_view line);

// The two files, in the order their lines win ties.
inline constexpr std::string_view kLogFiles[] = {"gateway.log", "gateway.err.log"};
std::string log_file_path(std::size_t index);

struct LogRequest {
    std::optional<std::string> query;   // plain text, any case
    std::optional<std::string> regex;   // RE2 syntax, per line
    std::optional<std::string> level;   // the least severe level shown
    std::optional<std::string> run;     // "current" (since the last start) or "previous"
    std::optional<std::string> before;  // a cursor from an earlier answer
    std::optional<std::uint64_t> limit;

    static LogRequest from_args(const Args& a);
};

struct GatewayLogLine {
    std::string file;
    std::uint64_t offset = 0;  // where the line begins in its file
    std::optional<std::string> level;
    std::optional<std::string> time;  // RFC 3339 UTC, when the line starts with a dated stamp
    std::string text;
};
RAVLIN_JSON_RECORD(GatewayLogLine, file, offset, level, time, text)

struct GatewayLog {
    std::vector<GatewayLogLine> lines;  // oldest first
    // Pass back as `before` for the lines above these; null when the
    // beginning (of the run, or of the files) is reached. A cursor "O:E"
    // stands for the lines that begin before byte O of gateway.log and
    // before byte E of gateway.err.log.
    std::optional<std::string> before;
};
RAVLIN_JSON_RECORD(GatewayLog, lines, before)

inline constexpr std::uint64_t kDefaultLogLimit = 200;
inline constexpr std::uint64_t kMaxLogLimit = 10000;

// What to show, compiled once: the text and pattern matchers and the level.
class LogFilter {
public:
    static Result<LogFilter> make(const std::optional<std::string>& query, const std::optional<std::string>& regex,
                                  const std::optional<std::string>& level);
    LogFilter(LogFilter&&) noexcept;
    LogFilter& operator=(LogFilter&&) noexcept;
    ~LogFilter();

    // The next line in [from, to) of `text` whose text matches (its start),
    // or npos; the level is checked by the caller.
    std::size_t next_match(std::string_view text, std::size_t from) const;
    bool matches_all() const;
    const std::optional<LogLevel>& min_level() const { return min_level_; }

private:
    LogFilter();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::optional<LogLevel> min_level_;
};

// Byte ranges of the two files: [begin, end).
struct LogRange {
    service::LogMark begin;
    service::LogMark end;
};

struct LogScan {
    std::vector<GatewayLogLine> lines;       // oldest first
    std::optional<service::LogMark> before;  // where the unseen part ends
};
// The last `limit` lines in `range` that the filter lets through, reading at
// most `budget` bytes (then the answer is short and `before` says where to
// go on).
LogScan scan_log(const LogFilter& filter, const LogRange& range, std::uint64_t limit, std::uint64_t budget);

// Where the run begins and ends in the files: the history's start marks, or
// its start times looked up in the lines' stamps. Nothing for "previous"
// when no earlier run is known.
std::optional<LogRange> run_range(const std::vector<service::RunEvent>& events, bool previous,
                                  const service::LogMark& sizes);

// The files' sizes, up to their last complete line (a line still being
// written shows once it ends, or once the file has been still for a while).
service::LogMark log_end();

Result<GatewayLog> get_gateway_log(const LogRequest& request);

// "123:45", and back.
std::string cursor_text(const service::LogMark& mark);
std::optional<service::LogMark> parse_cursor(std::string_view text);

}  // namespace ravlin::process
