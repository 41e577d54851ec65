#include "commands/service/crash_notices.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "commands/service/background.h"
#include "commands/service/changes.h"
#include "commands/service/run_watch.h"
#include "commands/service/service.h"
#include "utils/shell/process.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

// A stop by a manager counts as asked for this long (a stop takes at most
// about 3 s, and the watch looks every 3 s).
constexpr auto kAskedWindow = std::chrono::seconds(20);

}  // namespace

CrashNotices::CrashNotices(std::function<Clock::time_point()> now, std::function<void(const CrashNotice&)> send)
    : now_(std::move(now)), send_(std::move(send)) {}

void CrashNotices::observe(const GatewayObservation& o) {
    if (!last_) {
        last_ = o;
        return;
    }
    const GatewayObservation& prev = *last_;
    unsigned stops = 0;
    if (o.unit && prev.unit) {
        // Each automatic restart followed a failure; the count starts again
        // at a start by hand.
        if (o.unit->restarts > prev.unit->restarts) stops += o.unit->restarts - prev.unit->restarts;
        // The last failure of a loop (or one systemd does not restart) ends in
        // "failed"; a gateway that exits badly while being stopped on purpose
        // does too, and that is no crash.
        if (o.unit->failed() && !prev.unit->failed() && !o.stop_requested) stops += 1;
    } else if (!o.unit && !prev.unit) {
        if (prev.listening && !o.listening && !o.stop_requested) stops = 1;
    }
    // Otherwise the unit just took charge or handed it back: a new baseline.
    if (o.unit && !o.unit->last_exit.empty() && o.unit->exited()) last_exit_ = o.unit->last_exit;
    if (stops) {
        if (pending_ == 0) first_pending_ = now_();
        pending_ += stops;
    }
    last_ = o;
    maybe_send(o);
}

void CrashNotices::maybe_send(const GatewayObservation& o) {
    if (!pending_) return;
    const auto now = now_();
    if (last_sent_ && now - *last_sent_ < kMinGap) return;
    // Without the unit nobody restarts the gateway; a failed unit is final.
    const bool settled = !o.unit || o.unit->failed() || now - first_pending_ >= kSettle;
    if (!settled) return;
    send_(crash_notice_text(pending_, o.unit, last_exit_));
    last_sent_ = now;
    pending_ = 0;
    last_exit_.clear();
}

CrashNotice crash_notice_text(unsigned stops, const std::optional<UnitState>& unit, const std::string& last_exit) {
    CrashNotice n{"Ravlin 网关意外停止", ""};
    const std::string exit = unit_exit_text(last_exit);
    if (!unit) {
        n.body = stops == 1 ? std::string("网关不是由 Ravlin Manager 停止的。")
                            : fmt::format("网关 {} 次意外停止，都不是由 Ravlin Manager 停止的。", stops);
        n.body += "可以在管理器中重新启动它，或在设置中开启“保持网关运行”。";
    } else if (unit->failed() && last_exit == fmt::format("status={}", kLauncherToolMissing)) {
        n.body = exit + "。";
    } else if (unit->failed()) {
        n.body = unit->gave_up()
                     ? fmt::format("网关反复退出（最后一次：{}），systemd 重启 {} 次后已放弃。", exit, unit->restarts)
                     : fmt::format("网关退出（{}），systemd 没有再重启它。", exit);
        n.body += "查看日志后可以在 Ravlin Manager 中重新启动。";
    } else if (stops == 1) {
        n.body = fmt::format("网关退出（{}），systemd 已自动重启它。", exit);
    } else {
        n.body =
            fmt::format("网关 {} 次意外退出（最后一次：{}），systemd 已自动重启 {} 次。", stops, exit, unit->restarts);
    }
    return n;
}

void send_desktop_notice(const CrashNotice& notice) {
    log::warn(log_target, "[服务] ✗ {}: {}", notice.title, notice.body);
    shell::RunOptions options;
    options.timeout = std::chrono::seconds(10);
    auto run = shell::run_process(
        "notify-send",
        {"--app-name=Ravlin Manager", "--icon=app.ravlin.Manager", "--urgency=normal", notice.title, notice.body},
        options);
    if (run && run->success()) return;
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true))
        log::warn(log_target, "[服务] 无法显示桌面通知 (notify-send): {}",
                  run ? text::decode_lossy(text::trim(run->err)) : run.error());
}

GatewayObservation observe_gateway() {
    GatewayObservation o;
    o.pid = get_gateway_pid();
    o.listening = o.pid.has_value();
    o.unit = recent_unit_in_charge();
    o.stop_requested = stop_requested_within(kAskedWindow);
    return o;
}

void start_gateway_watch() {
    static std::once_flag once;
    std::call_once(once, [] {
        // On the change watcher's thread, after each of its looks: at every
        // change it is told of and every few seconds.
        static CrashNotices notices([] { return CrashNotices::Clock::now(); }, [](const CrashNotice& n) {
            // notify-send may take a moment: the watcher does not wait for it.
            WorkerPool::shared().submit([n] { send_desktop_notice(n); });
        });
        ChangeWatcher::shared().keep_watching([] {
            const GatewayObservation o = observe_gateway();
            notices.observe(o);
            observe_gateway_run(o.pid, o.unit);
        });
    });
}

}  // namespace ravlin::service
