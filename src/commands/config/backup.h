#pragma once
// Backup and restore of the tool's two files and the manager's own settings
// in one JSON file:
//
//   {"ravlin_manager_backup": 1, "created": "…", "with_secrets": false,
//    "files": {"ravlin.json": "<text>", "env": "<text>", "settings.json": "<text>"},
//    "masked": {"ravlin.json": [["models", "providers", "x", "apiKey"]], "env": ["OPENAI_API_KEY"], …}}
//
// Without secrets (the default) every secret value is "***" and `masked`
// says where; restoring such a backup keeps the secret the file holds now in
// each of those places, and drops the member or variable when there is none.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/config/json_diff.h"

namespace ravlin::config::backup {

// A backup file is refused above this size (the three files it holds are far
// smaller).
inline constexpr std::size_t kMaxBackupSize = std::size_t{64} << 20;

struct FilePreview {
    std::string file;  // "ravlin.json", "env" or "settings.json"
    bool identical = false;
    std::vector<Change> changes;  // from the current file (before) to the backup's (after)
};
RAVLIN_JSON_RECORD(FilePreview, file, identical, changes)

struct BackupPreview {
    std::string path;
    std::string created;
    bool with_secrets = false;
    bool applied = false;
    std::vector<FilePreview> files;  // those the backup holds
    // Masked in the backup: taken from the current files, or, when they hold
    // none, left out (to be entered again). Paths as "ravlin.json: a.b.c".
    std::vector<std::string> kept_secrets;
    std::vector<std::string> missing_secrets;
};
RAVLIN_JSON_RECORD(BackupPreview, path, created, with_secrets, applied, files, kept_secrets, missing_secrets)

// Writes the backup to `path`, or to a new file in the user's download folder
// (else home), and answers the path. The file is 0600 in either case.
Result<std::string> export_backup(bool with_secrets, const std::optional<std::string>& path);
// apply false: what restoring would change, nothing written. apply true: the
// same, written; ravlin.json and env through the history, so their current
// versions are kept first.
Result<BackupPreview> import_backup(const std::string& path, bool apply);

// "<download folder>/<stem>-<local time>.<extension>", numbered when taken.
std::string export_path(std::string_view stem, std::string_view extension);
// A new file with `content`, mode 0600 whatever was there, replaced atomically.
Status write_private(const std::string& path, std::string_view content);

}  // namespace ravlin::config::backup
