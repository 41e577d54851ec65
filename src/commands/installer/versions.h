#pragma once
// Version rules of the environment check and the update check.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::installer {

inline constexpr std::uint32_t minimum_node_major = 22;

// A decimal number that fits 32 bits, with an optional leading '+'.
std::optional<std::uint32_t> parse_u32(std::string_view s);

// Major version of a `node --version` text: leading 'v's dropped, the part
// before the first '.', 0 when that does not parse.
std::uint32_t node_major(std::string_view version);
bool node_version_ok(const std::optional<std::string>& version);

// The numeric pieces of a version text, in order; pieces that are not plain
// numbers ("5-beta") are dropped.
std::vector<std::uint32_t> version_numbers(std::string_view version);
// Whether `latest` is newer than `current` in the first three positions.
bool update_available(std::string_view current, std::string_view latest);

// `Some("text")` / `None`, as the log lines show an optional text.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace ravlin::installer
