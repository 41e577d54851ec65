#pragma once
// The runners through which the tool, node, npm and scripts are started, and
// how each turns a finished child into a text or a message. All stand on
// run_process (process.h).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace ravlin::shell {

// A time limit for a runner; nothing means none. When it passes, the child
// and what it started are ended and the runner fails with timeout_message().
using Limit = std::optional<std::chrono::milliseconds>;
std::string timeout_message(std::chrono::milliseconds limit);

// Standard output untrimmed on success; "{stdout}\n{stderr}" trimmed on failure.
Result<std::string> run_ravlin(const std::vector<std::string>& args, Limit limit = std::nullopt);
Result<std::string> run_bash(const std::string& script, Limit limit = std::nullopt);
Result<std::string> run_with_path(const std::string& program, const std::string& arg);
Result<std::string> run_cmd_script(const std::string& script);
Result<std::string> run_powershell_script(const std::string& script);
std::optional<std::string> get_ravlin_version_text();

// The message every caller shows when the tool cannot be found.
inline constexpr const char* kRavlinNotFound = "找不到 ravlin 命令，请确保已通过 npm install -g ravlin 安装";

// How the tool at `path` is started with `args`: npm's Windows shims
// ("*.cmd") go through `cmd /c`, everything else is run directly.
struct CommandLine {
    std::string program;
    std::vector<std::string> args;
};
CommandLine tool_command_line(const std::string& path, const std::vector<std::string>& args);
bool is_cmd_shim(const std::string& path);

}  // namespace ravlin::shell
