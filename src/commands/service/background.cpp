// get_background_settings, set_background_settings.
#include "commands/service/background.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/service/changes.h"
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

// Why the keep-alive switch cannot be used: no user instance, or a unit of
// our name that someone else wrote where ours would go.
std::optional<Unavailable> keep_unavailable() {
    if (auto u = background_service().unavailable()) return u;
    if (auto foreign = foreign_gateway_unit()) return Unavailable{"foreign_unit", *foreign};
    return std::nullopt;
}

bool our_unit_file_exists() {
    for (const auto& path : likely_gateway_unit_paths())
        if (auto text = files::read(path); text && written_by_manager(*text)) return true;
    return false;
}

// Turns the unit on: written, enabled, and a gateway that already runs
// outside it handed over to it.
Status keep_on(Undo& undo) {
    auto& svc = background_service();
    const std::string program = manager_program();
    log::info(log_target, "[后台] 开启保持网关运行 (systemd 用户单元 {})", kGatewayUnit);
    // The unit names the tool found now: systemd's search path may not reach it.
    auto tool = gateway_tool_path();
    if (!tool) return fail(tool.error());
    // Where systemd reads it must be where the status polls look for it.
    const std::string path = gateway_unit_path();
    const auto likely = likely_gateway_unit_paths();
    if (std::find(likely.begin(), likely.end(), path) == likely.end())
        return fail(
            fmt::format("systemd 用户实例从 {} 读取服务单元，管理器的配置目录是 {}：请让两者的 "
                        "XDG_CONFIG_HOME 一致后再开启",
                        files::parent_of(path), config_home()));
    const bool running = !get_gateway_pids().empty();
    // Undone last, once the unit is gone: a gateway stopped for the hand-over runs again.
    if (running) undo.add([] { return get_gateway_pids().empty() ? as_status(start_service_locked()) : Status{}; });
    // A unit that failed on the way would stay listed as failed after its
    // file is gone (the user's instance "degraded" until the next login).
    undo.add([&svc] {
        auto s = svc.uninstall();
        (void)svc.reset_failed();
        return s;
    });
    if (auto s = svc.install(program, *tool); !s) return s;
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
    // Nothing to ask systemd: our file goes, and the link `enable` made
    // beside it, so no later session starts a unit that is gone.
    if (svc.unavailable()) return remove_gateway_unit_files();
    auto state = svc.state();
    const bool was_running = state && state->installed && state->busy() && !get_gateway_pids().empty();
    bool stopped = false;
    if (state && state->installed && (state->busy() || state->failed())) {
        note_stop_requested();
        if (auto s = svc.stop(); !s) return s;
        stopped = true;
        undo.add([&svc] { return svc.start(); });
    }
    if (state && state->enabled) {
        if (auto s = svc.disable(); !s) return s;
        undo.add([&svc] { return svc.enable(); });
    }
    // The unit's failure goes with it, also one the stop itself caused.
    if (stopped || (state && state->failed())) (void)svc.reset_failed();
    // Also when systemd could not load the unit (and so not disable it): the
    // file and its link go.
    if (auto s = svc.uninstall(); !s) return s;
    undo.add([&svc, program] {
        auto tool = gateway_tool_path();
        return tool ? svc.install(program, *tool) : Status(fail(tool.error()));
    });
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

namespace {

// Our unit as systemd has it, when it is in charge; `known` is false when
// systemd could not be asked.
struct InCharge {
    std::optional<UnitState> unit;
    bool known = true;
};

InCharge look_at_unit() {
    // No unit file: no child process at all.
    const auto paths = likely_gateway_unit_paths();
    if (std::none_of(paths.begin(), paths.end(), [](const std::string& p) { return files::exists(p); })) return {};
    auto state = background_service().state();
    if (!state) return {std::nullopt, false};
    if (!state->installed || !state->enabled) return {};
    return {*state};
}

}  // namespace

std::optional<UnitState> unit_in_charge() { return look_at_unit().unit; }

std::string unit_signs() {
    const auto link = gateway_run_link();
    struct stat st {};
    if (!link || stat(files::parent_of(*link).c_str(), &st) != 0) return {};
    char target[256];
    const ssize_t n = readlink(link->c_str(), target, sizeof target);
    std::string signs = n > 0 ? std::string(target, static_cast<std::size_t>(n)) + ";" : "-;";
    for (const auto& path : likely_gateway_unit_paths())
        signs += files::stamp(path) +
                 files::stamp(files::parent_of(path) + "/default.target.wants/" + std::string(kGatewayUnit));
    return signs + std::to_string(unit_verbs_run());
}

bool unit_answer_stale(std::chrono::milliseconds age, const std::string& then, const std::string& now, bool settled) {
    constexpr auto kMoving = std::chrono::milliseconds(2500);
    constexpr auto kLongest = std::chrono::minutes(1);
    if (age >= kLongest) return true;
    if (now.empty() || !settled) return age >= kMoving;
    return now != then;
}

std::optional<UnitState> recent_unit_in_charge() {
    static std::mutex mu;
    static std::optional<std::chrono::steady_clock::time_point> asked;
    static std::string signs;
    static InCharge answer;
    // Held while asking: a second watcher waits for the answer under way.
    std::lock_guard lock(mu);
    const auto now = std::chrono::steady_clock::now();
    std::string signs_now = unit_signs();
    const auto& unit = answer.unit;
    const bool settled = answer.known && (!unit || unit->active_state == "active" ||
                                          unit->active_state == "inactive" || unit->failed());
    if (!asked ||
        unit_answer_stale(std::chrono::duration_cast<std::chrono::milliseconds>(now - *asked), signs, signs_now,
                          settled)) {
        answer = look_at_unit();
        asked = now;
        signs = std::move(signs_now);
    }
    return answer.unit;
}

std::optional<GatewayFailure> failure_of(const UnitState& unit) {
    if (!unit.failed()) return std::nullopt;
    return GatewayFailure{unit.result, unit.last_exit, unit.restarts, unit.gave_up()};
}

std::string unit_exit_text(const std::string& last_exit) {
    if (last_exit == fmt::format("status={}", kLauncherToolMissing))
        return fmt::format(
            "systemd 的搜索路径中找不到 ravlin 命令（{}）。请确认 ravlin 已安装，再从 Ravlin Manager "
            "启动网关：管理器会把它找到的 ravlin 写入服务单元",
            last_exit);
    return last_exit.empty() ? std::string("原因未知") : last_exit;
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
    std::optional<Unavailable> keep = keep_unavailable();
    if (!keep) {
        auto state = svc.state();
        if (!state) {
            keep = Unavailable{"no_user_instance", state.error()};
        } else {
            s.keep_gateway_running = state->installed && state->enabled;
            if (s.keep_gateway_running) s.gateway_failure = failure_of(*state);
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
    const LookWhenDone look;
    std::lock_guard lock(lifecycle_mutex());
    if (change.keep_gateway_running.value_or(false))
        if (auto u = keep_unavailable()) return fail(fmt::format("无法开启“保持网关运行”: {}", u->message));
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
        else if (!*change.keep_gateway_running && (on || our_unit_file_exists()))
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
