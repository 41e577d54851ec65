#pragma once
// Help text shaping shared by the help and the generated documents.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "main/cli.h"

namespace ravlin::cli {

// Paragraphs are separated by a blank line.
std::vector<std::string_view> paragraphs(std::string_view text);
// `code` spans: bold with colours on, else in single quotes.
std::string inline_code(std::string_view text, const Output& out);
// Fills lines up to `width` columns, each indented by `indent` blanks; then inline_code.
std::string wrap(std::string_view text, std::size_t width, std::size_t indent, const Output& out);
// "  -n, --lines N  how many lines", aligned, one option a line.
std::string options_text(const std::vector<Option>& options, const Output& out);
// The required arguments with an empty value of their type, for an example call.
Json example_args(const std::vector<Param>& params);

}  // namespace ravlin::cli
