// Background launch of the gateway.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "commands/service/service.h"
#include "utils/shell/discovery.h"
#include "utils/shell/process.h"
#include "utils/shell/runners.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::shell;

// Appending, created 0600 when missing; -1 when it cannot be opened (the
// stream is then shared with the manager).
int open_log(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); }

}  // namespace

Result<std::uint32_t> spawn_gateway() {
    log::info(log_target, "[Shell] 后台启动 ravlin gateway...");
    auto path = shell::find_ravlin_path();
    if (!path) {
        log::warn(log_target, "[Shell] 找不到 ravlin 命令");
        return fail(shell::kRavlinNotFound);
    }
    log::info(log_target, "[Shell] ravlin 路径: {}", *path);

    log::info(log_target, "[Shell] 加载用户环境变量...");
    const auto vars = config::load_env_file();
    log::info(log_target, "[Shell] 已加载 {} 个环境变量", vars.size());
    for (const auto& [name, value] : vars) log::debug(log_target, "[Shell] - 环境变量: {}", name);

    const std::string extended = shell::get_extended_path();
    log::info(log_target, "[Shell] 扩展 PATH: {}", extended);

    if (shell::is_cmd_shim(*path))
        log::info(log_target, "[Shell] Windows 模式: 使用 cmd /c 执行");
    else
        log::info(log_target, "[Shell] Unix 模式: 直接执行");
    const auto cmd = shell::tool_command_line(*path, {"gateway", "--port", "18789"});

    // Later settings win: the environment file cannot replace PATH or the token.
    shell::Environment env = shell::Environment::current();
    for (const auto& [name, value] : vars) env.set(name, value);
    env.set("PATH", extended);
    env.set("RAVLIN_GATEWAY_TOKEN", settings::local_gateway_token());

    const std::string dir = config::get_config_dir() + "/logs";
    (void)files::make_dirs(dir);  // the gateway's output can hold secrets
    const std::string out_path = dir + "/gateway.log", err_path = dir + "/gateway.err.log";
    log::info(log_target, "[Shell] 日志输出到: {} / {}", out_path, err_path);
    const int out_fd = open_log(out_path), err_fd = open_log(err_path);

    log::info(log_target, "[Shell] 启动 gateway 进程...");
    auto pid = shell::spawn_detached(cmd.program, cmd.args, env, {out_fd, err_fd});
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    if (!pid) {
        log::warn(log_target, "[Shell] ✗ Gateway 启动失败: {}", pid.error());
        return fail(fmt::format("启动失败 (路径: {}): {}", *path, pid.error()));
    }
    log::info(log_target, "[Shell] ✓ Gateway 进程已启动, PID: {}", *pid);
    return static_cast<std::uint32_t>(*pid);
}

}  // namespace ravlin::service
