#pragma once
// Finding the managed tool and Node.js, the extended search path, and the
// runners through which every child process is started.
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

}  // namespace ravlin::shell
