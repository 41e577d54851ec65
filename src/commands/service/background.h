#pragma once
// Running in the background: the gateway kept running by the service manager,
// the manager started at login, the window closed to the tray, and notices
// when the gateway stops without being asked to.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/service/background_service.h"
#include "commands/service/service.h"

namespace ravlin::service {

// The launcher's exit status when the tool cannot be run (the unit does not
// restart it for that).
inline constexpr int kLauncherToolMissing = 127;

// `ravlin-manager run-gateway [TOOL]`, the unit's command: builds the
// gateway's program, arguments, environment and log files as a start from
// the window does, and replaces this process with it. TOOL is the ravlin the
// manager found (its folder goes first on the search path); when it is gone
// the tool is looked for again. Returns only on failure.
int run_gateway_in_place(const std::optional<std::string>& tool);

// The ravlin the manager finds (or `found`, what discovery just answered),
// as an absolute path: one found on the manager's own search path only is
// named in full, since systemd's may not reach it. Or why there is none.
Result<std::string> gateway_tool_path(const std::optional<std::string>& found = std::nullopt);

// What the unit's last exit means, for messages and notices: the launcher's
// 127 says the tool was not found and what to do.
std::string unit_exit_text(const std::string& last_exit);

// Set when the unit has failed.
std::optional<GatewayFailure> failure_of(const UnitState& unit);

struct BackgroundSettings {
    bool keep_gateway_running = false;
    bool start_manager_at_login = false;
    bool close_to_tray = false;
    bool keep_gateway_running_available = false;
    bool close_to_tray_available = false;
    // Every unavailable switch's reason, joined; null when all can be used.
    std::optional<std::string> reason;
    // The same per switch, as a code for the page's own texts.
    std::optional<std::string> keep_gateway_running_unavailable;
    std::optional<std::string> close_to_tray_unavailable;
    // Set while the unit is in charge and has failed.
    std::optional<GatewayFailure> gateway_failure;
    // Whether the user's services outlive the last session (null: unknown).
    std::optional<bool> linger;
};
RAVLIN_JSON_RECORD(BackgroundSettings, keep_gateway_running, start_manager_at_login, close_to_tray,
                   keep_gateway_running_available, close_to_tray_available, reason, keep_gateway_running_unavailable,
                   close_to_tray_unavailable, gateway_failure, linger)

struct BackgroundChange {
    std::optional<bool> keep_gateway_running;
    std::optional<bool> start_manager_at_login;
    std::optional<bool> close_to_tray;
};

BackgroundSettings get_background_settings();
// Applies each named switch; when one step fails, the steps already taken
// are undone and the error says what failed.
Result<BackgroundSettings> set_background_settings(const BackgroundChange& change);

// The unit is in charge of the gateway: systemd can be used and our unit is
// installed and enabled. Start, stop and restart then act through it.
// systemd is asked only while a unit file lies where ours would be, so the
// status polls cost nothing when keep-alive was never on.
std::optional<UnitState> unit_in_charge();
// The same, for what looks every few seconds (the crash watch, the page's
// change watcher, the tray's menu): one answer is shared between them, and
// asked again only when `unit_answer_stale` says so. A systemctl costs
// ~17 ms of CPU; asked every 3 s, that alone was twice the window's idle.
std::optional<UnitState> recent_unit_in_charge();

// What tells, without asking systemd, that the unit may have changed: our
// unit's run link (a new one at each start, none after its end), the unit
// files and the link enabling them, and the verbs this process ran. Empty
// where systemd keeps no run links: nothing to tell by.
std::string unit_signs();
// Whether an answer asked `age` ago, when the signs read `then`, is asked
// again: at once when they read otherwise now; every 2.5 s while the unit
// is between states (the answer was not `settled`) or without signs; and
// every minute in any case (a reset-failed in a terminal leaves no sign).
bool unit_answer_stale(std::chrono::milliseconds age, const std::string& then, const std::string& now, bool settled);

// A StatusNotifier host (a tray) is registered on the session bus; nothing
// when there is none, or the reason it cannot be told.
std::optional<Unavailable> tray_unavailable();

// Marks that the gateway is being stopped on purpose (by any manager
// process), and whether that happened within `window`.
void note_stop_requested();
bool stop_requested_within(std::chrono::seconds window);

}  // namespace ravlin::service
