/*
 * Records gateway starts and ends as JSON lines and reads them back for status replies.
 * record_events does every append: under one file lock it shows `decide` the recent events, writes
 * what that returns and trims the file. Both readers pass their lines through decode_all and
 * without_superseded, so callers see a list in file order, and last_of, open_run and summarize
 * trust that order rather than the times. A second small file holds just the latest request,
 * written by note_request and read by recent_request, so one process can learn what another was
 * asked to do.
 */
#include "commands/service/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/config/paths.h"
#include "commands/process/port_version_logs.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

// Enough to decide what is already recorded: a start and its end are never
// this far apart, even in a crash loop.
constexpr std::size_t kRecentForDecisions = 256;

// Indexed by the value of RunKind, so the order here must be the enum's. These strings are also
// what the file holds: after renaming one, decode_event rejects the lines already written with the
// old name.
constexpr std::string_view kKinds[] = {"started", "stopped", "crashed", "restarted", "gave_up"};
constexpr std::string_view kCallers[] = {"window", "browser", "command_line", "tray", "systemd", "tool", "other"};

// The position found is cast straight to the enum, so `names` must list its values in order from
// 0: "crashed" is at index 2 and gives RunKind::crashed. An unknown name gives nothing.
template <class E, std::size_t N>
std::optional<E> from_name(const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<E>(i);
    return std::nullopt;
}

std::optional<std::int64_t> parse_time(std::string_view text) {
    auto stamp = process::leading_stamp(text);
    if (!stamp || !stamp->dated) return std::nullopt;
    // Rounds down to whole seconds. Division truncates toward zero, so a negative instant with a
    // remainder needs one less: -1,500,000 µs gives -1 - 1 = -2, while 1,500,000 gives 1.
    return stamp->instant_us / 1'000'000 - (stamp->instant_us % 1'000'000 < 0 ? 1 : 0);
}

// A file that is missing, cannot be examined or is not a regular file counts as 0 bytes, so
// log_mark_now works before any log exists.
std::uint64_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

std::vector<RunEvent> decode_all(std::string_view text) {
    std::vector<RunEvent> out;
    std::size_t damaged = 0;
    for (auto line : text::lines(text)) {
        if (text::trim(line).empty()) continue;
        if (auto e = decode_event(line))
            out.push_back(std::move(*e));
        else
            ++damaged;
    }
    // One message with the total, however many lines are damaged. Blank lines are not counted.
    if (damaged) log::debug(log_target, "[历史] 跳过 {} 行无法读取的历史记录", damaged);
    return out;
}

// Past the bound (with a tenth of slack, so trimming is rare) the file is
// rewritten with its last kHistoryMaxEvents lines. The caller holds the lock.
void trim_history(const std::string& path) {
    // A line is never shorter than this: no need to count below it.
    if (file_size(path) < kHistoryMaxEvents * 40) return;
    auto content = files::read(path);
    if (!content) return;
    auto lines = text::lines(*content);
    if (lines.size() <= kHistoryMaxEvents + kHistoryMaxEvents / 10) return;
    std::string kept;
    for (auto it = lines.end() - static_cast<std::ptrdiff_t>(kHistoryMaxEvents); it != lines.end(); ++it) {
        kept += *it;
        kept += '\n';
    }
    // A failure is just a warning: the new events are already in the file, so record_events still
    // reports success.
    if (auto w = files::write_atomic(path, kept, 0600); !w)
        log::warn(log_target, "[历史] 无法缩减历史文件 {}: {}", path, w.error());
}

std::atomic<Caller> default_caller{Caller::command_line};
// Empty on every new thread, which then falls back on default_caller. A CallerScope on one thread
// is not seen by the others.
thread_local std::optional<Caller> scoped_caller;

std::string request_path() { return state_dir() + "/gateway-request.json"; }

// Indexed by the value of Lifecycle, so both must keep the same order.
constexpr std::string_view kActions[] = {"start", "stop", "restart"};

}  // namespace

std::string_view kind_name(RunKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view caller_name(Caller by) { return kCallers[static_cast<std::size_t>(by)]; }
// gave_up is neither a start nor an end, so last_of, open_run and the uptime sum pass over it.
bool is_start(RunKind kind) { return kind == RunKind::started || kind == RunKind::restarted; }
bool is_end(RunKind kind) { return kind == RunKind::stopped || kind == RunKind::crashed; }

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string rfc3339(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

LogMark log_mark_now() {
    const std::string dir = config::get_config_dir() + "/logs";
    return {file_size(dir + "/gateway.log"), file_size(dir + "/gateway.err.log")};
}

std::string encode_event(const RunEvent& e) {
    Json j = Json::object();
    j["time"] = rfc3339(e.time);
    j["kind"] = kind_name(e.kind);
    if (e.by) j["by"] = caller_name(*e.by);
    if (e.pid) j["pid"] = *e.pid;
    if (e.exit_code) j["exit_code"] = *e.exit_code;
    if (e.signal) j["signal"] = *e.signal;
    if (e.ran_seconds) j["ran_seconds"] = *e.ran_seconds;
    if (e.log) j["log"] = {{"out", e.log->out}, {"err", e.log->err}};
    if (e.inferred) j["inferred"] = true;
    // Without indentation the dump is a single line, and line feeds inside strings are escaped, so
    // one event stays one line. The replace handler substitutes invalid UTF-8, where the default
    // would throw.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// All or nothing: time and kind must be present and valid, and one bad optional member rejects the
// whole line, so no event comes back with part of its facts silently lost.
std::optional<RunEvent> decode_event(std::string_view line) {
    auto parsed = read_json<Json>(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    RunEvent e;
    const auto str = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto time = str("time");
    const auto kind = str("kind");
    if (!time || !kind) return std::nullopt;
    const auto at = parse_time(*time);
    const auto k = from_name<RunKind>(kKinds, *kind);
    if (!at || !k) return std::nullopt;
    e.time = *at;
    e.kind = *k;
    // Optional members: absent or null is fine, any other type is damage.
    bool damaged = false;
    // The pointer leads into `parsed`, which lives until the function returns.
    const auto member = [&](const char* key) -> const Json* {
        auto it = j.find(key);
        return it == j.end() || it->is_null() ? nullptr : &*it;
    };
    if (auto v = member("by")) {
        auto by = v->is_string() ? from_name<Caller>(kCallers, v->get<std::string>()) : std::nullopt;
        if (by)
            e.by = by;
        else
            damaged = true;
    }
    if (auto v = member("pid")) {
        // 4294967295 still fits; 4294967296 and negative or fractional numbers mark the line as
        // damaged.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xffffffffu)
            e.pid = static_cast<std::uint32_t>(v->get<std::uint64_t>());
        else
            damaged = true;
    }
    if (auto v = member("exit_code")) {
        if (v->is_number_integer() && std::llabs(v->get<std::int64_t>()) <= 0xffff)
            e.exit_code = static_cast<int>(v->get<std::int64_t>());
        else
            damaged = true;
    }
    if (auto v = member("signal")) {
        if (v->is_string())
            e.signal = v->get<std::string>();
        else
            damaged = true;
    }
    if (auto v = member("ran_seconds")) {
        if (v->is_number_unsigned())
            e.ran_seconds = v->get<std::uint64_t>();
        else
            damaged = true;
    }
    if (auto v = member("log")) {
        auto out = v->is_object() ? v->find("out") : Json::const_iterator();
        auto err = v->is_object() ? v->find("err") : Json::const_iterator();
        // is_object comes first because for any other type `out` and `err` are default iterators,
        // which must not be compared or read. Both sizes are required; a mark with one of them is
        // damage.
        if (v->is_object() && out != v->end() && err != v->end() && out->is_number_unsigned() &&
            err->is_number_unsigned())
            e.log = LogMark{out->get<std::uint64_t>(), err->get<std::uint64_t>()};
        else
            damaged = true;
    }
    if (auto v = member("inferred")) {
        if (v->is_boolean())
            e.inferred = v->get<bool>();
        else
            damaged = true;
    }
    if (damaged) return std::nullopt;
    return e;
}

std::string state_dir() {
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return std::string(x) + "/ravlin-manager";
    return files::home_dir().value_or("~") + "/.local/state/ravlin-manager";
}

std::string history_path() { return state_dir() + "/gateway-history.jsonl"; }

std::vector<RunEvent> without_superseded(std::vector<RunEvent> events) {
    // An inferred start (end) of a process is replaced by a later exact start
    // (end) of the same process, before that process's next start.
    std::vector<bool> drop(events.size(), false);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& e = events[i];
        // Without a process number there is nothing to match a later record with, so such an
        // inferred event stays.
        if (!e.inferred || !e.pid || !(is_start(e.kind) || is_end(e.kind))) continue;
        for (std::size_t j = i + 1; j < events.size(); ++j) {
            const auto& later = events[j];
            if (later.pid != e.pid) continue;
            if (is_start(later.kind) && !is_start(e.kind)) break;  // a new run of the same number
            // The two kinds need not be equal, only both starts or both ends: an inferred
            // "stopped" of process 42 gives way to a later exact "crashed" of 42. A later inferred
            // event replaces nothing.
            if (is_start(later.kind) == is_start(e.kind) && (is_start(later.kind) || is_end(later.kind)) &&
                !later.inferred) {
                drop[i] = true;
                break;
            }
        }
    }
    std::vector<RunEvent> out;
    out.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i)
        if (!drop[i]) out.push_back(std::move(events[i]));
    return out;
}

// Takes no lock. A file that cannot be read gives an empty list, the same as no history.
std::vector<RunEvent> read_history() {
    auto content = files::read(history_path());
    if (!content) return {};
    return without_superseded(decode_all(*content));
}

std::vector<RunEvent> recent_history(std::size_t n) {
    // Cutting off the front does no harm to the replacement step, since the exact record comes
    // after the inferred one. A start older than the tail is not seen, though.
    auto content = files::tail(history_path(), n);
    if (!content) return {};
    return without_superseded(decode_all(*content));
}

Status record_events(const std::function<std::vector<RunEvent>(const std::vector<RunEvent>& recent)>& decide) {
    const std::string path = history_path();
    // Comes before the lock, which is taken on a path inside this directory.
    if (auto dir = files::make_dirs(state_dir()); !dir) return fail("无法创建 " + state_dir() + ": " + dir.error());
    auto lock = files::FileLock::take(path);
    if (!lock) return fail(lock.error());
    // Read and decided with the lock already held, so no other record_events can append between
    // this look and the write below.
    const auto events = decide(recent_history(kRecentForDecisions));
    // Nothing to record is a success, and the file is neither created nor touched.
    if (events.empty()) return {};

    // Reading is needed for the last-byte check below. O_APPEND puts writes at the current end,
    // and O_NOFOLLOW makes the open fail if the path itself is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail("无法写入 " + path + ": " + text::os_error(errno));
    std::string data;
    // A line torn by a writer that died gets its own line; ours starts afresh.
    struct stat st {};
    char last = '\n';
    // For an empty file or a failed read `last` stays a line feed, so no blank line is added.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
        data += '\n';
    // Private, whoever made it: it tells when the machine and its user were about.
    if ((st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
    for (const auto& e : events) {
        data += encode_event(e);
        data += '\n';
    }
    // Success means the data was also flushed to disk. A failed write can leave part of a line
    // behind, which the next call closes with a line feed.
    const bool written = files::write_all(fd, data) && ::fdatasync(fd) == 0;
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (!written) return fail("无法写入 " + path + ": " + text::os_error(err));
    for (const auto& e : events)
        log::info(log_target, "[历史] {} pid={} by={}", kind_name(e.kind), e.pid ? std::to_string(*e.pid) : "-",
                  e.by ? caller_name(*e.by) : "-");
    // Still under the lock, which is held until the function returns; otherwise an append by
    // another process could be lost in the rewrite.
    trim_history(path);
    return {};
}

// The result points into `events`, so it is valid only while that vector lives unchanged. Latest
// means last in the list, whatever the times say.
const RunEvent* last_of(const std::vector<RunEvent>& events, std::uint32_t pid) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
        if (it->pid == pid && (is_start(it->kind) || is_end(it->kind))) return &*it;
    return nullptr;
}

bool start_recorded(const std::vector<RunEvent>& events, std::uint32_t pid) {
    const auto* e = last_of(events, pid);
    return e && is_start(e->kind);
}

// Not the opposite of start_recorded: both are false for a process with no start or end in the
// list.
bool end_recorded(const std::vector<RunEvent>& events, std::uint32_t pid) {
    const auto* e = last_of(events, pid);
    return e && is_end(e->kind);
}

const RunEvent* open_run(const std::vector<RunEvent>& events) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (!is_start(it->kind)) continue;
        if (!it->pid) return &*it;
        // Only the newest start is judged. With starts of 10 and 20 and then an end of 20, the
        // result is null, although 10 has no end.
        return last_of(events, *it->pid) == &*it ? &*it : nullptr;
    }
    return nullptr;
}

void set_default_caller(Caller by) { default_caller = by; }
Caller current_caller() { return scoped_caller.value_or(default_caller.load()); }

// Saving the former value lets scopes nest. A scope must be destroyed on the thread that made it,
// innermost first, because the destructor writes that thread's own variable.
CallerScope::CallerScope(Caller by) : saved_(scoped_caller) { scoped_caller = by; }
CallerScope::~CallerScope() { scoped_caller = saved_; }

// Best effort: a failure is logged at debug level and not reported, so it cannot hold up the
// action itself. Each call replaces the request before it.
void note_request(Lifecycle action, Caller by) {
    const std::string path = request_path();
    const Json j = {
        {"action", kActions[static_cast<std::size_t>(action)]}, {"by", caller_name(by)}, {"time", unix_now()}};
    Status written = files::make_dirs(state_dir());
    if (written) {
        auto lock = files::FileLock::take(path);
        written = lock ? files::write_atomic(path, j.dump() + "\n", 0600) : Status(fail(lock.error()));
    }
    if (!written) log::debug(log_target, "[历史] 无法记录请求: {}", written.error());
}

std::optional<Request> recent_request(std::int64_t now, std::int64_t seconds) {
    auto content = files::read(request_path());
    if (!content) return std::nullopt;
    auto j = read_json<Json>(*content);
    if (!j || !j->is_object()) return std::nullopt;
    const auto action = j->value("action", "");
    const auto by = j->value("by", "");
    // A missing or non-integer time becomes 0, which the age check below treats as long past.
    const auto time = j->contains("time") && (*j)["time"].is_number_integer() ? (*j)["time"].get<std::int64_t>() : 0;
    auto a = from_name<Lifecycle>(kActions, action);
    auto b = from_name<Caller>(kCallers, by);
    // One second into the future is tolerated. With `now` 1000 and `seconds` 30, times from 970 to
    // 1001 are accepted.
    if (!a || !b || time > now + 1 || now - time > seconds) return std::nullopt;
    return Request{*a, *b, time};
}

GatewayEvent to_reply(const RunEvent& e) {
    GatewayEvent r;
    r.time = rfc3339(e.time);
    r.kind = std::string(kind_name(e.kind));
    if (e.by) r.by = std::string(caller_name(*e.by));
    r.pid = e.pid;
    r.exit_code = e.exit_code;
    r.signal = e.signal;
    r.ran_seconds = e.ran_seconds;
    return r;
}

GatewayHistory summarize(const std::vector<RunEvent>& events, std::int64_t now, std::size_t limit) {
    GatewayHistory h;
    // The limit shortens only the list in the reply; the figures below use all events. Comparing
    // first avoids an unsigned wrap when there are fewer events than the limit.
    const std::size_t first = events.size() > limit ? events.size() - limit : 0;
    for (std::size_t i = first; i < events.size(); ++i) h.events.push_back(to_reply(events[i]));
    if (events.empty()) return h;

    const std::int64_t since = now - 24 * 3600;
    std::int64_t up = 0;
    std::optional<std::int64_t> running_since;
    // Counts only the part of a run inside the window. With `now` 100000 the window opens at
    // 13600, so a run from 10000 to 20000 adds 6400 seconds, or 7.41 %. The reset makes a second
    // end for the same run add nothing.
    const auto close_run = [&](std::int64_t at) {
        if (!running_since) return;
        const std::int64_t from = std::max(*running_since, since), to = std::min(at, now);
        if (to > from) up += to - from;
        running_since.reset();
    };
    // Assumes one gateway at a time: process numbers are not compared, and any end closes the run
    // that is open.
    for (const auto& e : events) {
        if (e.time > since) {
            if (e.kind == RunKind::restarted) ++h.restarts_24h;
            if (e.kind == RunKind::crashed) ++h.crashes_24h;
        }
        if (is_start(e.kind)) {
            // A start with the run before still open: that run's end was missed.
            close_run(e.time);
            running_since = e.time;
        } else if (is_end(e.kind)) {
            close_run(e.time);
        }
    }
    close_run(now);
    // Two decimals: a gateway up for a minute is 0.07 %, not nothing.
    h.uptime_24h_percent = std::round(static_cast<double>(up) * 10000.0 / (24.0 * 3600.0)) / 100.0;
    return h;
}

}  // namespace ravlin::service
