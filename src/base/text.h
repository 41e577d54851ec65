#pragma once
// Small text helpers shared by the core.
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::text {

bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD (one per maximal invalid subpart).
std::string decode_lossy(std::string_view bytes);
// Removes leading and trailing Unicode white space (the input must be UTF-8).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// Repeatedly removes `c` from both ends.
std::string_view trim_char(std::string_view s, char c);
// Splits at LF; a CR directly before an LF goes with it; no empty last line
// after a final LF.
std::vector<std::string_view> lines(std::string_view s);
// ASCII letters A-Z lowered; every other byte kept.
std::string ascii_lower(std::string_view s);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
// One terminal-safe line: control characters (C0, DEL, C1) as \n, \r, \t,
// \0 or \u{1b}; invalid UTF-8 as U+FFFD. Everything else unchanged.
std::string escape_controls(std::string_view s);
// A system error as "<text> (os error <n>)".
std::string os_error(int err);

}  // namespace ravlin::text
