#pragma once
// Keeping the gateway running and starting the manager at login: one small
// interface, one implementation per platform. Linux: a systemd user unit
// (systemd_service.cpp) and an XDG autostart entry (xdg_login_item.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
    bool installed = false;    // our unit file is loaded
    bool enabled = false;      // starts with the user's session
    std::string active_state;  // active, activating, deactivating, inactive, failed
    std::string sub_state;     // running, auto-restart, dead, failed …
    std::string result;        // success, exit-code, signal, core-dump, start-limit-hit …
    std::string last_exit;     // "status=1", "signal=SEGV", or "" before any exit
    unsigned restarts = 0;     // automatic restarts since the last start by hand
    std::uint32_t main_pid = 0;

    bool failed() const { return active_state == "failed"; }
    // Running, starting, or waiting to be restarted after a failure.
    bool busy() const {
        return active_state == "active" || active_state == "activating" || active_state == "reloading";
    }
};

class BackgroundService {
public:
    virtual ~BackgroundService() = default;
    // Nothing when the service manager can be used.
    virtual std::optional<Unavailable> unavailable() = 0;
    virtual Result<UnitState> state() = 0;
    // Writes the unit (when its text differs) and makes the manager read it.
    virtual Status install(const std::string& manager_program) = 0;
    // Removes the unit file (when there is one) and makes the manager forget it.
    virtual Status uninstall() = 0;
    virtual Status enable() = 0;
    virtual Status disable() = 0;
    virtual Status start() = 0;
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
std::string gateway_unit_path();
std::string gateway_unit_text(const std::string& manager_program);
std::string autostart_entry_path();
std::string autostart_entry_text(const std::string& manager_program);
// "$XDG_CONFIG_HOME" when it is an absolute path, else "~/.config".
std::string config_home();

}  // namespace ravlin::service
