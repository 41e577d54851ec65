#pragma once
// Keeping the run history in step with what happens: the manager's own
// start, stop and restart record themselves; a manager that runs a while
// records what its crash watch sees (a gateway that went away, one nobody
// recorded, systemd giving up); readers close a run whose process is gone.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/service/background_service.h"
#include "commands/service/history.h"
#include "utils/shell/process.h"

namespace ravlin::service {

// "KILL" for 9; the number when the signal has no name.
std::string signal_word(int sig);
// A child's exit in the history's terms: exit 0 is the gateway ending itself,
// TERM, INT and HUP someone ending it, anything else a crash.
struct EndFacts {
    RunKind kind = RunKind::crashed;
    std::optional<Caller> by;
    std::optional<int> exit_code;
    std::optional<std::string> signal;
};
EndFacts end_facts(const shell::ChildExit& exit);

// Recorded around one start, stop or restart by this manager: built before it
// acts (notes the request, remembers who listens and where the logs end),
// and on leaving records what changed: a new listener as started (or
// restarted, inside a restart), a listener that went away as stopped.
class LifecycleRecord {
public:
    explicit LifecycleRecord(Lifecycle action);
    ~LifecycleRecord();
    LifecycleRecord(const LifecycleRecord&) = delete;
    LifecycleRecord& operator=(const LifecycleRecord&) = delete;

private:
    struct Seen {
        std::uint32_t pid;
        std::optional<std::int64_t> started;
    };
    Lifecycle action_;
    Caller by_;
    std::vector<Seen> before_;
    LogMark mark_;
};

// One look at the gateway.
struct RunObservation {
    std::int64_t now = 0;
    std::optional<std::uint32_t> pid;  // listening on 18789
    std::optional<UnitState> unit;     // while the unit is in charge
};

// What a manager that runs a while records from its looks. A change is
// settled one look later, so whoever asked (or the unit's stop hook) records
// it first, with the exact reason.
class RunWatch {
public:
    static constexpr std::int64_t kGrace = 2;      // seconds
    static constexpr std::int64_t kAskedFor = 30;  // a request counts this long

    void observe(const RunObservation& o);

private:
    struct Pending {
        std::uint32_t pid;
        std::int64_t seen;
        std::optional<std::int64_t> started;
        LogMark mark;
    };
    bool first_ = true;
    std::optional<std::uint32_t> last_pid_;
    std::optional<std::int64_t> last_started_;
    std::optional<Pending> pending_end_, pending_start_;
    bool unit_failed_ = false;
};

// Once, before the history is shown: a run left open whose process is gone
// gets its end (when the logs last changed), a listener nobody recorded its
// start, a unit systemd gave up on its give-up.
void reconcile_history(const RunObservation& o);

// The crash watch's look, every few seconds: history and resource samples.
void observe_gateway_run(std::optional<std::uint32_t> pid, const std::optional<UnitState>& unit);

// When a process started (Unix seconds), from /proc; nothing when unknown.
std::optional<std::int64_t> process_started(std::uint32_t pid);
// No such process any more (or only its zombie).
bool process_gone(std::uint32_t pid);

}  // namespace ravlin::service
