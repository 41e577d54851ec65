/*
 * Shapes help text for the terminal: splits it into paragraphs, fills lines, turns backtick spans
 * into bold or quoted text and lays out option lists. options_text builds on wrap, and wrap ends
 * in inline_code, so markup is resolved only once the line breaks are set. example_args stands
 * apart and derives a JSON object from parameter types.
 */
#include "main/cli_text.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace ravlin::cli {

std::vector<std::string_view> paragraphs(std::string_view text) {
    // The views point into the caller's text, which must outlive them. A separator at the very end
    // of the text adds no empty paragraph.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto end = text.find("\n\n");
        out.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 2);
    }
    return out;
}

std::string inline_code(std::string_view text, const Output& out) {
    std::string result;
    bool inside = false;
    std::string span;
    for (char c : text) {
        if (c != '`') {
            (inside ? span : result) += c;
            continue;
        }
        if (inside) result += out.coloured() ? out.paint(span, Style::bold) : "'" + span + "'";
        span.clear();
        inside = !inside;
    }
    // After an unpaired backtick the rest of the text sits in span; appending it keeps those
    // words, unstyled.
    return result + span;
}

std::string wrap(std::string_view text, std::size_t width, std::size_t indent, const Output& out) {
    std::string result;
    std::string line;
    auto flush = [&] {
        if (!result.empty()) result += '\n';
        result += std::string(indent, ' ') + line;
        line.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\n') ++j;
        if (j == i) break;
        const auto word = text.substr(i, j - i);
        // The 1 is the blank before the word. With width 80 and indent 17, a 60-column line still
        // takes a 2-column word (80) but not a 3-column one (81).
        if (!line.empty() && indent + display_width(line) + 1 + display_width(word) > width) flush();
        if (!line.empty()) line += ' ';
        line += word;
        i = j;
    }
    if (!line.empty() || result.empty()) flush();
    return inline_code(result, out);
}

std::string options_text(const std::vector<Option>& options, const Output& out) {
    std::size_t width = 0;
    for (const auto& o : options) width = std::max(width, display_width(o.flags));
    std::string text;
    for (const auto& o : options) {
        std::string help(o.help);
        if (o.complete == Complete::words) {
            help += " (";
            for (std::size_t k = 0; k < o.words.size(); ++k) help += (k ? ", " : "") + std::string(o.words[k]);
            help += ")";
        }
        // The help continues under itself when it wraps.
        const std::size_t column = 2 + width + 2;
        std::string body = wrap(help, 80, column, out);
        // The painted flags take the place of the first line's indent; later lines keep theirs.
        body.erase(0, column);
        text += fmt::format("  {}  {}\n", out.paint(pad_right(o.flags, width), Style::bold), body);
    }
    return text;
}

Json example_args(const std::vector<Param>& params) {
    Json args = Json::object();
    for (const auto& p : params) {
        if (!p.required) continue;
        const std::string_view type = p.type;
        // The array types go first, because "string[]" also starts with "string".
        if (text::starts_with(type, "string[]") || text::starts_with(type, "object[]"))
            args[p.key] = Json::array();
        else if (text::starts_with(type, "string"))
            args[p.key] = "";
        else if (text::starts_with(type, "integer"))
            args[p.key] = 0;
        else if (text::starts_with(type, "boolean"))
            args[p.key] = false;
        else
            args[p.key] = Json::object();
    }
    return args;
}

}  // namespace ravlin::cli
