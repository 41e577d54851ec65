#pragma once
// The tool's shell-style environment file (~/.ravlin/env): one
// `export NAME="VALUE"` line per variable. Writes are atomic and serialised
// under the file's lock.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlin::config {

std::optional<std::string> read_env_value(const std::string& path, std::string_view name);
Status write_env_value(const std::string& path, std::string_view name, std::string_view value);
Status remove_env_value(const std::string& path, std::string_view name);
// Several variables in one pass over the file, each found as read_env_value
// finds it; names without a value are absent from the map.
std::map<std::string, std::string> read_env_values(const std::string& path, const std::vector<std::string>& names);
// Sets (as write_env_value) or removes (as remove_env_value) several
// variables in one locked, atomic rewrite: all of them or none. Every value
// is checked before anything is written.
Status write_env_values(const std::string& path, const std::vector<std::pair<std::string, std::string>>& vars);
Status remove_env_values(const std::string& path, const std::vector<std::string>& names);

// Every variable of the tool's env file (a later line for a name wins).
std::map<std::string, std::string> load_env_file();

// The line write_env_value would write, or the reason the value is refused.
Result<std::string> env_line(std::string_view name, std::string_view value);

}  // namespace ravlin::config
