#pragma once
// The tool's documentation site. Pages link below it by path
// ("/providers/openai"); change the host here and nowhere else.
#include <string_view>

namespace ravlin::config::docs {

inline constexpr std::string_view base = "https://docs.ravlin.ai";

}  // namespace ravlin::config::docs
