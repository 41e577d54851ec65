// get_background_settings, set_background_settings.
#include "commands/service/background.h"

#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/service/service.h"
#include "utils/shell/process.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

std::string stop_marker_path() { return files::parent_of(settings::settings_path()) + "/gateway-stop-requested"; }

long long unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Steps taken so far, undone in reverse order when a later one fails.
class Undo {
public:
    void add(std::function<Status()> step) { steps_.push_back(std::move(step)); }
    void run() {
        for (auto it = steps_.rbegin(); it != steps_.rend(); ++it)
            if (auto s = (*it)(); !s) log::warn(log_target, "[后台] 撤销失败: {}", s.error());
        steps_.clear();
    }

private:
    std::vector<std::function<Status()>> steps_;
};

Status as_status(const Result<std::string>& r) {
    if (!r) return fail(r.error());
    return {};
}

// Turns the unit on: written, enabled, and a gateway that already runs
// outside it handed over to it.
Status keep_on(Undo& undo) {
    auto& svc = background_service();
    const std::string program = manager_program();
    log::info(log_target, "[后台] 开启保持网关运行 (systemd 用户单元 {})", kGatewayUnit);
    const bool running = !get_gateway_pids().empty();
    // Undone last, once the unit is gone: a gateway stopped for the hand-over runs again.
    if (running) undo.add([] { return get_gateway_pids().empty() ? as_status(start_service_locked()) : Status{}; });
    if (auto s = svc.install(program); !s) {
        (void)svc.uninstall();
        return s;
    }
    undo.add([&svc] { return svc.uninstall(); });
    if (auto s = svc.enable(); !s) return s;
    undo.add([&svc] { return svc.disable(); });
    if (!running) return {};

    log::info(log_target, "[后台] 网关正在运行，交给 systemd 管理...");
    // The unit is in charge now: the stop ends what listens outside it.
    if (auto s = stop_service_locked(); !s) return fail(fmt::format("无法停止正在运行的网关: {}", s.error()));
    undo.add([&svc] { return svc.stop(); });
    if (auto started = start_service_locked(); !started)
        return fail(fmt::format("由 systemd 启动网关失败: {}", started.error()));
    return {};
}

// Turns the unit off: stopped, disabled and removed; a gateway it ran is
// started again the usual way, so switching this off does not stop it.
Status keep_off(Undo& undo) {
    auto& svc = background_service();
    const std::string program = manager_program();
    log::info(log_target, "[后台] 关闭保持网关运行");
    if (svc.unavailable()) {
        // Nothing to ask systemd: our file goes, and the link `enable` made
        // beside it, so no later session starts a unit that is gone.
        const std::string wants = config_home() + "/systemd/user/default.target.wants/" + std::string(kGatewayUnit);
        for (const std::string& path : {wants, gateway_unit_path()})
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return fail(fmt::format("无法删除 {}: {}", path, text::os_error(errno)));
        return {};
    }
    auto state = svc.state();
    const bool was_running = state && state->installed && state->busy() && !get_gateway_pids().empty();
    if (state && state->installed && (state->busy() || state->failed())) {
        note_stop_requested();
        if (auto s = svc.stop(); !s) return s;
        undo.add([&svc] { return svc.start(); });
    }
    if (state && state->enabled) {
        if (auto s = svc.disable(); !s) return s;
        undo.add([&svc] { return svc.enable(); });
    }
    if (state && state->failed()) (void)svc.reset_failed();  // the unit's failure goes with it
    if (auto s = svc.uninstall(); !s) return s;
    undo.add([&svc, program] { return svc.install(program); });
    if (was_running) {
        log::info(log_target, "[后台] 网关改为由管理器在后台运行...");
        if (auto s = start_service_locked(); !s) return fail(fmt::format("重新启动网关失败: {}", s.error()));
    }
    return {};
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "；") + p;
    return out;
}

}  // namespace

std::optional<UnitState> unit_in_charge() {
    // No unit file: no child process at all, today's behaviour.
    if (!files::exists(gateway_unit_path())) return std::nullopt;
    auto state = background_service().state();
    if (!state || !state->installed || !state->enabled) return std::nullopt;
    return *state;
}

std::optional<Unavailable> tray_unavailable() {
    shell::Environment env = shell::Environment::current();
    if (!env.get("DBUS_SESSION_BUS_ADDRESS").value_or("").size()) {
        // The bus of the user's systemd instance serves as the session bus.
        const std::string runtime = env.get("XDG_RUNTIME_DIR").value_or("");
        if (runtime.empty() || !files::exists(runtime + "/bus"))
            return Unavailable{"no_tray_host", "没有桌面会话（找不到会话总线），无法显示托盘图标"};
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + runtime + "/bus");
    }
    shell::RunOptions options;
    options.env = env;
    options.timeout = std::chrono::seconds(5);
    auto run = shell::run_process(
        "dbus-send",
        {"--session", "--print-reply=literal", "--reply-timeout=2000", "--dest=org.kde.StatusNotifierWatcher",
         "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get", "string:org.kde.StatusNotifierWatcher",
         "string:IsStatusNotifierHostRegistered"},
        options);
    if (!run) return Unavailable{"no_tray_host", "无法检查系统托盘：没有找到 dbus-send"};
    if (run->success() && run->out.find("boolean true") != std::string::npos) return std::nullopt;
    return Unavailable{"no_tray_host", "没有系统托盘：桌面会话中没有 StatusNotifier 托盘宿主，关闭窗口会退出程序"};
}

void note_stop_requested() {
    if (auto w = files::write_atomic(stop_marker_path(), std::to_string(unix_now()) + "\n"); !w)
        log::debug(log_target, "[服务] 无法记录停止请求: {}", w.error());
}

bool stop_requested_within(std::chrono::seconds window) {
    auto content = files::read(stop_marker_path());
    if (!content) return false;
    try {
        const long long at = std::stoll(std::string(text::trim(*content)));
        return unix_now() - at <= window.count();
    } catch (...) {
        return false;
    }
}

BackgroundSettings get_background_settings() {
    BackgroundSettings s;
    std::vector<std::string> reasons;
    auto& svc = background_service();
    std::optional<Unavailable> keep = svc.unavailable();
    if (!keep) {
        auto state = svc.state();
        if (!state) {
            keep = Unavailable{"no_user_instance", state.error()};
        } else {
            s.keep_gateway_running = state->installed && state->enabled;
            if (s.keep_gateway_running && state->failed())
                s.gateway_failure = GatewayFailure{state->result, state->last_exit, state->restarts};
            s.linger = svc.lingers();
        }
    }
    s.keep_gateway_running_available = !keep;
    if (keep) {
        s.keep_gateway_running_unavailable = keep->code;
        reasons.push_back(keep->message);
    }
    s.start_manager_at_login = login_item().enabled();
    const auto tray = tray_unavailable();
    s.close_to_tray_available = !tray;
    s.close_to_tray = !tray && settings::close_to_tray();
    if (tray) {
        s.close_to_tray_unavailable = tray->code;
        reasons.push_back(tray->message);
    }
    if (!reasons.empty()) s.reason = joined(reasons);
    return s;
}

Result<BackgroundSettings> set_background_settings(const BackgroundChange& change) {
    // The gateway may be stopped and started here: one lifecycle change at a time.
    std::lock_guard lock(lifecycle_mutex());
    if (change.keep_gateway_running.value_or(false))
        if (auto u = background_service().unavailable())
            return fail(fmt::format("无法开启“保持网关运行”: {}", u->message));
    if (change.close_to_tray.value_or(false))
        if (auto u = tray_unavailable()) return fail(fmt::format("无法开启“关闭窗口时保留在托盘”: {}", u->message));

    Undo undo;
    auto failed = [&](const std::string& message) -> Result<BackgroundSettings> {
        log::warn(log_target, "[后台] ✗ {}，撤销已做的更改", message);
        undo.run();
        return fail(message);
    };

    if (change.close_to_tray) {
        const bool before = settings::close_to_tray();
        if (*change.close_to_tray != before) {
            if (auto s = settings::set_close_to_tray(*change.close_to_tray); !s) return failed(s.error());
            undo.add([before] { return settings::set_close_to_tray(before); });
            log::info(log_target, "[后台] 关闭窗口时保留在托盘: {}", *change.close_to_tray);
        }
    }
    if (change.start_manager_at_login) {
        auto& item = login_item();
        if (*change.start_manager_at_login != item.enabled()) {
            const auto previous = files::read(autostart_entry_path());
            if (*change.start_manager_at_login) {
                if (auto s = item.enable(manager_program()); !s)
                    return failed(fmt::format("开启登录时启动失败: {}", s.error()));
            } else if (auto s = item.disable(); !s) {
                return failed(fmt::format("关闭登录时启动失败: {}", s.error()));
            }
            undo.add([previous] {
                if (!previous) return login_item().disable();
                return files::write_atomic(autostart_entry_path(), *previous, 0644);
            });
        }
    }
    if (change.keep_gateway_running) {
        const bool on = unit_in_charge().has_value();
        Status s;
        if (*change.keep_gateway_running && !on)
            s = keep_on(undo);
        else if (!*change.keep_gateway_running && (on || files::exists(gateway_unit_path())))
            s = keep_off(undo);
        if (!s) return failed(s.error());
    }
    return get_background_settings();
}

}  // namespace ravlin::service

namespace ravlin {

std::vector<Command> background_commands() {
    using namespace service;
    return {
        {"get_background_settings", [](const Args&) { return get_background_settings(); }},
        {"set_background_settings",
         "keepGatewayRunning?: boolean, startManagerAtLogin?: boolean, closeToTray?: boolean",
         [](const Args& a) {
             return set_background_settings({
                 .keep_gateway_running = a.optional<bool>("keepGatewayRunning"),
                 .start_manager_at_login = a.optional<bool>("startManagerAtLogin"),
                 .close_to_tray = a.optional<bool>("closeToTray"),
             });
         }},
    };
}

}  // namespace ravlin
