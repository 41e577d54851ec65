#pragma once
// The gateway's run history: each start and end with who asked, the process,
// how it ended and how long it ran. One JSON object a line in
// "$XDG_STATE_HOME/ravlin-manager/gateway-history.jsonl" (else
// "~/.local/state/..."), mode 0600, appended under the file's lock by every
// manager process (window, browser mode, command line, the unit's stop hook)
// and kept to the last 10,000 events.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::service {

inline constexpr std::size_t kHistoryMaxEvents = 10000;

enum class RunKind { started, stopped, crashed, restarted, gave_up };
// Who asked: this manager (window, browser mode, command line, tray), the
// service manager, the gateway itself ("tool"), or anyone else.
enum class Caller { window, browser, command_line, tray, systemd, tool, other };

std::string_view kind_name(RunKind kind);
std::string_view caller_name(Caller by);
bool is_start(RunKind kind);  // started, restarted
bool is_end(RunKind kind);    // stopped, crashed

// The sizes of the two gateway log files at a moment: where a run's lines
// begin in them.
struct LogMark {
    std::uint64_t out = 0;
    std::uint64_t err = 0;
    bool operator==(const LogMark&) const = default;
};
LogMark log_mark_now();

struct RunEvent {
    std::int64_t time = 0;  // Unix seconds
    RunKind kind = RunKind::started;
    std::optional<Caller> by;
    std::optional<std::uint32_t> pid;
    std::optional<int> exit_code;
    std::optional<std::string> signal;  // "KILL", "SEGV" …
    std::optional<std::uint64_t> ran_seconds;
    // Kept in the file only: where the run begins (a start) or ends (an end)
    // in the log files, and whether the event was only seen from outside
    // (a later exact record of the same process replaces it).
    std::optional<LogMark> log;
    bool inferred = false;
};

// The file's line for an event (without the line feed), and back. A line that
// is not a whole event (torn, edited by hand) gives nothing.
std::string encode_event(const RunEvent& e);
std::optional<RunEvent> decode_event(std::string_view line);

// "$XDG_STATE_HOME/ravlin-manager" when that is an absolute path, else
// "~/.local/state/ravlin-manager".
std::string state_dir();
std::string history_path();

// Every readable event in file order; damaged lines are skipped (and never
// stop the reading), and an event seen from outside is dropped where an exact
// record of the same process follows it.
std::vector<RunEvent> read_history();
// The same for about the last `n` events only (read from the end of the file).
std::vector<RunEvent> recent_history(std::size_t n);
// Drops inferred events that an exact record of the same process replaces.
std::vector<RunEvent> without_superseded(std::vector<RunEvent> events);

// Appends what `decide` returns, under the history's lock: it sees the recent
// events (as the file holds them) and decides again there, so two managers
// never record the same thing twice. Trims the file past the bound.
Status record_events(const std::function<std::vector<RunEvent>(const std::vector<RunEvent>& recent)>& decide);

// Facts about one process in a list of events, newest first.
// The latest start or end event of `pid` (nothing when there is none).
const RunEvent* last_of(const std::vector<RunEvent>& events, std::uint32_t pid);
bool start_recorded(const std::vector<RunEvent>& events, std::uint32_t pid);
bool end_recorded(const std::vector<RunEvent>& events, std::uint32_t pid);
// The last start event that no end of its process follows.
const RunEvent* open_run(const std::vector<RunEvent>& events);

// Who this process acts for: set once at start (window, browser mode,
// command line); a scope overrides it on one thread (the tray's menu).
void set_default_caller(Caller by);
Caller current_caller();
class CallerScope {
public:
    explicit CallerScope(Caller by);
    ~CallerScope();
    CallerScope(const CallerScope&) = delete;
    CallerScope& operator=(const CallerScope&) = delete;

private:
    std::optional<Caller> saved_;
};

// A start, stop or restart asked of any manager: noted before it acts, so a
// watching manager does not take it for a crash, and the unit's stop hook
// knows who asked.
enum class Lifecycle { start, stop, restart };
struct Request {
    Lifecycle action = Lifecycle::start;
    Caller by = Caller::other;
    std::int64_t time = 0;
};
void note_request(Lifecycle action, Caller by);
// The last request when it was made within `seconds` before `now`.
std::optional<Request> recent_request(std::int64_t now, std::int64_t seconds);

// The reply of get_gateway_history.
struct GatewayEvent {
    std::string time;  // RFC 3339, UTC
    std::string kind;
    std::optional<std::string> by;
    std::optional<std::uint32_t> pid;
    std::optional<int> exit_code;
    std::optional<std::string> signal;
    std::optional<std::uint64_t> ran_seconds;
};
RAVLIN_JSON_RECORD(GatewayEvent, time, kind, by, pid, exit_code, signal, ran_seconds)

struct GatewayHistory {
    std::vector<GatewayEvent> events;  // oldest first, the last `limit`
    std::optional<double> uptime_24h_percent;
    unsigned restarts_24h = 0;
    unsigned crashes_24h = 0;
};
RAVLIN_JSON_RECORD(GatewayHistory, events, uptime_24h_percent, restarts_24h, crashes_24h)

GatewayEvent to_reply(const RunEvent& e);
// The history's figures at `now`: a run still open counts up to now.
// Uptime is null when nothing is known of the last 24 hours.
GatewayHistory summarize(const std::vector<RunEvent>& events, std::int64_t now, std::size_t limit);

std::int64_t unix_now();
std::string rfc3339(std::int64_t unix_seconds);

}  // namespace ravlin::service
