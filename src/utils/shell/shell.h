#pragma once
// Finding the managed tool and Node.js, the extended search path, and the
// runners through which every child process is started.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/result.h"

namespace ravlin::shell {

// --- discovery (nothing cached, nothing fails) ---
std::string get_extended_path();
std::optional<std::string> find_ravlin_path();
std::optional<std::string> find_node_version();

// --- runners ---
// Standard output untrimmed on success; "{stdout}\n{stderr}" trimmed on failure.
Result<std::string> run_ravlin(const std::vector<std::string>& args);
Result<std::string> run_bash(const std::string& script);
Result<std::string> run_with_path(const std::string& program, const std::string& arg);
Result<std::string> run_cmd_script(const std::string& script);
Result<std::string> run_powershell_script(const std::string& script);
std::optional<std::string> get_ravlin_version_text();

// "macos", "linux" or "windows": the platform the manager was built for,
// unless a test has put another name in place.
std::string get_os_name();
void set_os_name_for_tests(std::optional<std::string> name);

// Starts `ravlin gateway --port 18789` in the background with the tool's
// environment file, the extended PATH and the gateway token; its output is
// appended to the two gateway log files. Returns the child's PID.
Result<std::uint32_t> spawn_gateway();

// --- pieces shared with the gateway launch ---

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

// The candidate lists, in the order they are tried (exposed for tests).
std::vector<std::string> ravlin_candidates();
std::vector<std::string> node_candidates();

}  // namespace ravlin::shell
