/*
 * Cuts a JSON block out of mixed terminal output by looking at the edges of lines, without parsing
 * anything. Control sequences go first, because a colour code before a bracket would hide it from
 * the line tests. One pass then finds the first opening and the last closing line, and everything
 * between them is kept, stray log lines included. Callers must therefore still parse the result
 * and expect that to fail.
 */
#include "commands/diagnostics/extract_json.h"

#include <vector>

#include "base/text.h"

namespace ravlin::diagnostics {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ESC [ … letter goes whole; ESC + anything else drops only the ESC; an
// unfinished sequence runs to the end.
std::string strip_control_sequences(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\x1b') {
            out += s[i];
            continue;
        }
        if (i + 1 < s.size() && s[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < s.size() && !ascii_letter(s[j])) ++j;
            i = j;  // the letter (or the end) goes with it
        }
    }
    return out;
}

bool opens_json(std::string_view t) {
    if (text::starts_with(t, "{")) return true;
    // The character after the bracket keeps log tags out: "[info] ready" is no opening, while "[1,
    // 2]" and "[{" are.
    return t.size() >= 2 && t[0] == '[' && (t[1] == '"' || t[1] == '[' || t[1] == '{' || ascii_digit(t[1]));
}

bool closes_json(std::string_view t) { return text::ends_with(t, "}") || t == "]" || t == "}," || t == "],"; }

}  // namespace

std::optional<std::string> extract_json(std::string_view output) {
    const std::string clean = strip_control_sequences(output);
    const std::vector<std::string_view> lines = text::lines(clean);
    std::optional<std::size_t> start, end;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto t = text::trim(lines[i]);
        if (!start && opens_json(t)) start = i;
        // Overwritten at each match, so the last closing line wins and inner closers do not cut
        // the block short.
        if (closes_json(t)) end = i;
    }
    if (!start || !end || *end < *start) return std::nullopt;
    std::string out;
    for (std::size_t i = *start; i <= *end; ++i) {
        if (i != *start) out += '\n';
        out += lines[i];
    }
    return out;
}

}  // namespace ravlin::diagnostics
