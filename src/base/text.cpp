/*
 * Checks and repairs UTF-8, trims and splits text, and escapes control characters. Validation,
 * lossy decoding and white space trimming all step through the text with sequence, and decode_at
 * reads continuation bytes unchecked because sequence has accepted them first. The trimming and
 * splitting functions return views into the caller's buffer, which must outlive them.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace ravlin::text {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid; for an
// invalid one, `bad` receives the length of its maximal invalid subpart.
std::size_t sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t n;
    // Limits for the second byte only. Some lead bytes narrow them below, to shut out overlong
    // forms, surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0) {
        n = 3;
        // E0 9F BF would be U+07FF, which fits in two bytes.
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC)
        n = 3;
    else if (c == 0xED) {
        n = 3;
        // ED A0 80 would be U+D800, the first surrogate.
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF)
        n = 3;
    else if (c == 0xF0) {
        n = 4;
        // F0 8F BF BF would be U+FFFF, which fits in three bytes.
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4) {
        n = 4;
        // F4 90 80 80 would be U+110000, one past the last code point.
        hi = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const unsigned char x = b(i + k);
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) return 0;
        // Counts the bytes that were still acceptable. E2 82 41 fails at the third byte with bad =
        // 2, so the caller skips two bytes and reads 41 as "A".
        bad = k + 1;
    }
    return n;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    switch (n) {
        case 1: return b(i);
        // The masks strip the length and continuation marks: C3 A9 gives (3 << 6) | 0x29 = U+00E9.
        case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
        case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
        default:
            return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
    }
}

// The code points with Unicode's White_Space property. Zero-width ones such as U+200B and U+FEFF
// do not have it and are not trimmed.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0, bad; i < s.size();) {
        // Runs of ASCII, eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            // A set top bit in any of the eight bytes means non-ASCII, whatever the byte order of
            // the word. The loop below then takes one character and tries the fast path again.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= s.size()) break;
        const std::size_t n = sequence(s, i, bad);
        if (!n) return false;
        i += n;
    }
    return true;
}

std::string decode_lossy(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0, bad; i < s.size();) {
        const std::size_t n = sequence(s, i, bad);
        if (n) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // bad is at least 1, so the loop moves on even over junk.
            i += bad;
        }
    }
    return out;
}

std::string_view trim_start(std::string_view s) {
    std::size_t i = 0, bad;
    while (i < s.size()) {
        const std::size_t n = sequence(s, i, bad);
        if (!n || !is_space(decode_at(s, i, n))) break;
        i += n;
    }
    return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t bad;
        const std::size_t n = sequence(s, start, bad);
        // The sequence must end exactly at `end`. For "a" followed by a stray 80, start lands on
        // the "a", whose length 1 differs from 2, and trimming stops.
        if (n != end - start || !is_space(decode_at(s, start, n))) break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string_view trim_char(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        const auto nl = s.find('\n');
        std::string_view line = s.substr(0, nl);
        // Only a CR with an LF behind it goes: "a\r\nb\r" gives "a" and "b\r".
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        s.remove_prefix(nl + 1);
    }
    return out;
}

// substr stops at the end of s, so a prefix longer than s compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first, since the subtraction would wrap for a longer suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string escape_controls(std::string_view raw) {
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    // C1 controls are U+0080..U+009F: C2 80..C2 9F in UTF-8.
    const auto c1 = [](std::string_view s, std::size_t i) {
        return static_cast<unsigned char>(s[i]) == 0xC2 && i + 1 < s.size() &&
               static_cast<unsigned char>(s[i + 1]) >= 0x80 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
    };
    bool clean = is_valid_utf8(raw);
    for (std::size_t i = 0; clean && i < raw.size(); ++i)
        if (control(static_cast<unsigned char>(raw[i])) || c1(raw, i)) clean = false;
    if (clean) return std::string(raw);

    // In valid UTF-8 the byte C2 occurs only as a lead byte, so c1 cannot match across two
    // characters.
    const std::string s = decode_lossy(raw);
    std::string out;
    out.reserve(s.size() + 16);
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c1(s, i)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[i + 1]));
            ++i;
            continue;
        }
        if (!control(c)) {
            out += s[i];
            continue;
        }
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default: out += fmt::format("\\u{{{:x}}}", c);
        }
    }
    return out;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    // Compared by range and not with tolower, so the locale plays no part.
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace ravlin::text
