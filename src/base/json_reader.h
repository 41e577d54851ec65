#pragma once
// A fast strict JSON reader for the tool's document. It builds the same tree
// nlohmann's parser builds (non-negative integers unsigned, negative ones
// signed, others double; the last of duplicated keys wins) and gives up on
// anything unusual, in which case the caller uses nlohmann's parser, which
// also words the error message.
#include <optional>
#include <string_view>

#include "base/json.h"

namespace ravlin {

std::optional<Document> read_json_fast(std::string_view text);

}  // namespace ravlin
