/*
 * Reads version texts leniently and compares them as numbers, with parse_u32 as the shared base.
 * Text that does not parse is not reported as an error: node_major turns it into 0, which fails
 * the minimum, and version_numbers leaves the piece out. update_available then counts missing
 * positions as 0. The functions share no state and can be called in any order.
 */
#include "commands/installer/versions.h"

#include <fmt/format.h>

#include "base/text.h"

namespace ravlin::installer {

std::optional<std::uint32_t> parse_u32(std::string_view s) {
    // One sign only: "+22" gives 22, while "+" and "++22" give nothing.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so `n` fits 32 bits before the next multiplication and the
        // 64-bit sum cannot overflow, however long the text. 4294967295 passes, 4294967296 does
        // not.
        if (n > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(n);
}

namespace {
std::string_view strip_leading_v(std::string_view s) {
    while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
    return s;
}
}  // namespace

std::uint32_t node_major(std::string_view version) {
    const std::string_view rest = strip_leading_v(version);
    // "v22.3.1" becomes "22.3.1", then "22". Without a dot the whole rest is parsed.
    return parse_u32(rest.substr(0, rest.find('.'))).value_or(0);
}

bool node_version_ok(const std::optional<std::string>& version) {
    return version && node_major(*version) >= minimum_node_major;
}

std::vector<std::uint32_t> version_numbers(std::string_view version) {
    std::string_view rest = strip_leading_v(text::trim(version));
    std::vector<std::uint32_t> out;
    while (true) {
        const auto dot = rest.find('.');
        if (auto n = parse_u32(rest.substr(0, dot))) out.push_back(*n);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return out;
}

bool update_available(std::string_view current, std::string_view latest) {
    const auto a = version_numbers(current);
    const auto b = version_numbers(latest);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t x = i < a.size() ? a[i] : 0;
        const std::uint32_t y = i < b.size() ? b[i] : 0;
        // The first difference decides, by number: 1.9.0 to 1.10.0 is an update, 1.2 and 1.2.0 are
        // equal.
        if (x != y) return y > x;
    }
    return false;
}

std::string debug_optional(const std::optional<std::string>& value) {
    if (!value) return "None";
    std::string out = "Some(\"";
    // Unsigned, so UTF-8 bytes from 0x80 up do not turn negative and get escaped as control
    // characters.
    for (unsigned char c : *value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += "\")";
    return out;
}

}  // namespace ravlin::installer
