#pragma once
// The gateway unit's stop hook (ExecStopPost): records each end of the
// gateway under systemd with systemd's own reason.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/service/history.h"

namespace ravlin::service {

// The unit's command line word for the hook: `ravlin-manager gateway-stopped`.
inline constexpr std::string_view kStopHookArg = "gateway-stopped";

// What systemd hands the hook.
struct UnitStop {
    std::string result;       // $SERVICE_RESULT: success, exit-code, signal, core-dump, timeout …
    std::string exit_code;    // $EXIT_CODE: exited, killed, dumped
    std::string exit_status;  // $EXIT_STATUS: a number, or a signal's name
};

// What systemd knows of the process that ended.
struct UnitRun {
    std::optional<std::uint32_t> pid;
    std::optional<std::int64_t> started, ended;  // Unix seconds
    unsigned restarts = 0;
};

// The events one stop adds to `recent`: the run's start when nobody recorded
// it, its end, and a give-up when systemd will not restart it.
std::vector<RunEvent> unit_stop_events(const UnitStop& stop, const UnitRun& run, const std::optional<Request>& asked,
                                       std::int64_t now, const LogMark& mark, const std::vector<RunEvent>& recent);

// The hook itself; always exits 0.
int record_unit_stop();

}  // namespace ravlin::service
