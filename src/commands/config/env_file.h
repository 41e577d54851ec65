#pragma once
// The tool's shell-style environment file (~/.ravlin/env): one
// `export NAME="VALUE"` line per variable. Writes are atomic and serialised
// under the file's lock.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlin::config {

std::optional<std::string> read_env_value(const std::string& path, std::string_view name);
Status write_env_value(const std::string& path, std::string_view name, std::string_view value);
Status remove_env_value(const std::string& path, std::string_view name);
// Every variable of the tool's env file (a later line for a name wins).
std::map<std::string, std::string> load_env_file();

// The line write_env_value would write, or the reason the value is refused.
Result<std::string> env_line(std::string_view name, std::string_view value);

}  // namespace ravlin::config
