/*
 * Loads, changes and stores the tool's JSON document, and makes the masked copy used for logging.
 * Loading checks UTF-8 before parsing; storing builds the complete text in memory and then hands
 * it to the history writer. The two unlocked helpers leave locking to their callers: store_config
 * locks around the write, while update_config holds the lock from load to store. Plain reads take
 * no lock and rely on writes being atomic. The recursive writer reports trouble by throwing, which
 * serialize_document turns into readable errors and store_unlocked into a Status.
 */
#include "commands/config/document.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/text.h"
#include "commands/config/history.h"
#include "commands/config/paths.h"

namespace ravlin::config {
namespace {

// Copies unescaped stretches in one piece. For a"b the quote at index 1 flushes "a", adds the
// escaped quote and moves run to 2; the append after the loop adds "b". Callers check UTF-8 first,
// so bytes from 0x80 up pass through unchanged.
void write_json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t run = 0;  // start of the pending run of characters that need no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because with a signed char the bytes of non-ASCII letters would be negative
        // and be taken for control characters.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += fmt::format("\\u{:04x}", c);
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

void write_double(std::string& out, double d) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[64];
    // 100.0 comes out as "100" and gets ".0" below, while 1e22 comes out as "1e+22" and already
    // reads back as a float.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);  // shortest round-trip form
    std::string_view s(buf, static_cast<std::size_t>(end - buf));
    out += s;
    // Keep it a float when read back: "100" would come back as an integer.
    if (s.find_first_of(".eEn") == std::string_view::npos) out += ".0";
}

// Empty types thrown to leave the recursion from any depth; serialize_document catches each and
// supplies the message.
struct Invalid {};
struct TooDeep {};
struct TooLarge {};

void write_value(std::string& out, const Document& v, std::size_t depth) {
    // Each level adds two spaces to every line below it: without both limits
    // a small deep document is written as gigabytes.
    if (v.is_structured() && depth >= kMaxJsonDepth) throw TooDeep{};
    // Tested on entry to each value, so a runaway document stops early. What the last value and
    // the closing brackets add is caught by the final check in serialize_document.
    if (out.size() > kMaxDocumentSize) throw TooLarge{};
    const auto indent = [&](std::size_t d) { out.append(2 * d, ' '); };
    switch (v.type()) {
        case Document::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ",\n";
                first = false;
                indent(depth + 1);
                if (!text::is_valid_utf8(it.key())) throw Invalid{};
                write_json_string(out, it.key());
                out += ": ";
                write_value(out, it.value(), depth + 1);
            }
            out += '\n';
            indent(depth);
            out += '}';
            return;
        }
        case Document::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ",\n";
                first = false;
                indent(depth + 1);
                write_value(out, e, depth + 1);
            }
            out += '\n';
            indent(depth);
            out += ']';
            return;
        }
        case Document::value_t::string: {
            const auto& s = v.get_ref<const std::string&>();
            if (!text::is_valid_utf8(s)) throw Invalid{};
            write_json_string(out, s);
            return;
        }
        case Document::value_t::number_float: write_double(out, v.get<double>()); return;
        case Document::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case Document::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case Document::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        // Null itself ends up here, along with any type without a case above.
        default: out += "null"; return;
    }
}

// Does not check that the root is an object; code that changes the document has to test that
// before using members.
Result<Document> load_unlocked() {
    const std::string path = get_config_path();
    if (!files::exists(path)) return Document::object();
    auto content = files::read(path);
    if (!content) return fail(fmt::format("读取配置文件失败: {}", content.error()));
    if (!text::is_valid_utf8(*content)) return fail("读取配置文件失败: stream did not contain valid UTF-8");
    auto doc = read_json<Document>(*content);
    if (!doc) return fail(fmt::format("解析配置文件失败: {}", doc.error()));
    return doc;
}

Status store_unlocked(const Document& doc) {
    if (!doc.is_object())
        return fail(fmt::format("序列化配置失败: the document must be a JSON object, not {}", doc.type_name()));
    std::string body;
    try {
        // The full text exists before the file is touched, so a document that cannot be written
        // leaves the stored one as it was.
        body = serialize_document(doc);
    } catch (const std::exception& e) {
        return fail(fmt::format("序列化配置失败: {}", e.what()));
    }
    if (auto s = history::write_keeping_history(get_config_path(), body); !s)
        return fail(fmt::format("写入配置文件失败: {}", s.error()));
    return {};
}

// A member name the tool or its users keep secrets under: keys, tokens,
// secrets, passwords, credentials (`apiKey`, `botToken`, `appSecret`,
// `ANTHROPIC_KEY`, `DB_PASS`), HTTP headers that carry them
// (`Authorization`, `Cookie`) and webhook addresses, which hold their token.
bool is_secret_name(std::string_view name) {
    // Drops separators and case, so DB_PASS, db-pass and dbPass all become "dbpass" and one
    // spelling per word is enough.
    std::string k;
    for (char c : name)
        if (c != '_' && c != '-' && c != '.') k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view word : {"apikey", "token", "secret", "password", "passwd", "passphrase", "credential",
                                  "privatekey", "authorization", "cookie", "webhook"})
        if (k.find(word) != std::string::npos) return true;
    // These short words are matched at the end or as a whole, since anywhere in the name they
    // would also hide "keyboard", "passive" or "author".
    return text::ends_with(k, "key") || text::ends_with(k, "pass") || k == "auth";
}

bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// A value that is a secret by its form, whatever its name: an HTTP
// credential, a token with a well-known prefix, a bot token, an address with
// a password or a secret parameter, or a long random-looking run.
bool looks_secret(std::string_view v) {
    const std::string lower = text::ascii_lower(v);
    // The credential must be the last word: "Basic abc123" is masked, but "token expired today"
    // has a further space and stays readable.
    for (std::string_view scheme : {"bearer ", "basic ", "token "})
        if (text::starts_with(lower, scheme) && v.find(' ', scheme.size()) == std::string_view::npos &&
            v.size() > scheme.size())
            return true;
    // The minimum length keeps short texts such as "sk-test" visible. Prefixes are compared with
    // their case, unlike the schemes above.
    if (v.size() >= 16)
        for (std::string_view prefix :
             {"sk-", "sk_", "rk_", "xoxa-", "xoxb-", "xoxp-", "xoxs-", "xapp-", "ghp_", "gho_", "ghu_", "ghs_", "ghr_",
              "github_pat_", "glpat-", "hf_", "eyJ", "AKIA", "AIza"})
            if (text::starts_with(v, prefix)) return true;
    // Telegram: "<bot id>:<35 characters>".
    const auto colon = v.find(':');
    // The difference counts the colon too, so at least 30 characters must follow it, after six or
    // more digits.
    if (colon != std::string_view::npos && colon >= 6 && v.size() - colon > 30 &&
        std::all_of(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(colon),
                    [](char c) { return c >= '0' && c <= '9'; }))
        return true;
    if (const auto scheme = v.find("://"); scheme != std::string_view::npos) {
        const auto host_end = v.find_first_of("/?#", scheme + 3);
        const auto authority =
            v.substr(scheme + 3, host_end == std::string_view::npos ? v.npos : host_end - scheme - 3);
        if (const auto at = authority.rfind('@');
            at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
            return true;
        // A secret query parameter: ?access_token=…, &key=…
        for (auto at = v.find_first_of("?&"); at != std::string_view::npos; at = v.find_first_of("?&", at + 1)) {
            // In "?page=2&key=x" the names tried are "page" and then "key", which matches. Without
            // a closing character the length is huge and substr stops at the end of the text.
            const auto name = v.substr(at + 1, v.find_first_of("=&#", at + 1) - at - 1);
            if (is_secret_name(name)) return true;
        }
    }
    // Random-looking: a run of 20 or more letters and digits that holds both.
    std::size_t run = 0;
    bool letter = false, digit = false;
    // Goes one step past the end so that a run reaching the last character is judged too. A
    // 40-digit hexadecimal hash with letters is masked; a dashed UUID is not, its longest run
    // being 12.
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i < v.size() && is_alnum(v[i])) {
            ++run;
            (std::isdigit(static_cast<unsigned char>(v[i])) ? digit : letter) = true;
            continue;
        }
        if (run >= 20 && letter && digit) return true;
        run = 0;
        letter = digit = false;
    }
    return false;
}

}  // namespace

std::string serialize_document(const Document& doc) {
    std::string out;
    try {
        write_value(out, doc, 0);
    } catch (const Invalid&) {
        throw std::runtime_error("invalid UTF-8 in a string of the document");
    } catch (const TooDeep&) {
        throw std::runtime_error(fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    } catch (const TooLarge&) {
        throw std::runtime_error(fmt::format("the written document would exceed {} MiB", kMaxDocumentSize >> 20));
    }
    if (out.size() > kMaxDocumentSize)
        throw std::runtime_error(fmt::format("the written document would exceed {} MiB", kMaxDocumentSize >> 20));
    return out;
}

// Builds a new value and leaves the input alone. Numbers, booleans and null are copied as they are
// unless their member name marks them secret.
Document masked(const Document& v) {
    if (v.is_string() && looks_secret(v.get_ref<const std::string&>())) return "***";
    if (v.is_array()) {
        Document out = Document::array();
        for (const auto& e : v) out.push_back(masked(e));
        return out;
    }
    if (!v.is_object()) return v;
    Document out = Document::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
        // A secret name hides its whole value, lists and objects included. An "auth" object or
        // array is the exception and is entered instead: {"auth": {"mode": "x", "token": "y"}}
        // keeps mode and hides token.
        const bool secret = is_secret_name(it.key()) && !(it.key() == "auth" && it.value().is_structured());
        out[it.key()] = secret ? Document("***") : masked(it.value());
    }
    return out;
}

Result<Document> load_config() { return load_unlocked(); }

Status store_config(const Document& doc) {
    auto lock = files::FileLock::take(get_config_path());
    if (!lock) return fail(fmt::format("写入配置文件失败: {}", lock.error()));
    return store_unlocked(doc);
}

Status update_config(const std::function<Result<Update>(Document&)>& change) {
    // Taken before the load: a document read earlier could miss another writer's update and then
    // overwrite it. The lock is still held while change runs, so change should edit the document
    // it is given and not call store_config or update_config.
    auto lock = files::FileLock::take(get_config_path());
    if (!lock) return fail(fmt::format("写入配置文件失败: {}", lock.error()));
    auto doc = load_unlocked();
    if (!doc) return fail(doc.error());
    auto decided = change(*doc);
    // A failed change may have altered the document halfway, but only this copy in memory, which
    // is dropped.
    if (!decided) return fail(decided.error());
    if (*decided == Update::skip) return {};
    return store_unlocked(*doc);
}

}  // namespace ravlin::config
