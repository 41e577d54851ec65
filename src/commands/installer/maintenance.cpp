// uninstall_ravlin, check_ravlin_update, update_ravlin.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/text.h"
#include "commands/installer/installer.h"
#include "commands/installer/scripts.h"
#include "commands/installer/versions.h"
#include "utils/shell/platform.h"
#include "utils/shell/runners.h"

namespace ravlin::installer {
namespace {
// Removes the tool, compares its version with the one npm publishes, and updates it. Removal and
// update share one pattern: stop the gateway, run npm through the shell that fits the system, then
// turn the outcome into a record and a log line. The version check leaves the gateway running and
// changes nothing; it is independent of the update, which does not consult it first.
constexpr auto log_target = log::target::installer;

// The tool's own stop command first, so npm does not replace files under a
// running gateway; its outcome does not matter.
void stop_gateway_quietly() {
    (void)shell::run_ravlin({"gateway", "stop"});
    // The pause applies even when the stop command failed, so each removal or update takes at
    // least this half second.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}
}  // namespace

// The gateway is stopped before npm runs because its stop command belongs to the tool being
// removed and is gone afterwards.
InstallResult uninstall_ravlin() {
    log::info(log_target, "[卸载Ravlin] 开始卸载 Ravlin...");
    const std::string os = shell::get_os_name();
    log::info(log_target, "[卸载Ravlin] 检测到操作系统: {}", os);

    log::info(log_target, "[卸载Ravlin] 尝试停止服务...");
    stop_gateway_quietly();

    InstallResult r;
    if (os == "windows") {
        log::info(log_target, "[卸载Ravlin] 使用 Windows 卸载方式...");
        log::info(log_target, "[卸载Ravlin] 执行 npm uninstall -g ravlin...");
        auto run = shell::run_cmd_script("npm uninstall -g ravlin");
        if (!run) {
            log::warn(log_target, "[卸载Ravlin] npm uninstall 失败: {}", run.error());
            r = {false, "Ravlin 卸载失败", run.error()};
        } else {
            log::info(log_target, "[卸载Ravlin] npm 输出: {}", *run);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            // On Windows a good npm run is not taken as proof: the tool must also stop answering
            // with a version. If it still does, the record reports failure and carries npm's
            // output. On the other systems the script makes the same kind of test itself.
            if (!shell::get_ravlin_version_text())
                r = {true, "Ravlin 已成功卸载！", std::nullopt};
            else
                r = {false, "卸载命令已执行，但 Ravlin 仍然存在，请尝试手动卸载", *run};
        }
    } else {
        log::info(log_target, "[卸载Ravlin] 使用 Unix 卸载方式 (npm)...");
        auto run = shell::run_bash(scripts::unix_ravlin_uninstall());
        if (!run)
            r = {false, "Ravlin 卸载失败", run.error()};
        else
            r = {true, fmt::format("Ravlin 已成功卸载！{}", text::trim(*run)), std::nullopt};
    }

    if (r.success)
        log::info(log_target, "[卸载Ravlin] ✓ 卸载成功");
    else
        log::warn(log_target, "[卸载Ravlin] ✗ 卸载失败: {}", r.message);
    return r;
}

// Each early return fills error and leaves update_available at its default of false, so "no
// update" means "up to date" only when error is empty.
UpdateStatus check_ravlin_update() {
    log::info(log_target, "[版本检查] 开始检查 Ravlin 更新...");
    UpdateStatus s;
    s.current_version = shell::get_ravlin_version_text();
    log::info(log_target, "[版本检查] 当前版本: {}", debug_optional(s.current_version));
    if (!s.current_version) {
        log::info(log_target, "[版本检查] Ravlin 未安装");
        s.error = "Ravlin 未安装";
        return s;
    }

    // npm's stderr is discarded, so warnings cannot end up in the version text. The lookup needs
    // the npm registry to be reachable.
    auto run = shell::run_bash("npm view ravlin version 2>/dev/null");
    if (!run) {
        log::warn(log_target, "[版本检查] 获取最新版本失败: {}", run.error());
    } else if (auto latest = text::trim(*run); !latest.empty()) {
        s.latest_version = std::string(latest);
    }
    log::info(log_target, "[版本检查] 最新版本: {}", debug_optional(s.latest_version));
    // current_version is already set here, so the installed version can still be shown when the
    // latest one is unknown.
    if (!s.latest_version) {
        s.error = "无法获取最新版本信息";
        return s;
    }

    s.update_available = update_available(*s.current_version, *s.latest_version);
    log::info(log_target, "[版本检查] 是否有更新: {}", s.update_available);
    return s;
}

// Runs npm even when the installed version is already the latest. The gateway is stopped
// beforehand and is not started again here.
InstallResult update_ravlin() {
    log::info(log_target, "[更新Ravlin] 开始更新 Ravlin...");
    const std::string os = shell::get_os_name();
    log::info(log_target, "[更新Ravlin] 尝试停止服务...");
    stop_gateway_quietly();

    InstallResult r;
    if (os == "windows") {
        log::info(log_target, "[更新Ravlin] 使用 Windows 更新方式...");
        log::info(log_target, "[更新Ravlin] 执行 npm install -g ravlin@latest...");
        auto run = shell::run_cmd_script("npm install -g ravlin@latest");
        if (!run) {
            log::warn(log_target, "[更新Ravlin] npm install 失败: {}", run.error());
            r = {false, "Ravlin 更新失败", run.error()};
        } else {
            log::info(log_target, "[更新Ravlin] npm 输出: {}", *run);
            const auto version = shell::get_ravlin_version_text();
            // The version is asked for after npm has finished, so the message names the new one.
            // If the tool gives no answer the result is still a success, with the general wording
            // "最新版本" in place of a number.
            r = {true, fmt::format("Ravlin 已更新到 {}", version.value_or("最新版本")), std::nullopt};
        }
    } else {
        log::info(log_target, "[更新Ravlin] 使用 Unix 更新方式 (npm)...");
        auto run = shell::run_bash(scripts::unix_ravlin_update());
        if (!run)
            r = {false, "Ravlin 更新失败", run.error()};
        else
            r = {true, fmt::format("Ravlin 已更新！{}", text::trim(*run)), std::nullopt};
    }

    if (r.success)
        log::info(log_target, "[更新Ravlin] ✓ 更新成功");
    else
        log::warn(log_target, "[更新Ravlin] ✗ 更新失败: {}", r.message);
    return r;
}

}  // namespace ravlin::installer
