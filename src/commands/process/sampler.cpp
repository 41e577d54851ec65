/*
 * Turns /proc text into a rolling hour of memory and CPU samples for one process. sample_gateway
 * limits the rate, reads the process's stat through read_proc_stat and hands it to
 * ResourceSamples::add, which derives CPU use from the previous sample; get_gateway_samples copies
 * out what is still recent. Both take samples_mu, which guards the shared samples and last_sample.
 * Rates use the steady clock, stored times the Unix clock.
 */
#include "commands/process/sampler.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/files.h"
#include "base/text.h"
#include "commands/service/history.h"

namespace ravlin::process {
namespace {

constexpr double kSampleEvery = 10;  // seconds

// Digits only: an empty field, a sign or a blank gives nothing rather than a partial number.
std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

std::mutex samples_mu;
ResourceSamples samples;
// Far enough in the past that the first call passes the interval check.
double last_sample = -1e18;

double mono_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text, double boot, long ticks, long page) {
    // The name (field 2) may hold blanks and parentheses: fields are counted
    // after its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || ticks <= 0) return std::nullopt;
    std::vector<std::string_view> f;
    std::string_view rest = text.substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        f.push_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    // f[0] is field 3 (state); utime 14, stime 15, starttime 22, rss 24.
    if (f.size() < 22 || f[0].size() != 1) return std::nullopt;
    // The index is the field number less 3, so f[21], the last one read, needs the 22 entries
    // checked above.
    const auto utime = number(f[11]), stime = number(f[12]), start = number(f[19]), rss = number(f[21]);
    if (!utime || !stime || !start || !rss) return std::nullopt;
    ProcStat s;
    s.state = f[0][0];
    // Start is in ticks since boot: with boot 1000, 5000 ticks at 100 per second give 1050.
    s.start_time = boot + static_cast<double>(*start) / static_cast<double>(ticks);
    s.cpu_ticks = *utime + *stime;
    s.rss_bytes = *rss * static_cast<std::uint64_t>(page > 0 ? page : 4096);
    return s;
}

std::optional<double> boot_time() {
    // Worked out on the first call and kept for the life of the process, a failure included.
    static const std::optional<double> cached = []() -> std::optional<double> {
        auto stat = files::read("/proc/stat");
        if (!stat) return std::nullopt;
        for (auto line : text::lines(*stat))
            if (text::starts_with(line, "btime "))
                if (auto v = number(text::trim(line.substr(6)))) return static_cast<double>(*v);
        return std::nullopt;
    }();
    return cached;
}

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
    const auto boot = boot_time();
    if (!boot || pid == 0) return std::nullopt;
    auto text = files::read("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    return parse_proc_stat(*text, *boot, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE));
}

void ResourceSamples::add(std::int64_t unix_time, double mono, std::optional<std::uint32_t> pid,
                          const std::optional<ProcStat>& stat, long ticks) {
    GatewaySample s;
    s.time = service::rfc3339(unix_time);
    if (pid && stat) {
        s.pid = pid;
        s.memory_mb = round1(static_cast<double>(stat->rss_bytes) / (1024.0 * 1024.0));
        // CPU needs an earlier reading of the same pid; a lower tick count means the pid was
        // reused, and the unsigned subtraction would wrap. With 100 ticks per second, 50 more
        // ticks over 10 s give 5.0. Several busy threads can exceed 100.
        if (prev_pid_ == pid && mono > prev_mono_ && stat->cpu_ticks >= prev_ticks_ && ticks > 0)
            s.cpu_percent = round1(static_cast<double>(stat->cpu_ticks - prev_ticks_) / static_cast<double>(ticks) /
                                   (mono - prev_mono_) * 100.0);
        prev_pid_ = pid;
        prev_ticks_ = stat->cpu_ticks;
    } else {
        // prev_mono_ still advances over a gap but prev_ticks_ does not, so forgetting the pid
        // stops the next sample from dividing old ticks by too short a time.
        prev_pid_.reset();
    }
    prev_mono_ = mono;
    entries_.push_back({unix_time, std::move(s)});
    while (!entries_.empty() && entries_.front().time < unix_time - kKeepSeconds) entries_.pop_front();
}

std::vector<GatewaySample> ResourceSamples::last_hour(std::int64_t now) const {
    std::vector<GatewaySample> out;
    // Filtered again because add drops old entries only when a new sample arrives.
    for (const auto& e : entries_)
        if (e.time >= now - kKeepSeconds) out.push_back(e.sample);
    return out;
}

void sample_gateway(std::optional<std::uint32_t> pid) {
    static const bool off = [] {
        const char* v = std::getenv("RAVLIN_MANAGER_SAMPLING");
        return v && std::strcmp(v, "off") == 0;
    }();
    if (off) return;
    const double mono = mono_seconds();
    std::lock_guard lock(samples_mu);
    // The watch looks every few seconds; a sample every ten is plenty for an hour's chart.
    if (mono - last_sample < kSampleEvery - 0.5) return;
    // Set before the read, so a failed read also uses up the interval and is stored as a gap.
    last_sample = mono;
    std::optional<ProcStat> stat;
    if (pid) stat = read_proc_stat(*pid);
    samples.add(service::unix_now(), mono, pid, stat, sysconf(_SC_CLK_TCK));
}

std::vector<GatewaySample> get_gateway_samples() {
    std::lock_guard lock(samples_mu);
    return samples.last_hour(service::unix_now());
}

}  // namespace ravlin::process
