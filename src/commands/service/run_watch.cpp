/*
 * Turns process, systemd and log-file observations into events of the gateway's run history. There
 * are two writers: a guard object that compares the listeners before and after a requested stop or
 * start, and a watch that compares each look with the one before. Both leave an event to the other
 * where a recent request or an already recorded event shows it is covered. Each write goes through
 * a callback that gets the recent events and returns what to add, so the duplicate checks sit
 * inside the callbacks. Calls to the watch are serialised, because it carries its state from look
 * to look.
 */
#include "commands/service/run_watch.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/logger.h"
#include "base/text.h"
#include "commands/config/paths.h"
#include "commands/process/sampler.h"
#include "commands/service/service.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

// A restart's stop and start run inside it on the same thread.
thread_local int restart_depth = 0;

// A stop (or restart) was asked for around `since`: whoever asked records it.
bool stop_asked(std::int64_t now, std::int64_t since) {
    // A restart counts as well, since it stops the gateway first. With `since` at 100, a request
    // made at 70 still counts and one at 69 does not; one made after `since` counts too.
    auto req = recent_request(now, RunWatch::kAskedFor);
    return req && req->time >= since - RunWatch::kAskedFor && req->action != Lifecycle::start;
}

void record(const std::function<std::vector<RunEvent>(const std::vector<RunEvent>&)>& decide) {
    // History is best effort: a failed write is logged and the start or stop it describes goes on
    // unaffected.
    if (auto s = record_events(decide); !s) log::warn(log_target, "[历史] 无法记录网关运行历史: {}", s.error());
}

// "status=1" / "signal=SEGV", as the unit's state words the last exit.
void apply_unit_exit(RunEvent& e, const std::string& last_exit) {
    // Both prefixes are seven characters long, hence the substr(7) in each branch. A status that
    // is not a number makes stoi throw, and the exit code then stays empty.
    if (text::starts_with(last_exit, "status=")) {
        try {
            e.exit_code = std::stoi(last_exit.substr(7));
        } catch (...) {}
    } else if (text::starts_with(last_exit, "signal=")) {
        e.signal = last_exit.substr(7);
    }
}

// When the logs were last written: the last sign of life of a gateway that
// went away unseen.
std::optional<std::int64_t> logs_changed() {
    const std::string dir = config::get_config_dir() + "/logs";
    std::optional<std::int64_t> latest;
    for (const char* name : {"/gateway.log", "/gateway.err.log"}) {
        struct stat st;
        // A missing log is skipped; with neither file present the result is empty, not 0.
        if (::stat((dir + name).c_str(), &st) == 0) latest = std::max<std::int64_t>(latest.value_or(0), st.st_mtime);
    }
    return latest;
}

std::optional<std::uint64_t> ran(std::int64_t end, std::optional<std::int64_t> started) {
    // A clock set back can put the end before the start. The difference would be negative and wrap
    // to a huge unsigned number, so the duration is left unknown.
    if (!started || end < *started) return std::nullopt;
    return static_cast<std::uint64_t>(end - *started);
}

// The start of `pid` in the recent events, for how long it ran.
std::optional<std::int64_t> recorded_start(const std::vector<RunEvent>& recent, std::uint32_t pid) {
    // When the PID's last event is an end, the start of its present run is unknown, and an older
    // start must not be used for it.
    const auto* e = last_of(recent, pid);
    if (e && is_start(e->kind)) return e->time;
    return std::nullopt;
}

// An end seen from outside: exact when this process reaped it.
RunEvent seen_end(std::uint32_t pid, std::int64_t at, std::optional<std::int64_t> started,
                  const std::vector<RunEvent>& recent) {
    RunEvent e;
    e.time = at;
    e.pid = pid;
    if (auto exit = shell::detached_exit(static_cast<pid_t>(pid))) {
        const auto facts = end_facts(*exit);
        e.kind = facts.kind;
        e.by = facts.by;
        e.exit_code = facts.exit_code;
        e.signal = facts.signal;
    } else {
        // Gone without anyone asking, reason unknown: an unexpected stop.
        e.kind = RunKind::crashed;
        e.inferred = true;
    }
    // The start read from the process itself wins over the one in the history.
    e.ran_seconds = ran(at, started ? started : recorded_start(recent, pid));
    return e;
}

// A listener nobody recorded: started by systemd when it is the unit's, after
// a crash of the unit's gateway a restart; otherwise by someone else.
RunEvent seen_start(std::uint32_t pid, std::int64_t at, const std::optional<UnitState>& unit,
                    const std::vector<RunEvent>& recent) {
    RunEvent e;
    e.time = at;
    e.pid = pid;
    e.inferred = true;
    e.by = unit && unit->main_pid == pid ? Caller::systemd : Caller::other;
    e.kind = RunKind::started;
    // Only the newest event counts: after a crash, the unit's new main process is a restart; after
    // a recorded stop it is a plain start.
    if (e.by == Caller::systemd && !recent.empty() && recent.back().kind == RunKind::crashed)
        e.kind = RunKind::restarted;
    return e;
}

bool gave_up_recorded(const std::vector<RunEvent>& recent) {
    // Walks back from the newest event to the last start, so one give-up is recorded per run of
    // failures. After "gave_up, started" a new give-up may be recorded; after "gave_up, crashed"
    // it may not.
    for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
        if (it->kind == RunKind::gave_up) return true;
        if (is_start(it->kind)) return false;
    }
    return false;
}

RunEvent give_up(std::int64_t at, const UnitState& unit) {
    RunEvent e;
    e.time = at;
    e.kind = RunKind::gave_up;
    e.by = Caller::systemd;
    apply_unit_exit(e, unit.last_exit);
    return e;
}

}  // namespace

std::string signal_word(int sig) {
    // The abbreviation has no SIG prefix, so 15 gives "TERM"; a null result means the signal is
    // unknown to the C library.
    if (const char* abbrev = sigabbrev_np(sig)) return abbrev;
    return std::to_string(sig);
}

EndFacts end_facts(const shell::ChildExit& exit) {
    EndFacts f;
    f.exit_code = exit.code;
    if (exit.signal) f.signal = signal_word(*exit.signal);
    // What matches neither branch, such as exit code 1 or SIGKILL, keeps the default of a crash
    // with nobody named as its cause.
    if (exit.code && *exit.code == 0) {
        f.kind = RunKind::stopped;
        f.by = Caller::tool;
    } else if (exit.signal && (*exit.signal == SIGTERM || *exit.signal == SIGINT || *exit.signal == SIGHUP)) {
        f.kind = RunKind::stopped;
        f.by = Caller::other;
    }
    return f;
}

std::optional<std::int64_t> process_started(std::uint32_t pid) {
    auto stat = process::read_proc_stat(pid);
    if (!stat) return std::nullopt;
    return static_cast<std::int64_t>(stat->start_time);
}

// A zombie that is still this process's running child does not count as gone yet. Callers then
// wait until the exit status is available, instead of recording an inferred crash.
bool process_gone(std::uint32_t pid) {
    auto stat = process::read_proc_stat(pid);
    if (!stat) return true;
    // Our own child has ended once its reaper knows how.
    return (stat->state == 'Z' || stat->state == 'X') && !shell::detached_running(static_cast<pid_t>(pid));
}

LifecycleRecord::LifecycleRecord(Lifecycle action) : action_(action), by_(current_caller()) {
    // Noted before anything is stopped or started, so that a watch looking in the meantime finds
    // the request.
    note_request(action, by_);
    if (action == Lifecycle::restart) {
        // The restart writes no event of its own; the stop and start nested in it do, and the
        // start reads this depth to call itself a restart.
        ++restart_depth;
        return;
    }
    mark_ = log_mark_now();
    // Start times must be read now, because /proc no longer has them once the process has ended.
    for (auto pid : get_gateway_pids()) before_.push_back({pid, process_started(pid)});
}

LifecycleRecord::~LifecycleRecord() {
    if (action_ == Lifecycle::restart) {
        --restart_depth;
        return;
    }
    // An exception that leaves a destructor ends the program, so a std::exception is logged here
    // instead.
    try {
        const std::int64_t now = unix_now();
        if (action_ == Lifecycle::stop) {
            std::vector<Seen> ended;
            // A process that survived the stop is left out, so a failed stop records no end for
            // it.
            for (const auto& s : before_)
                if (process_gone(s.pid)) ended.push_back(s);
            if (ended.empty()) return;
            const LogMark mark = log_mark_now();
            // An end already recorded exactly is not repeated, while one that was merely inferred
            // does not hold back this record.
            record([&](const std::vector<RunEvent>& recent) {
                std::vector<RunEvent> out;
                for (const auto& s : ended) {
                    // The unit's stop hook records the same stop with systemd's reason.
                    if (const auto* last = last_of(recent, s.pid); last && is_end(last->kind) && !last->inferred)
                        continue;
                    RunEvent e;
                    e.time = now;
                    e.kind = RunKind::stopped;
                    e.by = by_;
                    e.pid = s.pid;
                    if (auto exit = shell::detached_exit(static_cast<pid_t>(s.pid))) {
                        e.exit_code = exit->code;
                        if (exit->signal) e.signal = signal_word(*exit->signal);
                    }
                    e.ran_seconds = ran(now, s.started ? s.started : recorded_start(recent, s.pid));
                    e.log = mark;
                    out.push_back(std::move(e));
                }
                return out;
            });
            return;
        }
        const auto pid = get_gateway_pid();
        // No listener means the start failed, and one that was there before means nothing was
        // started; neither is an event.
        if (!pid || std::any_of(before_.begin(), before_.end(), [&](const Seen& s) { return s.pid == *pid; })) return;
        const auto started = process_started(*pid).value_or(now);
        record([&](const std::vector<RunEvent>& recent) -> std::vector<RunEvent> {
            if (const auto* last = last_of(recent, *pid); last && is_start(last->kind) && !last->inferred) return {};
            RunEvent e;
            e.time = started;
            e.kind = restart_depth > 0 ? RunKind::restarted : RunKind::started;
            e.by = by_;
            e.pid = *pid;
            // The mark from before the start, so the event points to where this run's output
            // begins.
            e.log = mark_;
            return {e};
        });
    } catch (const std::exception& ex) {
        log::warn(log_target, "[历史] 记录失败: {}", ex.what());
    }
}

void RunWatch::observe(const RunObservation& o) {
    // The first look has nothing to compare with, so the history is reconciled instead. A unit
    // that has already failed is remembered as such and is not taken for a new failure on the next
    // look.
    if (first_) {
        first_ = false;
        reconcile_history(o);
        last_pid_ = o.pid;
        if (o.pid) last_started_ = process_started(*o.pid);
        unit_failed_ = o.unit && o.unit->failed();
        return;
    }
    if (o.pid != last_pid_) {
        // Must come before last_started_ is overwritten below, as it still belongs to the old PID.
        // A change from 100 to 200 between two looks leaves both an end for 100 and a start for
        // 200 pending.
        if (last_pid_) pending_end_ = Pending{*last_pid_, o.now, last_started_, log_mark_now()};
        if (o.pid) {
            last_started_ = process_started(*o.pid);
            pending_start_ = Pending{*o.pid, o.now, last_started_, {}};
        }
        last_pid_ = o.pid;
    }
    // Back again (it only stopped listening for a moment).
    if (pending_end_ && o.pid == pending_end_->pid) pending_end_.reset();

    // A process that no longer listens but still lives stays pending until it is gone. An end seen
    // at 100 is settled at 102 at the earliest, and is recorded with the time 100.
    if (pending_end_ && o.now - pending_end_->seen >= kGrace && process_gone(pending_end_->pid)) {
        const Pending p = *pending_end_;
        pending_end_.reset();
        // Whoever asked records it.
        if (!stop_asked(o.now, p.seen))
            record([&](const std::vector<RunEvent>& recent) -> std::vector<RunEvent> {
                if (end_recorded(recent, p.pid)) return {};
                auto e = seen_end(p.pid, p.seen, p.started, recent);
                e.log = p.mark;
                return {e};
            });
    }
    if (pending_start_ && o.now - pending_start_->seen >= kGrace) {
        const Pending p = *pending_start_;
        // A start asked for shortly before the listener came records itself;
        // wait for it a while, then record it for whoever asked.
        auto req = recent_request(o.now, o.now - p.seen + kAskedFor);
        // A stop cannot explain a new listener.
        if (req && req->action == Lifecycle::stop) req.reset();
        // With a request at 95 and the listener seen at 100, looks before 125 leave the start to
        // the requester. At 125 the request is 30 seconds old, and the start is recorded here
        // under the requester's name.
        if (!req || o.now - req->time >= kAskedFor) {
            pending_start_.reset();
            record([&](const std::vector<RunEvent>& recent) -> std::vector<RunEvent> {
                if (start_recorded(recent, p.pid)) return {};
                auto e = seen_start(p.pid, p.started.value_or(p.seen), o.unit, recent);
                if (req) {
                    e.by = req->by;
                    e.kind = req->action == Lifecycle::restart ? RunKind::restarted : RunKind::started;
                }
                return {e};
            });
        }
    }
    const bool failed = o.unit && o.unit->failed();
    if (failed && !unit_failed_ && !stop_asked(o.now, o.now))
        record([&](const std::vector<RunEvent>& recent) -> std::vector<RunEvent> {
            if (gave_up_recorded(recent)) return {};
            return {give_up(o.now, *o.unit)};
        });
    // Updated even when the failure was not recorded because a stop was asked for, so the same
    // failure is not reported once that request has aged.
    unit_failed_ = failed;
}

void reconcile_history(const RunObservation& o) {
    const auto check = [&](const std::vector<RunEvent>& recent) {
        std::vector<RunEvent> out;
        if (const auto* run = open_run(recent);
            run && run->pid && run->pid != o.pid && process_gone(*run->pid) && !stop_asked(o.now, o.now)) {
            // When the logs last changed, or the machine's start if the run
            // is older than that.
            std::int64_t at = std::clamp(logs_changed().value_or(o.now), run->time, o.now);
            auto e = seen_end(*run->pid, at, run->time, recent);
            // A run from before the last boot cannot have outlived it. With a start at 100, boot
            // at 500 and logs changed at 900, the end becomes 500 and the run 400 seconds,
            // recorded as a stop and not as a crash.
            if (auto boot = process::boot_time(); boot && run->time < *boot) {
                e.time =
                    std::max<std::int64_t>(run->time, std::min<std::int64_t>(at, static_cast<std::int64_t>(*boot)));
                e.kind = RunKind::stopped;
                e.by = Caller::other;
                e.ran_seconds = ran(e.time, run->time);
            }
            out.push_back(std::move(e));
        }
        if (o.pid && !start_recorded(recent, *o.pid)) {
            // A recent start or restart request is left to record its own listener.
            const auto req = recent_request(o.now, RunWatch::kAskedFor);
            if (!req || req->action == Lifecycle::stop)
                out.push_back(seen_start(*o.pid, process_started(*o.pid).value_or(o.now), o.unit, recent));
        }
        if (o.unit && o.unit->failed() && !gave_up_recorded(recent) && !stop_asked(o.now, o.now))
            out.push_back(give_up(o.now, *o.unit));
        return out;
    };
    // Look first without the lock: mostly there is nothing to do.
    if (check(recent_history(256)).empty()) return;
    // The check runs again on the events handed to the callback, because another writer may have
    // added the same end or start since the first look.
    record(check);
}

void observe_gateway_run(std::optional<std::uint32_t> pid, const std::optional<UnitState>& unit) {
    static std::mutex mu;
    static RunWatch watch;
    process::sample_gateway(pid);
    // The watch is shared by all callers. The time is read with the lock held, so looks reach it
    // in the order of their readings.
    std::lock_guard lock(mu);
    watch.observe({unix_now(), pid, unit});
}

}  // namespace ravlin::service
