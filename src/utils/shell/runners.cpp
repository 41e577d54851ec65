/*
 * Starts the ravlin tool, bash, Windows scripts and single programs through run_process, and
 * reduces each finished child to its text or one failure message. Failures are told apart in a
 * fixed order: the child did not start, its limit passed where the runner takes one, or it ended
 * without exit code 0. Tool, bash and run_with_path children get the widened PATH of
 * get_extended_path, while the Windows scripts inherit this process's environment unchanged.
 */
#include "utils/shell/runners.h"

#include <fmt/format.h>

#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "utils/shell/discovery.h"
#include "utils/shell/process.h"

namespace ravlin::shell {
namespace {

constexpr auto log_target = log::target::shell;

std::string trimmed(const std::string& raw) { return std::string(text::trim(text::decode_lossy(raw))); }

Environment env_with_extended_path() { return Environment::current().set("PATH", get_extended_path()); }

}  // namespace

bool is_cmd_shim(const std::string& path) { return path.size() > 3 && text::ends_with(path, ".cmd"); }

CommandLine tool_command_line(const std::string& path, const std::vector<std::string>& args) {
    if (!is_cmd_shim(path)) return {path, args};
    // The shim's path becomes an argument of cmd: "x.cmd" with {"--version"} runs cmd with "/c",
    // "x.cmd", "--version".
    CommandLine c{"cmd", {"/c", path}};
    c.args.insert(c.args.end(), args.begin(), args.end());
    return c;
}

std::string timeout_message(std::chrono::milliseconds limit) {
    // Rounds up to whole seconds, so a short limit is not shown as 0: 1 ms gives (1 + 999) / 1000
    // = 1, 1500 ms gives 2, and 2000 ms stays 2.
    return fmt::format("命令超过 {} 秒仍未结束，已终止", (limit.count() + 999) / 1000);
}

// The limit is handed to the final run_process alone; the time find_ravlin_path takes is not
// counted against it.
Result<std::string> run_ravlin(const std::vector<std::string>& args, Limit limit) {
    log::debug(log_target, "[Shell] 执行 ravlin 命令: {}", args);
    auto path = find_ravlin_path();
    if (!path) {
        log::warn(log_target, "[Shell] 找不到 ravlin 命令");
        return fail(kRavlinNotFound);
    }
    log::debug(log_target, "[Shell] ravlin 路径: {}", *path);
    const std::string extended = get_extended_path();
    log::debug(log_target, "[Shell] 扩展 PATH: {}", extended);

    const auto cmd = tool_command_line(*path, args);
    Environment env = Environment::current();
    env.set("RAVLIN_GATEWAY_TOKEN", settings::local_gateway_token()).set("PATH", extended);
    auto run = run_process(cmd.program, cmd.args, {.env = std::move(env), .timeout = limit});
    if (!run) {
        log::warn(log_target, "[Shell] 执行 ravlin 失败: {}", run.error());
        return fail(fmt::format("执行 ravlin 失败: {}", run.error()));
    }
    // Must come before the success() test: a killed child has no exit code and would otherwise be
    // reported through its partial output. `limit` holds a value here, since timed_out is set only
    // when a limit passed.
    if (run->timed_out) {
        log::warn(log_target, "[Shell] ravlin 命令超时，已终止: {}", args);
        return fail(timeout_message(*limit));
    }
    log::debug(log_target, "[Shell] 命令退出码: {}", exit_code_text(run->exit_code));
    const std::string out = text::decode_lossy(run->out);
    if (!run->success()) {
        const std::string err = text::decode_lossy(run->err);
        log::debug(log_target, "[Shell] 命令执行失败, stderr: {}", err);
        return fail(std::string(text::trim(out + "\n" + err)));
    }
    log::debug(log_target, "[Shell] 命令执行成功, stdout 长度: {}", out.size());
    return out;
}

Result<std::string> run_bash(const std::string& script, Limit limit) {
    auto run = run_process("bash", {"-c", script}, {.env = env_with_extended_path(), .timeout = limit});
    if (!run) return fail(run.error());
    if (run->timed_out) return fail(timeout_message(*limit));
    if (!run->success()) {
        std::string err = trimmed(run->err);
        // A script that fails silently still needs a message: `exit 3` gives "Some(3)", a death by
        // signal gives "None".
        if (!err.empty()) return fail(std::move(err));
        return fail(fmt::format("Command failed with exit code: {}", exit_code_text(run->exit_code)));
    }
    return trimmed(run->out);
}

Result<std::string> run_with_path(const std::string& program, const std::string& arg) {
    auto run = run_process(program, {arg}, {.env = env_with_extended_path(), .timeout = std::nullopt});
    if (!run) return fail(run.error());
    if (!run->success()) return fail(trimmed(run->err));
    return trimmed(run->out);
}

namespace {
// Called with default RunOptions, so there is no time limit. On failure stderr is preferred, then
// stdout, and the exit code is named only when both are blank after trimming.
Result<std::string> run_windows_script(const std::string& program, std::vector<std::string> args) {
    auto run = run_process(program, args);
    if (!run) return fail(run.error());
    if (!run->success()) {
        if (std::string err = trimmed(run->err); !err.empty()) return fail(std::move(err));
        if (std::string out = trimmed(run->out); !out.empty()) return fail(std::move(out));
        return fail(fmt::format("Command failed with exit code: {}", exit_code_text(run->exit_code)));
    }
    return trimmed(run->out);
}
}  // namespace

Result<std::string> run_cmd_script(const std::string& script) { return run_windows_script("cmd", {"/c", script}); }

Result<std::string> run_powershell_script(const std::string& script) {
    return run_windows_script("powershell",
                              {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
}

std::optional<std::string> get_ravlin_version_text() {
    auto out = run_ravlin({"--version"});
    // A missing tool and a failing one look the same to the caller; the error text is dropped.
    if (!out) return std::nullopt;
    return std::string(text::trim(*out));
}

}  // namespace ravlin::shell
