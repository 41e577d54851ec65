#pragma once
// The history of ravlin.json and env: before the manager replaces either
// file, the version on disk is kept in "$XDG_STATE_HOME/ravlin-manager/history"
// (else ~/.local/state/…), one file per version, mode 0600, at most
// kMaxVersions versions and kMaxBytes bytes, the oldest dropped first.
//
// A version's file name carries everything the list shows, so listing reads
// no file: "<id>.<unix ms>.<json|env>.<size>.<by>". `by` is the name of the
// command whose write replaced it, or "outside" for a change made outside the
// manager: when the file on disk is not the one the manager last wrote or
// saw, that version is kept as "outside" first, so a hand edit (or the
// tool's own) is never lost either. Both records then hold the same file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "base/result.h"
#include "commands/config/json_diff.h"

namespace ravlin::config::history {

inline constexpr std::size_t kMaxVersions = 200;
inline constexpr std::uint64_t kMaxBytes = std::uint64_t{20} << 20;
inline constexpr std::string_view kOutside = "outside";

// "$XDG_STATE_HOME/ravlin-manager" (an absolute XDG_STATE_HOME only), else
// "~/.local/state/ravlin-manager".
std::string state_dir();
std::string history_dir();

// files::write_atomic, keeping first the version of ravlin.json or env it
// replaces (any other path is written plainly). The caller holds the file's
// lock. Keeping a version never stops the write: a history folder that is
// full, unwritable or damaged is logged and reported by get_config_history.
Status write_keeping_history(const std::string& path, std::string_view content);

// Off for a benchmark's reference runs: writes then keep nothing.
void keep_versions(bool on);

struct Version {
    std::uint64_t id = 0;
    std::string time;  // UTC, RFC 3339
    std::string file;  // "ravlin.json" or "env"
    std::string by;    // a command's name or "outside"
    std::uint64_t size = 0;
};
RAVLIN_JSON_RECORD(Version, id, time, file, by, size)

struct History {
    std::vector<Version> versions;  // newest first
    // Why the last version could not be kept, until one is kept again.
    std::optional<std::string> warning;
};
RAVLIN_JSON_RECORD(History, versions, warning)

struct VersionDiff {
    Version version;
    bool identical = false;       // byte for byte the current file
    std::vector<Change> changes;  // from the version (before) to the current file (after)
};
RAVLIN_JSON_RECORD(VersionDiff, version, identical, changes)

History get_config_history();
Result<VersionDiff> get_config_diff(std::uint64_t id);
// Writes the version back byte for byte, as a change of its own (the current
// file is kept first), under the file's lock. A document version that no
// longer reads as a JSON object, or an env version that is not UTF-8 text,
// is refused.
Result<std::string> restore_config_version(std::uint64_t id);

// "2025-01-31T12:00:00Z" for a time in milliseconds since 1970 (now when omitted).
std::string utc_time(std::optional<std::int64_t> unix_ms = std::nullopt);

// Why `content` cannot be written as the file ("json" or "env"), if it cannot.
std::optional<std::string> unusable(std::string_view file, std::string_view content);

}  // namespace ravlin::config::history
