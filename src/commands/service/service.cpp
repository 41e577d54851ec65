// get_service_status, start_service, stop_service, restart_service.
#include "commands/service/service.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/service/background.h"
#include "commands/service/changes.h"
#include "commands/service/listener.h"
#include "commands/service/run_watch.h"
#include "utils/shell/discovery.h"
#include "utils/shell/process.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

// A hung lsof (a stuck NFS mount, say) must not hold a status poll for ever.
constexpr auto kListenerQueryTimeout = std::chrono::seconds(4);

std::optional<std::uint32_t> parse_pid(std::string_view line) {
    line = text::trim(line);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    std::uint32_t pid = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (ec != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return pid;
}

std::atomic<bool> lsof_only{false};

enum class Holders { lowest, all };

// The listener query's answer as lsof -t writes it: one PID a line (from
// /proc just the lowest when that is all that is asked for). From /proc when
// there is one; else lsof's standard output, empty when it cannot be started,
// fails (it exits 1 when nothing matches) or does not answer in time.
std::string listener_query(Holders holders) {
    if (!lsof_only) {
        if (holders == Holders::lowest) {
            if (auto pid = proc_listener(kGatewayPort)) return *pid ? std::to_string(**pid) + "\n" : std::string();
        } else if (auto pids = proc_listeners(kGatewayPort)) {
            std::string out;
            for (auto pid : *pids) out += std::to_string(pid) + "\n";
            return out;
        }
    }
    shell::RunOptions options;
    options.timeout = kListenerQueryTimeout;
    auto run = shell::run_process("lsof", listener_query_args(), options);
    if (!run || !run->success()) return {};
    return text::decode_lossy(run->out);
}

// Status polls share one running query instead of starting one each, so
// however often the page polls there is at most one lsof at a time.
std::string shared_listener_query() {
    static std::mutex mu;
    static std::shared_future<std::string> running;
    static bool busy = false;
    std::unique_lock lock(mu);
    if (busy) {
        auto f = running;
        lock.unlock();
        return f.get();
    }
    std::promise<std::string> promise;
    running = promise.get_future().share();
    busy = true;
    lock.unlock();
    std::string out = listener_query(Holders::lowest);
    lock.lock();
    busy = false;
    lock.unlock();
    promise.set_value(out);
    return out;
}

void sleep_seconds(int n) { std::this_thread::sleep_for(std::chrono::seconds(n)); }

// Waits up to 15 s for the listener, looking every 100 ms (a look costs no
// child process); `unit_exit`, asked every half second, ends the wait early
// with why the unit's gateway exited.
Result<std::string> wait_for_listener(const std::function<std::optional<std::string>()>& unit_exit = {}) {
    log::info(log_target, "[服务] 等待端口 {} 开始监听...", kGatewayPort);
    const auto t0 = std::chrono::steady_clock::now();
    for (int tick = 1; tick <= 150; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (auto pid = get_gateway_pid()) {
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            log::info(log_target, "[服务] ✓ 启动成功 ({:.1f}秒), PID: {}", waited, *pid);
            return fmt::format("服务已启动，PID: {}", *pid);
        }
        if (unit_exit && tick % 5 == 0)
            if (auto why = unit_exit()) {
                log::info(log_target, "[服务] ✗ {}", *why);
                return fail(*why);
            }
        if (tick % 30 == 0) log::debug(log_target, "[服务] 等待中... ({}秒)", tick / 10);
    }
    log::info(log_target, "[服务] 等待超时，端口仍未监听");
    return fail("服务启动超时（15秒），请检查 ravlin 日志");
}

// Start through the unit: its command kept current (the tool found now), a
// failed state or a pending automatic restart cleared first, then the same
// wait as always, which ends as soon as systemd reports the gateway's exit.
Result<std::string> start_via_unit(const UnitState& unit, const std::string& found) {
    auto& svc = background_service();
    auto tool = gateway_tool_path(found);
    if (!tool) return fail(tool.error());
    if (auto s = svc.install(manager_program(), *tool, &unit); !s)
        return fail(fmt::format("启动服务失败: {}", s.error()));
    // A start by hand begins a new count: systemd's start limit and its
    // restart counter go back to zero.
    const bool restart_pending = unit.sub_state == "auto-restart";
    if (unit.failed() || restart_pending) {
        log::info(log_target, "[服务] 网关单元处于{}状态 ({}, {})，先清除", restart_pending ? "等待重启" : "失败",
                  unit.result, unit.last_exit.empty() ? "-" : unit.last_exit);
        if (auto s = svc.reset_failed(); !s) return fail(fmt::format("启动服务失败: {}", s.error()));
    }
    log::info(log_target, "[服务] 通过 systemd 启动 gateway ({})...", kGatewayUnit);
    // `start` would wait for a pending restart's delay; `restart` does not.
    if (auto s = restart_pending ? svc.restart() : svc.start(); !s)
        return fail(fmt::format("启动服务失败: {}", s.error()));
    return wait_for_listener([&svc]() -> std::optional<std::string> {
        auto now = svc.state();
        if (!now || !now->exited()) return std::nullopt;
        if (now->last_exit == fmt::format("status={}", kLauncherToolMissing))
            return fmt::format("启动服务失败: {}", unit_exit_text(now->last_exit));
        return fmt::format("启动服务失败: 网关进程已退出（{}）{}，请检查 ravlin 日志",
                           now->last_exit.empty() ? now->result : now->last_exit,
                           now->failed() ? "" : "，systemd 稍后会自动重试");
    });
}

}  // namespace

std::mutex& lifecycle_mutex() {
    static std::mutex mu;
    return mu;
}

Result<std::string> stop_service_locked() {
    const LifecycleRecord record(Lifecycle::stop);
    log::info(log_target, "[服务] 停止服务...");
    note_stop_requested();
    if (auto unit = unit_in_charge()) {
        log::info(log_target, "[服务] 通过 systemd 停止 gateway ({})...", kGatewayUnit);
        // A stop through systemd is never undone by its restart rule.
        auto& svc = background_service();
        if (auto s = svc.stop(); !s) return fail(fmt::format("无法停止服务: {}", s.error()));
        // A gateway killed after ignoring SIGTERM (result timeout), or one
        // that ends badly on it, leaves the unit failed: the stop was asked
        // for, so nothing is left to warn about.
        if (auto after = svc.state(); after && after->failed()) {
            log::info(log_target, "[服务] 停止后网关单元处于失败状态 ({})，清除", after->result);
            (void)svc.reset_failed();
        }
        if (get_gateway_pids().empty()) {
            if (!unit->busy()) {
                log::info(log_target, "[服务] 端口 {} 无进程监听，服务未运行", kGatewayPort);
                return std::string("服务未在运行");
            }
            log::info(log_target, "[服务] ✓ 已停止");
            return std::string("服务已停止");
        }
        // Something outside the unit listens as well: stopped as always.
    }
    auto pids = get_gateway_pids();
    if (pids.empty()) {
        log::info(log_target, "[服务] 端口 {} 无进程监听，服务未运行", kGatewayPort);
        return std::string("服务未在运行");
    }
    log::info(log_target, "[服务] 发现 {} 个进程监听端口 {}: {}", pids.size(), kGatewayPort, pids);
    for (auto pid : pids) kill_pid(pid, false);
    sleep_seconds(2);
    pids = get_gateway_pids();
    if (pids.empty()) {
        log::info(log_target, "[服务] ✓ 已停止");
        return std::string("服务已停止");
    }
    log::info(log_target, "[服务] 仍有 {} 个进程存活，强制终止...", pids.size());
    for (auto pid : pids) kill_pid(pid, true);
    sleep_seconds(1);
    pids = get_gateway_pids();
    if (pids.empty()) {
        log::info(log_target, "[服务] ✓ 已强制停止");
        return std::string("服务已停止");
    }
    return fail(fmt::format("无法停止服务，仍有进程: {}", pids));
}

Result<std::string> start_service_locked() {
    const LifecycleRecord record(Lifecycle::start);
    log::info(log_target, "[服务] 启动服务...");
    if (get_gateway_pid()) {
        log::info(log_target, "[服务] 服务已在运行中");
        return fail("服务已在运行中");
    }
    auto path = shell::find_ravlin_path();
    if (!path) {
        log::info(log_target, "[服务] 找不到 ravlin 命令");
        return fail("找不到 ravlin 命令，请先通过 npm install -g ravlin 安装");
    }
    log::info(log_target, "[服务] ravlin 路径: {}", *path);
    if (auto unit = unit_in_charge()) return start_via_unit(*unit, *path);
    log::info(log_target, "[服务] 后台启动 gateway...");
    if (auto spawned = spawn_gateway(); !spawned) return fail(fmt::format("启动服务失败: {}", spawned.error()));
    return wait_for_listener();
}

std::vector<std::string> listener_query_args() {
    // -n -P: no host or port name look-ups; they do not change which PIDs -t prints.
    return {"-t", "-n", "-P", "-i", fmt::format(":{}", kGatewayPort), "-sTCP:LISTEN"};
}

std::vector<std::uint32_t> parse_pids(std::string_view output) {
    std::vector<std::uint32_t> out;
    for (auto line : text::lines(output))
        if (auto pid = parse_pid(line)) out.push_back(*pid);
    return out;
}

std::optional<std::uint32_t> parse_first_pid(std::string_view output) {
    auto lines = text::lines(output);
    if (lines.empty()) return std::nullopt;
    return parse_pid(lines.front());
}

std::optional<std::uint32_t> get_gateway_pid() { return parse_first_pid(listener_query(Holders::lowest)); }

std::vector<std::uint32_t> get_gateway_pids() { return parse_pids(listener_query(Holders::all)); }

void kill_pid(std::uint32_t pid, bool force) {
    log::info(log_target, "[服务] 杀死进程 PID: {}, force: {}", pid, force);
    // 0 and values past INT_MAX are no process: kill would read them as
    // "my process group" or "every process".
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
    (void)shell::run_process("kill", {force ? "-9" : "-TERM", std::to_string(pid)});
}

void use_lsof_for_tests(bool only) { lsof_only = only; }

ServiceStatus get_service_status(UnitLook look) {
    const auto pid = parse_first_pid(shared_listener_query());
    ServiceStatus status;
    status.running = pid.has_value();
    status.pid = pid;
    if (pid) {
        const auto facts = process_facts(*pid);
        status.uptime_seconds = facts.uptime_seconds;
        status.memory_mb = facts.memory_mb;
    }
    if (auto unit = look == UnitLook::recent ? recent_unit_in_charge() : unit_in_charge())
        status.failure = failure_of(*unit);
    return status;
}

Result<std::string> start_service() {
    const LookWhenDone look;
    std::lock_guard lock(lifecycle_mutex());
    return start_service_locked();
}

Result<std::string> stop_service() {
    const LookWhenDone look;
    std::lock_guard lock(lifecycle_mutex());
    return stop_service_locked();
}

Result<std::string> restart_service() {
    const LookWhenDone look;
    std::lock_guard lock(lifecycle_mutex());
    const LifecycleRecord record(Lifecycle::restart);
    log::info(log_target, "[服务] 重启服务...");
    (void)stop_service_locked();
    sleep_seconds(1);
    return start_service_locked();
}

}  // namespace ravlin::service

namespace ravlin {

std::vector<Command> service_commands() {
    using namespace service;
    return {
        {"get_service_status", [](const Args&) { return get_service_status(); }},
        {"start_service", [](const Args&) { return start_service(); }},
        {"stop_service", [](const Args&) { return stop_service(); }},
        {"restart_service", [](const Args&) { return restart_service(); }},
        // Held until something the page shows changes: see changes.h.
        {"wait_for_change", "after?: integer, timeoutMs?: integer",
         [](const Args& a) -> Result<ChangeNews> {
             // The page then polls as it did before changes were pushed (a
             // proxy that cuts long requests; the benchmark's reference).
             if (std::getenv("RAVLIN_MANAGER_POLL")) return fail("changes are not pushed: RAVLIN_MANAGER_POLL is set");
             const auto ms = std::min<std::uint64_t>(a.optional<std::uint64_t>("timeoutMs").value_or(kLongestChangeWait.count()),
                                                     kLongestAskedChangeWait.count());
             return ChangeWatcher::shared().wait(a.optional<std::uint64_t>("after"), std::chrono::milliseconds(ms));
         }},
    };
}

}  // namespace ravlin
