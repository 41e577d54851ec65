// Recognising catalogue texts: each template is split once into fixed text
// and parameters, and a text is matched against every template.
#include "base/messages.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"

namespace ravlin::messages {
namespace {

// Both kinds of text are views into the catalogue's templates, which must therefore outlive the
// static index.
struct Segment {
    bool param = false;
    std::string_view text;  // the fixed text, or the parameter's name
};

struct Compiled {
    std::string_view code;
    std::vector<Segment> segments;
    std::size_t fixed = 0;  // bytes of fixed text
    std::size_t order = 0;  // in the catalogue: the earlier wins a tie
};

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Cuts a template at each well-formed "{name}". "无效: {name}（x）" becomes fixed "无效: ", parameter
// "name", fixed "（x）". Empty fixed pieces are not stored, so a template may begin or end with a
// parameter.
std::vector<Segment> split(std::string_view zh) {
    std::vector<Segment> out;
    std::size_t literal = 0;
    for (std::size_t i = 0; i < zh.size(); ++i) {
        if (zh[i] != '{') continue;
        std::size_t end = i + 1;
        while (end < zh.size() && is_name_char(zh[end])) ++end;
        // "{}", "{Name}" and an unclosed "{" are not parameters: they stay part of the fixed text,
        // and the scan goes on at the next character.
        if (end == i + 1 || end == zh.size() || zh[end] != '}') continue;
        if (i > literal) out.push_back({false, zh.substr(literal, i - literal)});
        out.push_back({true, zh.substr(i + 1, end - i - 1)});
        literal = end + 1;
        i = end;
    }
    if (literal < zh.size()) out.push_back({false, zh.substr(literal)});
    return out;
}

// Templates that begin with fixed text, by its first character; the rest
// (beginning with a parameter) are tried for every text.
struct Index {
    std::vector<Compiled> all;
    std::unordered_map<std::string_view, std::vector<const Compiled*>> by_first;
    std::vector<const Compiled*> open_start;
};

// UTF-8 length from the lead byte: "环" starts with 0xE7, so 3. It means nothing for a continuation
// byte; describe checks the text's encoding before relying on it.
std::size_t char_length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }
std::string_view first_char(std::string_view s) {
    return s.empty() ? s : s.substr(0, std::min(s.size(), char_length(static_cast<unsigned char>(s[0]))));
}

const Index& index() {
    static const Index built = [] {
        Index ix;
        for (const auto& t : catalogue()) {
            Compiled c{t.code, split(t.zh), 0, ix.all.size()};
            for (const auto& s : c.segments)
                if (!s.param) c.fixed += s.text.size();
            ix.all.push_back(std::move(c));
        }
        // Pointers are taken only once `all` is complete, since a later push_back could move its
        // elements. Returning the Index keeps them valid, because moving a vector hands over its
        // storage.
        for (const auto& c : ix.all) {
            if (c.segments.empty() || c.segments.front().param)
                ix.open_start.push_back(&c);
            else
                ix.by_first[first_char(c.segments.front().text)].push_back(&c);
        }
        return ix;
    }();
    return built;
}

using Params = std::vector<std::pair<std::string_view, std::string_view>>;

// Parameters take the shortest text that lets the rest match.
bool match(const std::vector<Segment>& segs, std::size_t i, std::string_view text, std::size_t pos, Params& params) {
    // The whole text must be used up; leftover text sends the callers back to try a longer
    // parameter.
    if (i == segs.size()) return pos == text.size();
    const Segment& s = segs[i];
    if (!s.param) {
        if (text.substr(pos, s.text.size()) != s.text) return false;
        return match(segs, i + 1, text, pos + s.text.size(), params);
    }
    // A name already bound in this attempt must occur again with the same value; no new value is
    // searched for.
    for (const auto& [name, value] : params)
        if (name == s.text)
            return text.substr(pos, value.size()) == value && match(segs, i + 1, text, pos + value.size(), params);
    // A parameter at the end takes all that remains, even nothing.
    if (i + 1 == segs.size()) {
        params.emplace_back(s.text, text.substr(pos));
        return true;
    }
    // Relies on the catalogue rule that two parameters never touch: the segment after a parameter
    // is fixed text to search for.
    const std::string_view next = segs[i + 1].text;
    // Tries each place where the next fixed text occurs. For "{a}！" and "x！y！" the first try gives
    // a = "x" but leaves "y！" over, so the second gives a = "x！y". The search starts at `pos`, so
    // a parameter may be empty.
    for (auto at = text.find(next, pos); at != std::string_view::npos; at = text.find(next, at + 1)) {
        params.emplace_back(s.text, text.substr(pos, at - pos));
        if (match(segs, i + 1, text, at, params)) return true;
        // Undoes this attempt's binding, so a failed match leaves `params` as it found it.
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

// Adds `text` and, through its parameters, the catalogue texts nested in it. Texts already in
// `out` are skipped, so repeated ones are described once. The value starts at depth 0, so five
// levels are looked at in all.
void collect(const std::string& text, Json& out, int depth) {
    if (depth > kMaxNesting || out.contains(text)) return;
    auto found = describe(text);
    if (!found) return;
    // Must come before the move below, which empties `found`.
    for (const auto& [name, value] : (*found)["params"].items()) collect(value.get<std::string>(), out, depth + 1);
    out[text] = std::move(*found);
}

// Visits array elements and object values, but not object keys.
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
    const Index& ix = index();
    const Compiled* best = nullptr;
    Params best_params;
    Params params;
    const auto consider = [&](const Compiled& c) {
        // A template that could not beat the current best is skipped unmatched: fewer fixed bytes
        // lose, and equal ones lose if later in the catalogue. The result thus does not depend on
        // the order of trying.
        if (best && (c.fixed < best->fixed || (c.fixed == best->fixed && c.order > best->order))) return;
        // Most texts fail here, before any search.
        const Segment& last = c.segments.back();
        if (!last.param && !text::ends_with(text, last.text)) return;
        params.clear();
        if (match(c.segments, 0, text, 0, params)) {
            best = &c;
            // Copied only on success, as `params` is cleared and refilled for each candidate.
            best_params = params;
        }
    };
    // A template starting with fixed text can only fit a text with the same first character, so
    // the other buckets are skipped.
    if (auto it = ix.by_first.find(first_char(text)); it != ix.by_first.end())
        for (const Compiled* c : it->second) consider(*c);
    // Tried even after a hit above, since one of these may hold more fixed text.
    for (const Compiled* c : ix.open_start) consider(*c);
    if (!best) return std::nullopt;
    Json named = Json::object();
    // Copies the views into strings, so the result does not depend on the caller's `text`.
    for (const auto& [name, value] : best_params) named[std::string(name)] = std::string(value);
    return Json{{"code", best->code}, {"params", std::move(named)}};
}

Json describe_all(const Json& value) {
    Json out = Json::object();
    walk(value, out);
    return out;
}

}  // namespace ravlin::messages
