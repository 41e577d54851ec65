// `ravlin-manager gateway-stopped`: the gateway unit's ExecStopPost. systemd
// runs it after every end of the gateway, also while no manager window is
// open, with $SERVICE_RESULT, $EXIT_CODE and $EXIT_STATUS.
#include "commands/service/unit_stop.h"

#include <time.h>

#include <cstdlib>
#include <map>

#include "base/logger.h"
#include "base/text.h"
#include "commands/service/run_watch.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

std::optional<std::uint64_t> number(const std::string& s) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    try {
        return std::stoull(s);
    } catch (...) {
        return std::nullopt;
    }
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// What systemd knows of the process that just ended.
UnitRun unit_run() {
    UnitRun run;
    shell::RunOptions options;
    options.timeout = std::chrono::seconds(10);
    auto show = shell::run_process("systemctl",
                                   {"--user", "show", std::string(kGatewayUnit),
                                    "--property=ExecMainPID,ExecMainStartTimestampMonotonic,"
                                    "ExecMainExitTimestampMonotonic,NRestarts"},
                                   options);
    if (!show || !show->success()) return run;
    std::map<std::string, std::string, std::less<>> p;
    const std::string out = text::decode_lossy(show->out);
    for (auto line : text::lines(out))
        if (auto eq = line.find('='); eq != std::string_view::npos)
            p[std::string(line.substr(0, eq))] = std::string(text::trim(line.substr(eq + 1)));
    if (auto pid = number(p["ExecMainPID"]); pid && *pid > 0 && *pid <= 0xffffffffu)
        run.pid = static_cast<std::uint32_t>(*pid);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const std::int64_t mono_now = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    const std::int64_t now = unix_now();
    const auto to_unix = [&](const std::string& usec) -> std::optional<std::int64_t> {
        auto v = number(usec);
        if (!v || *v == 0) return std::nullopt;
        return now - (mono_now - static_cast<std::int64_t>(*v)) / 1'000'000;
    };
    run.started = to_unix(p["ExecMainStartTimestampMonotonic"]);
    run.ended = to_unix(p["ExecMainExitTimestampMonotonic"]);
    if (auto n = number(p["NRestarts"])) run.restarts = static_cast<unsigned>(*n);
    return run;
}

}  // namespace

std::vector<RunEvent> unit_stop_events(const UnitStop& stop, const UnitRun& run, const std::optional<Request>& asked,
                                       std::int64_t now, const LogMark& mark, const std::vector<RunEvent>& recent) {
    std::vector<RunEvent> out;
    const std::int64_t ended = run.ended.value_or(now);
    std::optional<std::int64_t> started = run.started;
    if (run.pid) {
        if (const auto* last = last_of(recent, *run.pid)) {
            // The manager that asked, or an earlier hook, was first.
            if (is_end(last->kind) && !last->inferred) return out;
            if (is_start(last->kind) && !started) started = last->time;
        }
        // A start systemd made by itself (at login, or a restart) has no record yet.
        if (started && !start_recorded(recent, *run.pid)) {
            RunEvent s;
            s.time = *started;
            s.pid = run.pid;
            s.by = Caller::systemd;
            s.inferred = true;
            s.kind = run.restarts > 0 && !recent.empty() && recent.back().kind == RunKind::crashed ? RunKind::restarted
                                                                                                   : RunKind::started;
            out.push_back(s);
        }
    }
    RunEvent e;
    e.time = ended;
    e.pid = run.pid;
    e.log = mark;
    if (stop.exit_code == "exited") {
        if (auto n = number(stop.exit_status); n && *n <= 255) e.exit_code = static_cast<int>(*n);
    } else if (stop.exit_code == "killed" || stop.exit_code == "dumped") {
        auto n = number(stop.exit_status);
        e.signal = n ? signal_word(static_cast<int>(*n)) : stop.exit_status;
    }
    if (asked) {
        e.kind = RunKind::stopped;
        e.by = asked->by;
    } else if (stop.result == "success") {
        e.kind = RunKind::stopped;
        // Exit 0 on its own: the gateway ended itself; otherwise systemd stopped
        // it (a stop by hand, the session or the machine ending).
        e.by = e.exit_code == 0 ? Caller::tool : Caller::systemd;
    } else {
        e.kind = RunKind::crashed;
    }
    if (started && ended >= *started) e.ran_seconds = static_cast<std::uint64_t>(ended - *started);
    out.push_back(e);
    // The unit does not restart a gateway whose tool is missing (exit 127).
    if (e.kind == RunKind::crashed && e.exit_code == 127) {
        RunEvent g;
        g.time = ended;
        g.kind = RunKind::gave_up;
        g.by = Caller::systemd;
        g.exit_code = 127;
        out.push_back(g);
    }
    return out;
}

int record_unit_stop() {
    const UnitStop stop{env("SERVICE_RESULT"), env("EXIT_CODE"), env("EXIT_STATUS")};
    log::info(log_target, "[历史] 网关单元已停止: result={} code={} status={}", stop.result, stop.exit_code,
              stop.exit_status);
    const UnitRun run = unit_run();
    const std::int64_t now = unix_now();
    auto asked = recent_request(now, RunWatch::kAskedFor);
    if (asked && asked->action == Lifecycle::start) asked.reset();
    const LogMark mark = log_mark_now();
    if (auto s = record_events(
            [&](const std::vector<RunEvent>& recent) { return unit_stop_events(stop, run, asked, now, mark, recent); });
        !s)
        log::warn(log_target, "[历史] 无法记录网关运行历史: {}", s.error());
    // Never fails the unit: the record is a by-product of the stop.
    return 0;
}

}  // namespace ravlin::service
