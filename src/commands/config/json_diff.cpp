/*
 * Turns two versions of a document or of an env text into a flat list of changes, each with a
 * path, a kind and masked values. The document side walks both trees together, recursively,
 * sharing one path array that grows before a descent and shrinks after it. The env side merges two
 * lists, which its loop needs in name order. Secrets are gathered from both versions before the
 * first change is recorded, because either value of a change may repeat a secret that only the
 * other version holds under a secret name.
 */
#include "commands/config/json_diff.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "commands/config/env_file.h"
#include "commands/config/secrets.h"

namespace ravlin::config {
namespace {

// Above this many element pairs two arrays are reported as one change: the
// table of common runs would cost more than the view is worth.
constexpr std::size_t kMaxPairs = 250000;

class Differ {
public:
    // What either side holds under a secret name is masked wherever it shows.
    Differ(const Document& a, const Document& b) : words_(known(a, b)) {}

    std::vector<Change> changes;

    void compare(Json& path, const Document& a, const Document& b) {
        // Equality is tested on the raw values, so a changed secret is reported even when both
        // sides end up showing the same mask.
        if (a == b) return;
        if (a.is_object() && b.is_object()) {
            // Both sides' members in key order, as the document lists them.
            auto ia = a.begin(), ib = b.begin();
            while (ia != a.end() || ib != b.end()) {
                // A side that has run out counts as larger than any key, so the other is drained.
                // Keys {a, c} against {b, c} give a removed, b added, then c with both flags
                // false, which means a shared key to descend into.
                const bool left = ib == b.end() || (ia != a.end() && ia.key() < ib.key());
                const bool right = ia == a.end() || (ib != b.end() && ib.key() < ia.key());
                path.push_back(left ? ia.key() : ib.key());
                if (left)
                    add(path, "removed", &ia.value(), nullptr);
                else if (right)
                    add(path, "added", nullptr, &ib.value());
                else
                    compare(path, ia.value(), ib.value());
                path.erase(path.size() - 1);
                if (!right) ++ia;
                if (!left) ++ib;
            }
            return;
        }
        if (a.is_array() && b.is_array()) {
            if (a.size() == b.size()) {
                for (std::size_t i = 0; i < a.size(); ++i) {
                    path.push_back(i);
                    compare(path, a[i], b[i]);
                    path.erase(path.size() - 1);
                }
                return;
            }
            // 500 by 500 elements is exactly the limit and still gets the table; 501 by 500 makes
            // 250500 and falls through to one "changed" entry. Arrays of equal length returned
            // earlier, whatever their size.
            if (a.size() * b.size() <= kMaxPairs) {
                arrays(path, a, b);
                return;
            }
        }
        add(path, "changed", &a, &b);
    }

private:
    void add(const Json& path, const char* kind, const Document* before, const Document* after) {
        // The path goes along with the value, so masking can depend on where the value sits as
        // well as on the known words.
        changes.push_back({path, kind, before ? Json(mask_at(path, *before, words_)) : Json(nullptr),
                           after ? Json(mask_at(path, *after, words_)) : Json(nullptr)});
    }

    // Longest common subsequence of whole elements: what both keep stays
    // unmentioned, the rest is removed (at its old index) or added (at its new).
    void arrays(Json& path, const Document& a, const Document& b) {
        const std::size_t n = a.size(), m = b.size();
        // The extra row and column stay 0 and stand for an exhausted side, so reading i + 1 or j +
        // 1 needs no bounds check.
        std::vector<std::uint32_t> run((n + 1) * (m + 1), 0);
        const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return run[i * (m + 1) + j]; };
        // Filled from the end: at(i, j) is the longest run common to a from i on and b from j on,
        // so the walk below can go forwards.
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
        std::size_t i = 0, j = 0;
        const auto step = [&](const char* kind, std::size_t index, const Document* before, const Document* after) {
            path.push_back(index);
            add(path, kind, before, after);
            path.erase(path.size() - 1);
        };
        while (i < n || j < m) {
            // For [x, y, z] against [x, z], x is kept, y goes at index 1 because at(2, 1) = 1
            // beats at(1, 2) = 0, and z is kept. A tie removes first.
            if (i < n && j < m && a[i] == b[j]) {
                ++i, ++j;
            } else if (j == m || (i < n && at(i + 1, j) >= at(i, j + 1))) {
                step("removed", i, &a[i], nullptr);
                ++i;
            } else {
                step("added", j, nullptr, &b[j]);
                ++j;
            }
        }
    }

    // Static because it runs in the constructor's initialiser list, before the object is complete.
    static std::vector<std::string> known(const Document& a, const Document& b) {
        std::vector<std::string> out;
        collect_secrets(a, out);
        collect_secrets(b, out);
        return out;
    }

    Redactor words_;
};

}  // namespace

// ["agents", "list", 2] becomes "agents.list[2]". Dots inside a name are not escaped, so the text
// is for display and cannot be split back into a path.
std::string path_text(const Json& path) {
    std::string out;
    for (const auto& p : path) {
        if (p.is_number()) {
            out += '[' + std::to_string(p.get<std::size_t>()) + ']';
            continue;
        }
        if (!out.empty()) out += '.';
        out += p.get<std::string>();
    }
    return out;
}

std::vector<Change> diff_documents(const Document& before, const Document& after) {
    Differ d(before, after);
    Json path = Json::array();
    d.compare(path, before, after);
    // The move is spelled out because a member of a local is not moved on return by itself.
    return std::move(d.changes);
}

std::vector<Change> diff_env(std::string_view before, std::string_view after) {
    const auto a = env_pairs(before), b = env_pairs(after);
    std::vector<std::string> known;
    collect_env_secrets(before, known);
    collect_env_secrets(after, known);
    const Redactor words(std::move(known));
    const auto shown = [&](const std::string& name, const std::string& value) {
        return Json(env_value_is_secret(name, value) ? std::string(kMasked) : words.text(value));
    };
    std::vector<Change> out;
    auto ia = a.begin();
    auto ib = b.begin();
    while (ia != a.end() || ib != b.end()) {
        if (ib == b.end() || (ia != a.end() && ia->first < ib->first)) {
            out.push_back({Json::array({ia->first}), "removed", shown(ia->first, ia->second), nullptr});
            ++ia;
        } else if (ia == a.end() || ib->first < ia->first) {
            out.push_back({Json::array({ib->first}), "added", nullptr, shown(ib->first, ib->second)});
            ++ib;
        } else {
            // Compared raw as well, so a replaced secret shows as a change between two equal
            // masks.
            if (ia->second != ib->second)
                out.push_back(
                    {Json::array({ia->first}), "changed", shown(ia->first, ia->second), shown(ib->first, ib->second)});
            ++ia, ++ib;
        }
    }
    return out;
}

}  // namespace ravlin::config
