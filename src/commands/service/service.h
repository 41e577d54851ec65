#pragma once
// The gateway's lifecycle. The manager holds no handle on the gateway: it is
// whatever process listens on TCP 18789.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::service {

inline constexpr int kGatewayPort = 18789;

// PIDs from the listener query's output: every line trimmed and parsed as an
// unsigned 32-bit decimal (one leading '+' allowed); bad lines skipped.
std::vector<std::uint32_t> parse_pids(std::string_view output);
// Only the first line counts.
std::optional<std::uint32_t> parse_first_pid(std::string_view output);

// The listener query's arguments for lsof (listening sockets on 18789 only).
std::vector<std::string> listener_query_args();
// Where /proc answers, lsof is not asked; tests of the lsof path turn that off.
void use_lsof_for_tests(bool only);

std::optional<std::uint32_t> get_gateway_pid();
std::vector<std::uint32_t> get_gateway_pids();
void kill_pid(std::uint32_t pid, bool force);

// Starts `ravlin gateway --port 18789` in the background with the tool's
// environment file, the extended PATH and the gateway token; its output is
// appended to the two gateway log files. Returns the child's PID.
Result<std::uint32_t> spawn_gateway();

// Why the gateway's systemd unit ended in the failed state.
struct GatewayFailure {
    std::string result;     // systemd's word: exit-code, signal, start-limit-hit, timeout …
    std::string last_exit;  // "status=1", "signal=SEGV" or ""
    unsigned restarts = 0;
    bool gave_up = false;  // it kept failing and systemd stopped restarting it
};
RAVLIN_JSON_RECORD(GatewayFailure, result, last_exit, restarts, gave_up)

struct ServiceStatus {
    bool running = false;
    std::optional<std::uint32_t> pid;
    int port = kGatewayPort;
    std::optional<std::uint64_t> uptime_seconds;
    std::optional<double> memory_mb;
    std::optional<double> cpu_percent;
    // While keep-alive is on and systemd has given the gateway up.
    std::optional<GatewayFailure> failure;
};
RAVLIN_JSON_RECORD(ServiceStatus, running, pid, port, uptime_seconds, memory_mb, cpu_percent, failure)

// `recent`: the keep-alive unit's state as the watchers last read it (for the
// tray's menu, which looks every 3 s), not asked afresh.
enum class UnitLook { fresh, recent };
ServiceStatus get_service_status(UnitLook look = UnitLook::fresh);

// start, stop and restart run one at a time: two starts at once would both
// see no listener and launch two gateways. The background switches, which
// may stop and start the gateway, hold the same lock.
std::mutex& lifecycle_mutex();
// With the lock held. While the gateway's unit is in charge these act
// through it; otherwise the gateway is a detached child and stopped by PID.
Result<std::string> start_service_locked();
Result<std::string> stop_service_locked();

Result<std::string> start_service();
Result<std::string> stop_service();
Result<std::string> restart_service();

}  // namespace ravlin::service
