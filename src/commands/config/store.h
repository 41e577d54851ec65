#pragma once
// The tool's two files: the JSON document ~/.ravlin/ravlin.json and the
// shell-style environment file ~/.ravlin/env. Every operation re-reads the
// file; every write is atomic (temporary file + rename) and every
// read-modify-write is serialised, inside the process and between processes.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "main/registry.h"
#include "main/result.h"

namespace ravlin::config {

// HOME when set and not empty, else the user database, else nothing.
std::optional<std::string> home_dir();
std::string get_config_dir();  // "{home}/.ravlin", or "~/.ravlin" literally
std::string get_config_path();
std::string get_env_path();

// The document written in its one normal form (sorted keys, two-space indent,
// no final newline). Throws nlohmann's type_error only for invalid UTF-8.
std::string serialize_document(const Document& doc);

Result<Document> load_config();
Status store_config(const Document& doc);

// Load, change, store under the document's lock, so concurrent updates never
// lose each other. The change may fail; then nothing is written.
Status update_config(const std::function<Status(Document&)>& change);

// Environment file operations on an explicit path.
std::optional<std::string> read_env_value(const std::string& path, std::string_view name);
Status write_env_value(const std::string& path, std::string_view name, std::string_view value);
Status remove_env_value(const std::string& path, std::string_view name);
std::map<std::string, std::string> load_env_file();

// The line write_env_value would write, or the reason the value is refused.
Result<std::string> env_line(std::string_view name, std::string_view value);

// Atomic whole-file write: temporary file in the same folder, the old file's
// permission bits (new_mode when new), fsync, rename. Creates missing parent
// folders (0700 for the configuration folder itself).
Status write_file_atomic(const std::string& path, std::string_view content, unsigned new_mode = 0600);

// Holds an exclusive lock for one file: a mutex inside the process and an
// advisory lock on "<path>.lock" between processes.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace ravlin::config
