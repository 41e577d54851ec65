#pragma once
// Port probe, installed state, version and the gateway's recent output.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::process {

bool check_port_in_use(std::uint16_t port);
bool check_ravlin_installed();
std::optional<std::string> get_ravlin_version();
std::vector<std::string> get_logs(std::optional<std::uint64_t> lines);

// The log files read by get_logs, in order.
std::vector<std::string> log_sources();
// The merge rule: every file's trimmed non-empty lines, sorted bytewise,
// repeats dropped, the last n kept.
std::vector<std::string> merge_log_lines(const std::vector<std::string>& tails, std::uint64_t n);

}  // namespace ravlin::process
