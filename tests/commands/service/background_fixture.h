#pragma once
// A user's systemd, session bus and notifier as stand-ins: `systemctl`
// answers `show` from a state file that its verbs rewrite, and starts (and
// stops) the stand-in gateway the way a service manager would.
#include <cstdlib>
#include <set>

#include "commands/service/background.h"
#include "commands/service/gateway_fixture.h"

namespace ravlin::service {

// One environment variable set (or unset) for a scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct UnitFacts {
    std::string file_state = "enabled";
    std::string active = "inactive";
    std::string sub = "dead";
    std::string result = "success";
    unsigned restarts = 0;
    int code = 0, status = 0;
};

// What `systemctl --user show` prints for our unit.
inline std::string show_text(const UnitFacts& f) {
    return "LoadState=loaded\nFragmentPath=" + gateway_unit_path() + "\nUnitFileState=" + f.file_state +
           "\nActiveState=" + f.active + "\nSubState=" + f.sub + "\nResult=" + f.result +
           "\nExecMainCode=" + std::to_string(f.code) + "\nExecMainStatus=" + std::to_string(f.status) +
           "\nNRestarts=" + std::to_string(f.restarts) + "\nMainPID=0\n";
}

class Background : public GatewayService {
protected:
    void SetUp() override {
        GatewayService::SetUp();
        set_manager_program(home.path() + "/app/ravlin-manager");
        systemd_running();
        loginctl.on({"show-user", "*", "--property=Linger", "--value"}, Reply{.out = "no\n"});
        notify.fallback(Reply{});
        tray(true);
    }
    void TearDown() override {
        set_manager_program(std::nullopt);
        GatewayService::TearDown();
    }

    // Rules of a user instance that is there and runs our unit.
    void systemd_running() {
        auto state = [&](const UnitFacts& f) { return json{{"path", state_file}, {"content", show_text(f)}}; };
        systemctl.on({"--user", "is-system-running"}, Reply{.out = "running\n"});
        systemctl.on({"--user", "show", "ravlin-gateway.service", "**"}, json{{"stdout_from", state_file}});
        // Reading the unit file loads it (not enabled yet).
        systemctl.on({"--user", "daemon-reload"}, json{{"files", {state({.file_state = "disabled"})}}});
        systemctl.on({"--user", "enable", "ravlin-gateway.service"}, json{{"files", {state({})}}});
        systemctl.on({"--user", "disable", "ravlin-gateway.service"},
                     json{{"files", {state({.file_state = "disabled"})}}});
        systemctl.on(
            {"--user", "start", "ravlin-gateway.service"},
            json{{"files", {state({.active = "active", .sub = "running"})}},
                 {"spawn", {{"argv", {ravlin.path(), "gateway", "--port", "18789"}}, {"pid_file", pid_file}}}});
        systemctl.on({"--user", "stop", "ravlin-gateway.service"},
                     json{{"files", {state({})}}, {"kill_pid_file", {{"path", pid_file}, {"signal", SIGTERM}}}});
        systemctl.on(
            {"--user", "restart", "ravlin-gateway.service"},
            json{{"files", {state({.active = "active", .sub = "running"})}},
                 {"kill_pid_file", {{"path", pid_file}, {"signal", SIGTERM}}},
                 {"spawn", {{"argv", {ravlin.path(), "gateway", "--port", "18789"}}, {"pid_file", pid_file}}}});
        systemctl.on({"--user", "reset-failed", "ravlin-gateway.service"}, json{{"files", {state({})}}});
    }

    void set_unit(const UnitFacts& f) { test::write_file(state_file, show_text(f)); }

    // A unit file as the manager writes it.
    static std::string unit_text() { return gateway_unit_text("/usr/bin/ravlin-manager", "/usr/bin/ravlin").value(); }

    // A StatusNotifier host on the session bus, or none.
    void tray(bool host) {
        dbus_send = std::make_unique<Standin>(tools, "dbus-send");
        if (host)
            dbus_send->fallback(Reply{.out = "   variant       boolean true\n"});
        else
            dbus_send->fallback(
                Reply{.err = "Error org.freedesktop.DBus.Error.ServiceUnknown: not provided\n", .exit = 1});
    }

    // The verbs that change something, in the order systemctl saw them.
    std::vector<std::string> changes() const {
        static const std::set<std::string> verbs{"daemon-reload", "enable", "disable",     "start",
                                                 "restart",       "stop",   "reset-failed"};
        std::vector<std::string> out;
        for (const auto& c : systemctl.calls())
            if (c.args.size() >= 2 && verbs.count(c.args[1])) out.push_back(c.args[1]);
        return out;
    }

    Json settings() { return call("get_background_settings").value(); }

    std::string tools = home.path() + "/system-bin";
    test::ScopedPath path{test::path_with_front(tools)};
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"};
    std::string state_file = tools + "/unit.state";
    std::string pid_file = tools + "/unit.pids";
    Standin systemctl{tools, "systemctl"};
    Standin loginctl{tools, "loginctl"};
    Standin notify{tools, "notify-send"};
    std::unique_ptr<Standin> dbus_send;
};

}  // namespace ravlin::service
