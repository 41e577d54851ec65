#pragma once
// The tool's shell-style environment file (~/.ravlin/env): one
// `export NAME="VALUE"` line per variable. Writes are atomic and serialised
// under the file's lock.
//
// The manager reads and writes the line a shell sourcing the file ends up
// using: the last `export NAME=` line, indented or not. A write changes that
// line alone (its indentation and line end kept) or appends one; every other
// byte of the file stays, CRLF line ends included. A written line always ends
// with a line break (CRLF in a CRLF file), so a line added later with
// `echo >>` never joins it.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlin::config {

// execve refuses an environment string ("NAME=VALUE" and its NUL) longer
// than this (MAX_ARG_STRLEN): the gateway could not start with it. All the
// file's variables together must fit the environment execve takes as well:
// a write that would pass that is refused.
inline constexpr std::size_t kMaxEnvEntry = 128 * 1024;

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
// Removes `remove`, then sets `set`, in one locked, atomic rewrite, all
// values checked first; nothing is written (or made) when the text stays the same.
Status update_env_values(const std::string& path, const std::vector<std::pair<std::string, std::string>>& set,
                         const std::vector<std::string>& remove);

// Every variable of the tool's env file (a later line for a name wins).
std::map<std::string, std::string> load_env_file();

// The line write_env_value would write, or the reason the value is refused.
Result<std::string> env_line(std::string_view name, std::string_view value);

// The same rules on the file's text.
std::optional<std::string> env_value_in(std::string_view text, std::string_view name);
// `text` with `line` (from env_line) as the variable's line.
std::string with_env_line(std::string_view text, std::string_view name, std::string_view line);
std::string without_env(std::string_view text, std::string_view name);
std::map<std::string, std::string> env_pairs(std::string_view text);

}  // namespace ravlin::config
