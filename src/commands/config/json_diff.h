#pragma once
// What changed between two versions of the tool's files, member by member
// for the document and variable by variable for the env file, with secret
// values masked (secrets.h): for the history view and a backup's preview.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace ravlin::config {

struct Change {
    Json path;         // member names and array indexes from the top
    std::string kind;  // "added", "removed" or "changed"
    Json before;       // null when added
    Json after;        // null when removed
};
RAVLIN_JSON_RECORD(Change, path, kind, before, after)

// "models.providers.x.apiKey", "agents.list[2]": a path for people.
std::string path_text(const Json& path);

// Arrays of the same length are compared element by element; otherwise the
// elements both keep (longest common run) stay and the rest are removed or
// added at their indexes.
std::vector<Change> diff_documents(const Document& before, const Document& after);
// The variables as the gateway reads them (a later line for a name wins).
std::vector<Change> diff_env(std::string_view before, std::string_view after);

}  // namespace ravlin::config
