#pragma once
// A fast strict JSON reader for the tool's document. It builds the same tree
// nlohmann's parser builds (non-negative integers unsigned, negative ones
// signed, others double; the last of duplicated keys wins) and gives up on
// anything unusual, in which case the caller uses nlohmann's parser, which
// also words the error message.
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ravlin {

// Deeper input is refused by every reader of outside JSON (arguments, request
// bodies, the document, settings): copying, writing and freeing a tree are
// recursive, and ~50 000 levels overflow the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Whether `text` opens more than `max_depth` arrays and objects at once
// (brackets inside strings do not count). Linear, builds nothing.
bool nested_deeper_than(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Strict JSON into a Json or a Document, refusing deep input before building
// anything. The failure is the parser's message (with line and column, never
// the text it read: that may be a secret) or "JSON nested deeper than 512 levels".
template <class J>
Result<J> read_json(std::string_view text);

std::optional<Document> read_json_fast(std::string_view text);

}  // namespace ravlin
