#pragma once
// Keeping the gateway running and starting the manager at login: one small
// interface, one implementation per platform. Linux: a systemd user unit
// (systemd_service.cpp) and an XDG autostart entry (xdg_login_item.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlin::service {

inline constexpr std::string_view kGatewayUnit = "ravlin-gateway.service";
// The manager's subcommand the unit runs: it builds the gateway's
// environment at each start and replaces itself with the gateway.
inline constexpr std::string_view kLauncherArg = "run-gateway";

// Why a facility cannot be used on this machine: a short code for the page's
// own texts and the message for everyone else.
struct Unavailable {
    std::string code;
    std::string message;
};

// What the service manager knows of the gateway's unit.
struct UnitState {
    bool installed = false;    // our unit file (it carries our marker) is loaded
    bool enabled = false;      // starts with the user's session
    std::string active_state;  // active, activating, deactivating, inactive, failed
    std::string sub_state;     // running, auto-restart, dead, failed …
    std::string result;        // success, exit-code, signal, core-dump, timeout, start-limit-hit …
    std::string last_exit;     // "status=1", "signal=SEGV", or "" before any exit
    unsigned restarts = 0;     // automatic restarts since the last start by hand
    std::uint32_t main_pid = 0;
    std::string fragment_path;  // the file systemd loaded it from
    bool needs_reload = false;  // that file changed since systemd read it

    bool failed() const { return active_state == "failed"; }
    // Running, starting, or waiting to be restarted after a failure.
    bool busy() const {
        return active_state == "active" || active_state == "activating" || active_state == "reloading";
    }
    // The gateway ended: systemd is about to start it again, or will not.
    bool exited() const { return failed() || sub_state == "auto-restart"; }
    // systemd stopped restarting a gateway that kept failing. On systemd 252
    // a loop under Restart=on-failure ends with the last exit's result
    // (exit-code, signal), not start-limit-hit; the restarts tell.
    bool gave_up() const { return failed() && (restarts > 0 || result == "start-limit-hit"); }
};

class BackgroundService {
public:
    virtual ~BackgroundService() = default;
    // Nothing when the service manager can be used.
    virtual std::optional<Unavailable> unavailable() = 0;
    virtual Result<UnitState> state() = 0;
    // Writes the unit running `tool` (when its text differs), makes the
    // manager read it when it changed, and fails unless the manager loaded it.
    // A file of that name the manager did not write is never replaced.
    // `loaded`: our unit as systemd reported it just before, so an unchanged
    // one costs no call at all.
    virtual Status install(const std::string& manager_program, const std::string& tool,
                           const UnitState* loaded = nullptr) = 0;
    // Removes our unit file (when there is one), the link `enable` made, and
    // makes the manager forget them. A file we did not write stays.
    virtual Status uninstall() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
    virtual Status start() = 0;
    // A start that does not wait out a pending automatic restart.
    virtual Status restart() = 0;
    virtual Status stop() = 0;
    virtual Status reset_failed() = 0;
    // Whether the user's services outlive their last session (nothing: unknown).
    virtual std::optional<bool> lingers() = 0;
};

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() = 0;
    virtual Status enable(const std::string& manager_program) = 0;
    virtual Status disable() = 0;
};

BackgroundService& background_service();
LoginItem& login_item();

// The manager's own program, for the unit and the login entry: set by the
// window program from what started it, and by tests.
std::string manager_program();
void set_manager_program(std::optional<std::string> path);

// The Linux files, exposed for tests.
// Where the user's systemd reads our unit from (it is asked; its own
// XDG_CONFIG_HOME may differ from ours), else under config_home().
std::string gateway_unit_path();
// Where a unit of ours may be, asking nobody: for the status polls.
std::vector<std::string> likely_gateway_unit_paths();
// Where the user's systemd links our unit to its current run: made at each
// start (and restart), removed at each end. Nothing without XDG_RUNTIME_DIR.
std::optional<std::string> gateway_run_link();
// How many systemctl verbs (start, enable, reset-failed …) this process ran.
unsigned unit_verbs_run();
// The unit for the manager's program and the tool it runs, or why systemd
// could not run that program (characters it cannot take in a command).
Result<std::string> gateway_unit_text(const std::string& manager_program, const std::string& tool);
// Whether a unit file's text is one the manager wrote (its first line).
bool written_by_manager(std::string_view unit_text);
// Why the switch cannot be used: a file of our unit's name where systemd
// reads ours, which the manager did not write (it is left alone).
std::optional<std::string> foreign_gateway_unit();
// Our unit file wherever it may be and the link enabling it, without asking
// systemd to reload; files the manager did not write stay.
Status remove_gateway_unit_files();
std::string autostart_entry_path();
std::string autostart_entry_text(const std::string& manager_program);
// The characters of `set` that `s` holds, space-separated ("" when none).
std::string characters_of(std::string_view s, std::string_view set);
// "$XDG_CONFIG_HOME" when it is an absolute path, else "~/.config".
std::string config_home();

}  // namespace ravlin::service
