#include "commands/config/secrets.h"

#include <algorithm>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"

namespace ravlin::config {
namespace {

// Shorter known values are not searched for in free text: "none" or "true"
// under a secret name would mask every such word of a log.
constexpr std::size_t kMinKnownLength = 6;

std::string squeezed_lower(std::string_view name) {
    std::string k;
    for (char c : name)
        if (c != '_' && c != '-' && c != '.' && c != ' ')
            k += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return k;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) == (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
           });
}

// Free text splits into words at these; '=' and ':' stay inside a word so
// that `token=abc` is one.
bool is_delimiter(char c) {
    static constexpr std::string_view delimiters = " \t\n\r\v\f\"'`,;()[]{}<>&|?\\";
    return delimiters.find(c) != std::string_view::npos;
}

// Each '/'-separated part that looks like a secret (a bot token in an API
// path), the rest kept: a path is not a secret for being long and mixed.
std::string mask_segments(std::string_view path) {
    std::string out;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        const std::string_view segment =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        out += looks_like_secret(segment) ? kMasked : segment;
        if (slash == std::string_view::npos) return out;
        out += '/';
        start = slash + 1;
    }
}

// "scheme://user:password@host" → "scheme://user:***@host", the path as
// mask_segments.
std::string mask_url(std::string_view url) {
    const auto scheme = url.find("://");
    std::string out(url.substr(0, scheme + 3));
    std::string_view rest = url.substr(scheme + 3);
    const auto authority_end = rest.find('/');
    const std::string_view authority = rest.substr(0, authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user_info = authority.substr(0, at);
        const auto colon = user_info.find(':');
        out += colon == std::string_view::npos ? std::string(kMasked)
                                               : std::string(user_info.substr(0, colon + 1)) + std::string(kMasked);
        out += authority.substr(at);
    } else {
        out += authority;
    }
    if (authority_end != std::string_view::npos) out += mask_segments(rest.substr(authority_end));
    return out;
}

// `path` is kept up to date only when `masked` collects.
Document mask_value(const Document& v, bool secret, const Redactor& words, Json& path, std::vector<Json>* masked) {
    if (v.is_object()) {
        Document out = Document::object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (masked) path.push_back(it.key());
            out[it.key()] = mask_value(it.value(), secret || is_secret_name(it.key()), words, path, masked);
            if (masked) path.erase(path.size() - 1);
        }
        return out;
    }
    if (v.is_array()) {
        Document out = Document::array();
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (masked) path.push_back(i);
            out.push_back(mask_value(v[i], secret, words, path, masked));
            if (masked) path.erase(path.size() - 1);
        }
        return out;
    }
    if (!v.is_string()) return v;
    const auto& s = v.get_ref<const std::string&>();
    std::string shown = secret ? std::string(kMasked) : words.text(s);
    if (masked && shown != s) masked->push_back(path);
    return shown;
}

void collect(const Document& v, bool secret, std::vector<std::string>& out) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) collect(it.value(), secret || is_secret_name(it.key()), out);
    } else if (v.is_array()) {
        for (const auto& e : v) collect(e, secret, out);
    } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (secret || looks_like_secret(s)) out.push_back(s);
    }
}

Document read_document(const std::string& path) {
    auto content = files::read(path);
    if (!content || !text::is_valid_utf8(*content)) return Document::object();
    auto doc = read_json<Document>(*content);
    return doc ? std::move(*doc) : Document::object();
}

// One line of an env file split where its value starts and ends (quotes
// excluded); npos when the line assigns nothing.
struct Assignment {
    std::string_view name;
    std::size_t value_start = std::string_view::npos;
    std::size_t value_end = 0;
};

Assignment assignment_in(std::string_view line) {
    Assignment a;
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (line.substr(i).starts_with("export ")) i += 7;
    const auto eq = line.find('=', i);
    if (eq == std::string_view::npos || line.substr(i).starts_with("#")) return a;
    a.name = text::trim(line.substr(i, eq - i));
    std::size_t start = eq + 1, end = line.size();
    while (end > start &&
           (line[end - 1] == ' ' || line[end - 1] == '\t' || line[end - 1] == '\r' || line[end - 1] == '\n'))
        --end;
    while (start < end && (line[start] == ' ' || line[start] == '\t')) ++start;
    if (end - start >= 2 && (line[start] == '"' || line[start] == '\'') && line[end - 1] == line[start]) ++start, --end;
    a.value_start = start;
    a.value_end = end;
    return a;
}

}  // namespace

bool is_secret_name(std::string_view name) {
    const std::string k = squeezed_lower(name);
    if (k.ends_with("tokens")) return false;  // maxTokens, contextTokens: counts
    for (std::string_view word : {"token", "secret", "password", "passwd", "passphrase", "credential", "apikey",
                                  "privatekey", "accesskey", "authorization", "cookie"})
        if (k.find(word) != std::string::npos) return true;
    for (std::string_view end : {"key", "keys", "pwd", "pass"})
        if (k.ends_with(end)) return true;
    return false;
}

bool looks_like_secret(std::string_view v) {
    if (v.size() < 12) return false;
    if (v.find_first_of(" \t\r\n") != std::string_view::npos) return false;
    static constexpr std::string_view prefixes[] = {
        "sk-",         "sk_",   "rk_",   "pk_live_", "ghp_",  "gho_",  "ghu_",   "ghs_", "ghr_",
        "github_pat_", "xoxb-", "xoxp-", "xoxa-",    "xoxs-", "xapp-", "glpat-", "AKIA", "ASIA",
        "AIza",        "eyJ",   "pplx-", "lin_api_", "hf_",   "gsk_",  "npm_",   "rvm-"};
    if (v.find('/') != std::string_view::npos) {
        for (std::size_t start = 0; start < v.size();) {
            const auto slash = v.find('/', start);
            if (looks_like_secret(v.substr(start, slash == std::string_view::npos ? v.npos : slash - start)))
                return true;
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        return false;
    }
    for (auto p : prefixes)
        if (v.starts_with(p)) return true;
    bool lower = false, upper = false, digit = false, hex = true;
    for (char c : v) {
        if (!is_alnum(c) && std::string_view("_-+/=.:~").find(c) == std::string_view::npos) return false;
        lower |= c >= 'a' && c <= 'z';
        upper |= c >= 'A' && c <= 'Z';
        digit |= c >= '0' && c <= '9';
        hex &= is_hex(c);
    }
    return (hex && v.size() >= 32) || (v.size() >= 20 && lower && upper && digit);
}

Document mask_document(const Document& doc, const Redactor& words, std::vector<Json>* masked) {
    Json path = Json::array();
    return mask_value(doc, false, words, path, masked);
}

Document mask_at(const Json& path, const Document& value, const Redactor& words) {
    bool secret = false;
    for (const auto& segment : path)
        if (segment.is_string() && is_secret_name(segment.get_ref<const std::string&>())) secret = true;
    Json unused;
    return mask_value(value, secret, words, unused, nullptr);
}

bool env_value_is_secret(std::string_view name, std::string_view value) {
    return is_secret_name(name) || looks_like_secret(value);
}

std::string mask_env_text(std::string_view in, const Redactor& words, std::vector<std::string>* masked) {
    std::string out;
    out.reserve(in.size());
    while (!in.empty()) {
        const auto nl = in.find('\n');
        const std::string_view line = in.substr(0, nl == std::string_view::npos ? in.size() : nl + 1);
        in.remove_prefix(line.size());
        const Assignment a = assignment_in(line);
        if (a.value_start == std::string_view::npos) {
            out += words.text(line);
            continue;
        }
        const std::string_view value = line.substr(a.value_start, a.value_end - a.value_start);
        out += line.substr(0, a.value_start);
        const std::string shown = env_value_is_secret(a.name, value) ? std::string(kMasked) : words.text(value);
        if (masked && shown != value) masked->emplace_back(a.name);
        out += shown;
        out += line.substr(a.value_end);
    }
    return out;
}

void collect_secrets(const Document& doc, std::vector<std::string>& out) { collect(doc, false, out); }

void collect_env_secrets(std::string_view env_text, std::vector<std::string>& out) {
    for (const auto& [name, value] : env_pairs(env_text))
        if (env_value_is_secret(name, value)) out.push_back(value);
}

Redactor::Redactor(std::vector<std::string> known) : known_(std::move(known)) {
    std::erase_if(known_, [](const std::string& s) { return s.size() < kMinKnownLength || s == kMasked; });
    std::sort(known_.begin(), known_.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    });
    known_.erase(std::unique(known_.begin(), known_.end()), known_.end());
}

Redactor Redactor::from_files() {
    std::vector<std::string> known;
    collect_secrets(read_document(get_config_path()), known);
    collect_secrets(read_document(settings::settings_path()), known);
    if (auto env = files::read(get_env_path()); env && text::is_valid_utf8(*env)) collect_env_secrets(*env, known);
    return Redactor(std::move(known));
}

std::string Redactor::text(std::string_view in) const {
    // The known values first, longest first, so that a value containing
    // another is masked whole.
    std::string s(in);
    for (const auto& secret : known_) {
        std::size_t at = s.find(secret);
        if (at == std::string::npos) continue;
        std::string replaced;
        std::size_t from = 0;
        for (; at != std::string::npos; at = s.find(secret, from)) {
            replaced.append(s, from, at - from);
            replaced += kMasked;
            from = at + secret.size();
        }
        replaced.append(s, from);
        s = std::move(replaced);
    }

    std::string out;
    out.reserve(s.size());
    bool named = false;      // a secret name was the last word: a ':' or '=' may follow
    bool mask_next = false;  // the next word is a secret value
    for (std::size_t i = 0; i < s.size();) {
        if (is_delimiter(s[i])) {
            if (s[i] == '\n') named = mask_next = false;
            out += s[i++];
            continue;
        }
        std::size_t j = i;
        while (j < s.size() && !is_delimiter(s[j])) ++j;
        const std::string_view word(s.data() + i, j - i);
        i = j;

        if (word == ":" || word == "=" || word == ":=") {
            if (named) mask_next = true;
            named = false;
            out += word;
            continue;
        }
        named = false;
        if (mask_next) {
            if (iequals(word, "Bearer") || iequals(word, "Basic")) {
                out += word;
                continue;
            }
            mask_next = false;
            out += kMasked;
            continue;
        }
        if (word.find("://") != std::string_view::npos) {
            out += mask_url(word);
            continue;
        }
        if (word.find('/') != std::string_view::npos && word.find_first_of("=:") == std::string_view::npos) {
            out += mask_segments(word);
            continue;
        }
        std::string_view bare = word;
        while (!bare.empty() && (bare.back() == '.' || bare.back() == ':')) bare.remove_suffix(1);
        if (looks_like_secret(bare)) {
            out += kMasked;
            out += word.substr(bare.size());
            continue;
        }
        std::string_view name = word;
        while (!name.empty() && name.front() == '-') name.remove_prefix(1);
        if (const auto k = name.find_first_of("=:"); k != std::string_view::npos) {
            const std::string_view key = name.substr(0, k);
            std::string_view value = name.substr(k + 1);
            const std::size_t cut = word.size() - value.size();
            if (is_secret_name(key)) {
                out += word.substr(0, cut);
                if (value.empty())
                    mask_next = true;
                else
                    out += kMasked;
                continue;
            }
            out += word.substr(0, cut);
            out += looks_like_secret(value) ? std::string(kMasked) : std::string(value);
            continue;
        }
        if (is_secret_name(name)) {
            // `--token VALUE`; a bare name waits for its ':' or '='.
            if (word.front() == '-')
                mask_next = true;
            else
                named = true;
        }
        out += word;
    }
    return out;
}

Json Redactor::json(const Json& in) const {
    if (in.is_object()) {
        Json out = Json::object();
        for (auto it = in.begin(); it != in.end(); ++it) out[it.key()] = json(it.value());
        return out;
    }
    if (in.is_array()) {
        Json out = Json::array();
        for (const auto& e : in) out.push_back(json(e));
        return out;
    }
    if (in.is_string()) return text(in.get_ref<const std::string&>());
    return in;
}

}  // namespace ravlin::config
