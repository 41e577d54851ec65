/*
 * Turns JSON text into nlohmann values by two routes. A scan first refuses text nested too deeply;
 * then, for Document, a hand-written recursive reader tries the text, and whatever it declines
 * goes to nlohmann's parser. Json goes to that parser directly. A refusal by the fast reader
 * therefore carries no message and is not final: error texts come from nlohmann, and pass through
 * a filter that drops the input they quote before they reach the caller.
 */
#include "base/json_reader.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

namespace ravlin {
namespace {

// Recursive descent over a borrowed buffer, so the text must outlive the reader. A method
// returning false ends the whole read: the position and the half-built value then mean nothing and
// are dropped.
class Reader {
public:
    explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}

    // The text must be exactly one value with optional white space around it: in "1 2" the value
    // ends after the 1, p_ stops short of end_, and the read fails.
    bool document(Document& out) {
        ws();
        if (!value(out, 0)) return false;
        ws();
        return p_ == end_;
    }

private:
    void ws() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(const char* word, std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    bool value(Document& out, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so a scalar inside kMaxJsonDepth
        // nested arrays is declined here and left to nlohmann, while an empty innermost array
        // still passes.
        if (p_ >= end_ || depth >= static_cast<int>(kMaxJsonDepth)) return false;
        switch (*p_) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            // Setting the value before the word is checked does no harm, as a failed match
            // discards the document.
            case 't': out = true; return literal("true", 4);
            case 'f': out = false; return literal("false", 5);
            case 'n': out = nullptr; return literal("null", 4);
            default: return number(out);
        }
    }

    bool object(Document& out, int depth) {
        ++p_;
        out = Document::object();
        // Points into the storage out owns, so members go straight into the map; it stays valid
        // because nested values are built in v, not in out.
        auto& obj = *out.get_ptr<Document::object_t*>();
        ws();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            // After a comma a key must follow, so {"a":1,} fails at the closing brace.
            ws();
            std::string key;
            if (p_ >= end_ || *p_ != '"' || !string(key)) return false;
            ws();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            ws();
            Document v;
            if (!value(v, depth + 1)) return false;
            // For a repeated key the last value wins: {"a":1,"a":2} gives 2.
            obj.insert_or_assign(std::move(key), std::move(v));
            ws();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    bool array(Document& out, int depth) {
        ++p_;
        out = Document::array();
        auto& arr = *out.get_ptr<Document::array_t*>();
        ws();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            ws();
            // The element is read in place rather than moved in. The reference from back() holds
            // during the call, since nested reads grow their own arrays and not this one. In [1,]
            // the added null meets the bracket, value() fails and the document is dropped.
            arr.emplace_back();
            if (!value(arr.back(), depth + 1)) return false;
            ws();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            return false;
        }
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hex digits, and moves p_ only when they are all good.
    bool u16(unsigned& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) return false;
            out = out * 16 + static_cast<unsigned>(h);
        }
        p_ += 4;
        return true;
    }

    // Encodes one code point in one to four bytes: U+00E9 gives C3 A9. Surrogates have been
    // combined or refused by the caller.
    static void utf8(std::string& s, unsigned cp) {
        if (cp < 0x80)
            s += static_cast<char>(cp);
        else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // The input is valid UTF-8 already (checked before reading).
    bool string(std::string& out) {
        ++p_;
        for (;;) {
            // Copies plain stretches in one append and stops at a quote, a backslash or a raw
            // control character. The unsigned cast matters where char is signed: UTF-8 bytes from
            // 0x80 up would otherwise look negative and stop the run.
            const char* run = p_;
            while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
            out.append(run, p_);
            if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            ++p_;  // backslash
            if (p_ >= end_) return false;
            const char e = *p_++;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned cp;
                    if (!u16(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        unsigned lo;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!u16(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return false;
                    }
                    utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    bool number(Document& out) {
        const char* start = p_;
        bool negative = false, is_float = false;
        if (p_ < end_ && *p_ == '-') {
            negative = true;
            ++p_;
        }
        if (p_ >= end_) return false;
        // A leading zero stands alone: for 01 the number ends after the 0, and the caller then
        // fails on the 1.
        if (*p_ == '0')
            ++p_;
        else if (*p_ >= '1' && *p_ <= '9')
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        else
            return false;
        if (p_ < end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        // Negative integers become signed and the others unsigned, the same split nlohmann makes.
        // One that does not fit 64 bits falls through to double: 18446744073709551616, one past
        // the unsigned maximum, is stored as a floating-point number.
        if (!is_float) {
            if (negative) {
                std::int64_t v;
                auto [ptr, ec] = std::from_chars(start, p_, v);
                if (ec == std::errc() && ptr == p_) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                auto [ptr, ec] = std::from_chars(start, p_, v);
                if (ec == std::errc() && ptr == p_) {
                    out = v;
                    return true;
                }
            }
        }
        double d;
        auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ec != std::errc() || ptr != p_) return false;  // out of range: leave it to nlohmann
        out = d;
        return true;
    }

    const char* p_;
    const char* end_;
};

}  // namespace

// Nothing returned means "not read here", not "invalid": a leading byte order mark, for instance,
// is declined here but skipped by nlohmann.
std::optional<Document> read_json_fast(std::string_view text) {
    Document doc;
    if (!Reader(text).document(doc)) return std::nullopt;
    return doc;
}

// Counts open brackets in a flat loop, so hostile depth costs no stack. It does not check that
// brackets match: "[[1]]" with a limit of 1 returns true at the second bracket.
bool nested_deeper_than(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped byte, so \" does not end the string and brackets inside strings
            // stay uncounted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // Stray closers at depth 0 are ignored above, as the unsigned counter would wrap.
            --depth;
        }
    }
    return false;
}

namespace {

// The parser's message without the text it quotes: after a hand-edit mistake
// (a stray character, a line break pasted into a token, a missing quote) that
// excerpt is the API key or token being typed. Line and column stay, and so
// does what was expected, which is one of the parser's fixed token names.
std::string without_quoted_text(const nlohmann::json::exception& e) {
    std::string message = e.what();
    if (e.id == 406) return message.substr(0, message.find(" parsing '"));  // "number overflow parsing '<text>'"
    // Searches for the first marker, so everything from the start of the excerpt is cut even if
    // the quoted input contains the marker too.
    const auto excerpt = message.find("; last read: '");
    if (excerpt == std::string::npos) return message;  // "unexpected <token name>" quotes nothing
    std::string out = message.substr(0, excerpt);
    static constexpr std::string_view kTokenNames[] = {
        "true literal", "false literal", "null literal", "string literal", "number literal",        "'['", "'{'", "']'",
        "'}'",          "':'",           "','",          "end of input",   "'[', '{', or a literal"};
    constexpr std::string_view kExpected = "'; expected ";
    // Searches from the back, because the excerpt may itself contain this phrase. The name is
    // added only when it equals a fixed one: "invalid literal; last read: 'tok'; expected '}'"
    // becomes "invalid literal; expected '}'".
    if (const auto at = message.rfind(kExpected); at != std::string::npos && at > excerpt) {
        const std::string_view name = std::string_view(message).substr(at + kExpected.size());
        for (auto known : kTokenNames)
            if (name == known) out += fmt::format("; expected {}", known);
    }
    return out;
}

}  // namespace

template <class J>
Result<J> read_json(std::string_view text) {
    // Must come before both parsers, so that neither builds a value nested beyond the limit.
    if (nested_deeper_than(text)) return fail(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    if constexpr (std::is_same_v<J, Document>) {
        // Document only: the fast reader fills that type's own object and array storage.
        if (auto fast = read_json_fast(text)) return std::move(*fast);
    }
    try {
        return J::parse(text);
    } catch (const nlohmann::json::exception& e) {  // parse errors and number overflow
        return fail(without_quoted_text(e));
    }
}
// The template's body lives in this source file, so other units can link against just these two
// instantiations; a further JSON type needs its own line here.
template Result<Json> read_json<Json>(std::string_view);
template Result<Document> read_json<Document>(std::string_view);

}  // namespace ravlin
