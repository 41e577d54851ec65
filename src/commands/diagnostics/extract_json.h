#pragma once
// Finds the JSON block in a tool's text output (log lines, colours and all),
// for the channel test and the security scan.
#include <optional>
#include <string>
#include <string_view>

namespace ravlin::diagnostics {

// Terminal control sequences removed, then the lines from the first that
// opens a JSON value ("{", or "[" followed by '"', '[', '{' or a digit) to
// the last that closes one ("…}", "]", "},", "],"), joined with LF. Nothing
// when either is missing or the end comes before the start.
std::optional<std::string> extract_json(std::string_view output);

}  // namespace ravlin::diagnostics
