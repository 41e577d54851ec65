// Background launch of the gateway.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "commands/service/background.h"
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

// Steps shared by the background start and the unit's launcher: the tool,
// its environment and the two log files.
struct GatewayLaunch {
    std::string path;
    shell::CommandLine cmd;
    shell::Environment env;
    std::string out_path, err_path;
};

bool executable(const std::string& path) { return path.front() == '/' && ::access(path.c_str(), X_OK) == 0; }

// `tool`: the ravlin the unit names, used while it is there.
Result<GatewayLaunch> prepare_launch(const std::optional<std::string>& tool = std::nullopt) {
    std::optional<std::string> path;
    if (tool && !tool->empty() && executable(*tool)) {
        path = *tool;
    } else {
        if (tool) log::warn(log_target, "[Shell] 服务单元中的 ravlin 已不存在: {}，重新查找", *tool);
        path = shell::find_ravlin_path();
    }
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
    GatewayLaunch launch{*path, shell::tool_command_line(*path, {"gateway", "--port", "18789"}),
                         shell::Environment::current(), "", ""};

    // Later settings win: the environment file cannot replace PATH or the token.
    for (const auto& [name, value] : vars) launch.env.set(name, value);
    // The unit's tool may sit where the search path does not reach (npm's
    // ~/.local prefix): its folder first, for the node beside it too.
    launch.env.set("PATH", tool && *path == *tool ? files::parent_of(*path) + ":" + extended : extended);
    launch.env.set("RAVLIN_GATEWAY_TOKEN", settings::local_gateway_token());

    const std::string dir = config::get_config_dir() + "/logs";
    (void)files::make_dirs(dir);  // the gateway's output can hold secrets
    launch.out_path = dir + "/gateway.log";
    launch.err_path = dir + "/gateway.err.log";
    log::info(log_target, "[Shell] 日志输出到: {} / {}", launch.out_path, launch.err_path);
    return launch;
}

}  // namespace

Result<std::uint32_t> spawn_gateway() {
    log::info(log_target, "[Shell] 后台启动 ravlin gateway...");
    auto launch = prepare_launch();
    if (!launch) return fail(launch.error());
    const int out_fd = open_log(launch->out_path), err_fd = open_log(launch->err_path);

    log::info(log_target, "[Shell] 启动 gateway 进程...");
    auto pid = shell::spawn_detached(launch->cmd.program, launch->cmd.args, launch->env, {out_fd, err_fd});
    if (out_fd >= 0) ::close(out_fd);
    if (err_fd >= 0) ::close(err_fd);
    if (!pid) {
        log::warn(log_target, "[Shell] ✗ Gateway 启动失败: {}", pid.error());
        return fail(fmt::format("启动失败 (路径: {}): {}", launch->path, pid.error()));
    }
    log::info(log_target, "[Shell] ✓ Gateway 进程已启动, PID: {}", *pid);
    return static_cast<std::uint32_t>(*pid);
}

Result<std::string> gateway_tool_path(const std::optional<std::string>& found) {
    auto path = found ? found : shell::find_ravlin_path();
    if (!path) return fail(shell::kRavlinNotFound);
    if (path->front() == '/') return *path;
    // Found on the manager's own search path only: named by its full path.
    const char* own = std::getenv("PATH");
    auto full = shell::resolve_program(*path, own ? std::optional<std::string>(own) : std::nullopt);
    if (!full) return fail(fmt::format("{}: {}", shell::kRavlinNotFound, full.error()));
    return *full;
}

int run_gateway_in_place(const std::optional<std::string>& tool) {
    log::info(log_target, "[Shell] 由 systemd 启动 ravlin gateway...");
    auto launch = prepare_launch(tool);
    const char* own = std::getenv("PATH");
    const std::string searched = own ? own : "";
    if (!launch) {
        std::fprintf(stderr, "%s\n", unit_exit_text("status=127").c_str());
        log::warn(log_target, "[Shell] ✗ systemd 的搜索路径中找不到 ravlin: {}", searched);
        return kLauncherToolMissing;
    }
    const auto program = shell::resolve_program(launch->cmd.program, launch->env.get("PATH"));
    if (!program) {
        log::warn(log_target, "[Shell] ✗ Gateway 启动失败: {}", program.error());
        std::fprintf(stderr, "%s\n", unit_exit_text("status=127").c_str());
        return kLauncherToolMissing;
    }
    // The same two files as a start from the window; the unit's own stdout
    // (the journal) keeps the lines above.
    for (auto [fd, path] : {std::pair{1, launch->out_path}, std::pair{2, launch->err_path}}) {
        const int log_fd = open_log(path);
        if (log_fd < 0) continue;
        ::dup2(log_fd, fd);
        ::close(log_fd);
    }
    std::vector<std::string> argv_text{*program};
    argv_text.insert(argv_text.end(), launch->cmd.args.begin(), launch->cmd.args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = launch->env.entries();
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    const int err = errno;
    std::fprintf(stderr, "启动失败 (路径: %s): %s\n", launch->path.c_str(), text::os_error(err).c_str());
    return kLauncherToolMissing;
}

}  // namespace ravlin::service
