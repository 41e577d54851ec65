#pragma once
// Masking secret values wherever the manager shows or hands out a copy of the
// tool's files: history diffs, backups without secrets and the diagnostics
// bundle. A secret is found by its name (apiKey, botToken, OPENAI_API_KEY …),
// by its shape (sk-…, ghp_…, long random strings) or because it is one of the
// values the files hold under such names.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace ravlin::config {

inline constexpr std::string_view kMasked = "***";

// A member or variable name that holds secrets: apiKey, botToken, appSecret,
// password, RAVLIN_GATEWAY_TOKEN, OPENAI_API_KEY … (not counts like maxTokens).
bool is_secret_name(std::string_view name);
// A value that looks like a key or token whatever its name: a known prefix
// (sk-, ghp_, xoxb- …), a long hex string, or a long mix of lower case, upper
// case and digits.
bool looks_like_secret(std::string_view value);

class Redactor;

// Every string under a secret name as "***"; every other string through
// `words` (secret-shaped words, URL credentials, known values). Numbers,
// booleans and structure stay. `masked`, when given, receives the path
// (member names and indexes) of every string changed.
Document mask_document(const Document& doc, const Redactor& words, std::vector<Json>* masked = nullptr);
// The same for a value found at `path`: under a secret name every string in
// it is masked.
Document mask_at(const Json& path, const Document& value, const Redactor& words);

// The variable lines of an env file with the values of secret names and
// secret-shaped values masked, other values and comment lines through
// `words`; every other byte of the text is kept. `masked`, when given,
// receives the names whose values changed.
std::string mask_env_text(std::string_view text, const Redactor& words, std::vector<std::string>* masked = nullptr);
// Whether an env variable's value is shown masked.
bool env_value_is_secret(std::string_view name, std::string_view value);

// Masks free text (log lines, command lines, program output): the known
// secret values wherever they appear, then values after a secret name
// (`token=…`, `--api-key …`, `"apiKey": "…"`, `Bearer …`), URL credentials
// and secret-shaped words.
class Redactor {
public:
    Redactor() = default;
    explicit Redactor(std::vector<std::string> known);

    // The secret values of the tool's two files and the manager's settings,
    // as they are on disk now.
    static Redactor from_files();

    std::string text(std::string_view in) const;
    // Every string of a JSON value through text().
    Json json(const Json& in) const;
    const std::vector<std::string>& known() const { return known_; }

private:
    std::vector<std::string> known_;  // longest first
};

// The secret values of a document and of an env text, for a Redactor.
void collect_secrets(const Document& doc, std::vector<std::string>& out);
void collect_env_secrets(std::string_view env_text, std::vector<std::string>& out);

}  // namespace ravlin::config
