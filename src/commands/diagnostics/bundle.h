#pragma once
// The diagnostics bundle for a bug report: one .tar.gz with the doctor's
// results, system information and versions, the gateway's service state and
// the tool's processes, the last kLogLines lines of each log, the history
// list and ravlin.json, env and the manager's settings, every secret value
// masked (config/secrets.h): by name and shape in the files, and the values
// found there wherever else they appear (logs, command lines, tool output).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::diagnostics {

inline constexpr std::uint64_t kLogLines = 2000;

struct ToolProcess {
    std::uint32_t pid = 0;
    std::string command_line;  // masked
};
RAVLIN_JSON_RECORD(ToolProcess, pid, command_line)

// This user's running processes of the tool (`ravlin …`, or node running the
// tool's script), their command lines masked with `known` secret values.
std::vector<ToolProcess> tool_processes(const std::vector<std::string>& known);

// Writes the bundle to `path`, or to a new file in the user's download
// folder (else home), mode 0600; answers the path.
Result<std::string> create_diagnostics_bundle(const std::optional<std::string>& path);

}  // namespace ravlin::diagnostics
