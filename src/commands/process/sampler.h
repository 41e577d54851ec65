#pragma once
// The gateway's memory and CPU over the last hour, sampled from /proc by a
// manager that runs a while (window, tray, browser mode): one small read per
// sample, no child process. Kept in memory only.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace ravlin::process {

// What /proc/<pid>/stat says of a process.
struct ProcStat {
    char state = '?';             // R, S, D, Z …
    double start_time = 0;        // Unix seconds
    std::uint64_t cpu_ticks = 0;  // user + system, in clock ticks
    std::uint64_t rss_bytes = 0;
};
std::optional<ProcStat> read_proc_stat(std::uint32_t pid);
// The text of /proc/<pid>/stat read: `boot_time` in Unix seconds.
std::optional<ProcStat> parse_proc_stat(std::string_view text, double boot_time, long ticks_per_second, long page_size);
// When the machine started (Unix seconds), from /proc/stat; read once.
std::optional<double> boot_time();

struct GatewaySample {
    std::string time;  // RFC 3339, UTC
    std::optional<std::uint32_t> pid;
    std::optional<double> memory_mb;    // resident memory
    std::optional<double> cpu_percent;  // of one core, since the sample before
};
RAVLIN_JSON_RECORD(GatewaySample, time, pid, memory_mb, cpu_percent)

// Samples of the last hour. CPU needs two samples of the same process.
class ResourceSamples {
public:
    static constexpr std::int64_t kKeepSeconds = 3600;
    // `mono` is a steady clock in seconds; `stat` nothing when the gateway
    // does not run (the sample is then a gap).
    void add(std::int64_t unix_time, double mono, std::optional<std::uint32_t> pid, const std::optional<ProcStat>& stat,
             long ticks_per_second);
    std::vector<GatewaySample> last_hour(std::int64_t now) const;

private:
    struct Entry {
        std::int64_t time;
        GatewaySample sample;
    };
    std::deque<Entry> entries_;
    std::optional<std::uint32_t> prev_pid_;
    double prev_mono_ = 0;
    std::uint64_t prev_ticks_ = 0;
};

// The look of the crash watch: takes a sample when the last one is at least
// ten seconds old. Off with RAVLIN_MANAGER_SAMPLING=off (to measure its cost).
void sample_gateway(std::optional<std::uint32_t> pid);
std::vector<GatewaySample> get_gateway_samples();

}  // namespace ravlin::process
