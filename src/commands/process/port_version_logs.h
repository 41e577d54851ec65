#pragma once
// Port probe, installed state, version and the gateway's recent output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::process {

bool check_port_in_use(std::uint16_t port);
bool check_ravlin_installed();
std::optional<std::string> get_ravlin_version();

// How get_logs orders the merged lines: by bytes (the default), or as the
// gateway wrote them.
enum class LogOrder { bytes, written };
std::vector<std::string> get_logs(std::optional<std::uint64_t> lines, LogOrder order = LogOrder::bytes);

// The log files read by get_logs, in order.
std::vector<std::string> log_sources();
// The merge rule: every file's trimmed non-empty lines, sorted bytewise,
// repeats dropped, the last n kept.
std::vector<std::string> merge_log_lines(const std::vector<std::string>& tails, std::uint64_t n);
// The written-order rule: each file keeps its own order; the files are merged
// by the time stamp a line starts with (a line without one goes with the
// stamped line above it); repeats dropped, the last n kept.
std::vector<std::string> merge_log_lines_written(const std::vector<std::string>& tails, std::uint64_t n);

// A time stamp at the start of a log line ("2024-03-01T10:00:01.5Z",
// "[2024-03-01 10:00:01]", "10:00:01,250 ..."). Dated stamps compare as
// instants (an offset is applied); otherwise by the time of day.
struct LogStamp {
    bool dated = false;
    std::int64_t instant_us = 0;  // since 1970-01-01 UTC, when dated
    std::int64_t time_of_day_us = 0;
    bool zoned = false;  // the stamp names its UTC offset (else it is as written)
};
std::optional<LogStamp> leading_stamp(std::string_view line);
bool earlier(const LogStamp& a, const LogStamp& b);

}  // namespace ravlin::process
