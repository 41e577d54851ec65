// Recognising catalogue texts: each template is split once into fixed text
// and parameters, and a text is matched against every template.
#include "base/messages.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "base/text.h"

namespace ravlin::messages {
namespace {

struct Segment {
    bool param = false;
    std::string_view text;  // the fixed text, or the parameter's name
};

struct Compiled {
    std::string_view code;
    std::vector<Segment> segments;
    std::size_t fixed = 0;  // bytes of fixed text
};

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

std::vector<Segment> split(std::string_view zh) {
    std::vector<Segment> out;
    std::size_t literal = 0;
    for (std::size_t i = 0; i < zh.size(); ++i) {
        if (zh[i] != '{') continue;
        std::size_t end = i + 1;
        while (end < zh.size() && is_name_char(zh[end])) ++end;
        if (end == i + 1 || end == zh.size() || zh[end] != '}') continue;
        if (i > literal) out.push_back({false, zh.substr(literal, i - literal)});
        out.push_back({true, zh.substr(i + 1, end - i - 1)});
        literal = end + 1;
        i = end;
    }
    if (literal < zh.size()) out.push_back({false, zh.substr(literal)});
    return out;
}

const std::vector<Compiled>& compiled() {
    static const std::vector<Compiled> all = [] {
        std::vector<Compiled> v;
        for (const auto& t : catalogue()) {
            Compiled c{t.code, split(t.zh), 0};
            for (const auto& s : c.segments)
                if (!s.param) c.fixed += s.text.size();
            v.push_back(std::move(c));
        }
        return v;
    }();
    return all;
}

using Params = std::vector<std::pair<std::string_view, std::string_view>>;

// Parameters take the shortest text that lets the rest match.
bool match(const std::vector<Segment>& segs, std::size_t i, std::string_view text, std::size_t pos, Params& params) {
    if (i == segs.size()) return pos == text.size();
    const Segment& s = segs[i];
    if (!s.param) {
        if (text.substr(pos, s.text.size()) != s.text) return false;
        return match(segs, i + 1, text, pos + s.text.size(), params);
    }
    for (const auto& [name, value] : params)
        if (name == s.text)
            return text.substr(pos, value.size()) == value && match(segs, i + 1, text, pos + value.size(), params);
    if (i + 1 == segs.size()) {
        params.emplace_back(s.text, text.substr(pos));
        return true;
    }
    const std::string_view next = segs[i + 1].text;
    for (auto at = text.find(next, pos); at != std::string_view::npos; at = text.find(next, at + 1)) {
        params.emplace_back(s.text, text.substr(pos, at - pos));
        if (match(segs, i + 1, text, at, params)) return true;
        params.pop_back();
    }
    return false;
}

bool has_non_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

// Longer texts are outputs of other programs, not messages of ours.
constexpr std::size_t kMaxText = 16 * 1024;
// Parameters that are catalogue texts themselves, to this depth.
constexpr int kMaxNesting = 4;

void collect(const std::string& text, Json& out, int depth) {
    if (depth > kMaxNesting || out.contains(text)) return;
    auto found = describe(text);
    if (!found) return;
    for (const auto& [name, value] : (*found)["params"].items()) collect(value.get<std::string>(), out, depth + 1);
    out[text] = std::move(*found);
}

void walk(const Json& value, Json& out) {
    if (value.is_string()) {
        collect(value.get_ref<const std::string&>(), out, 0);
    } else if (value.is_array() || value.is_object()) {
        for (const auto& v : value) walk(v, out);
    }
}

}  // namespace

std::optional<Json> describe(std::string_view text) {
    // Every template holds Chinese text.
    if (text.size() > kMaxText || !has_non_ascii(text) || !text::is_valid_utf8(text)) return std::nullopt;
    const Compiled* best = nullptr;
    Params best_params;
    Params params;
    for (const auto& c : compiled()) {
        if (best && c.fixed <= best->fixed) continue;
        params.clear();
        if (match(c.segments, 0, text, 0, params)) {
            best = &c;
            best_params = params;
        }
    }
    if (!best) return std::nullopt;
    Json named = Json::object();
    for (const auto& [name, value] : best_params) named[std::string(name)] = std::string(value);
    return Json{{"code", best->code}, {"params", std::move(named)}};
}

Json describe_all(const Json& value) {
    Json out = Json::object();
    walk(value, out);
    return out;
}

}  // namespace ravlin::messages
