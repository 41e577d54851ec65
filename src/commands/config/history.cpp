/*
 * Keeps a numbered version of the tool's document or env file before a write replaces it, and
 * lists, compares and restores those versions. A write runs in three steps: keep() stores what is
 * on disk, write_atomic replaces the file, and after_write() either takes the stored versions back
 * or records a stamp of the new file. The next keep() compares that stamp with the disk to
 * recognise a change made elsewhere. The folder is its own index: scan() rebuilds the list from
 * the file names each time, so no cached list can go stale. The caller's lock on the file must
 * span all three steps.
 */
#include "commands/config/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/paths.h"

namespace ravlin::config::history {
namespace {

constexpr auto log_target = log::target::config;

// The two files, as their versions' names spell them and as the list shows them.
struct Tracked {
    // `code` goes into version names, where a dot would split the field; `name` is what users see
    // and what the stamp file is called.
    std::string_view code;
    std::string_view name;
};
constexpr Tracked kDocument{"json", "ravlin.json"};
constexpr Tracked kEnv{"env", "env"};

// Compares the path text exactly, so another spelling of the same file is not tracked and is
// written without history.
std::optional<Tracked> tracked(const std::string& path) {
    if (path == get_config_path()) return kDocument;
    if (path == get_env_path()) return kEnv;
    return std::nullopt;
}

std::string path_of(const Tracked& t) { return t.code == kDocument.code ? get_config_path() : get_env_path(); }

struct Entry {
    std::uint64_t id = 0;
    std::int64_t ms = 0;
    Tracked file;
    std::uint64_t size = 0;
    std::string by;
    std::string name;
};

// Digits only: an empty part, a sign or a space is refused. `out` may hold a partial number after
// a failure, so callers must drop it.
bool parse_number(std::string_view s, auto& out) {
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// Names that do not read as a version (a damaged entry, a stray file) are
// left alone and never listed.
std::optional<Entry> parse_entry(std::string_view name) {
    // Example: 0000000007.1738324800000.json.512.outside gives id 7, that time in milliseconds,
    // the document, 512 bytes and `outside`. The loop cuts four parts off the front, and what
    // remains in `name` is the author.
    Entry e;
    e.name = name;
    std::string_view parts[4];
    for (auto& part : parts) {
        const auto dot = name.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        part = name.substr(0, dot);
        name.remove_prefix(dot + 1);
    }
    if (!parse_number(parts[0], e.id) || !parse_number(parts[1], e.ms) || !parse_number(parts[3], e.size))
        return std::nullopt;
    if (parts[2] == kDocument.code)
        e.file = kDocument;
    else if (parts[2] == kEnv.code)
        e.file = kEnv;
    else
        return std::nullopt;
    if (name.empty()) return std::nullopt;
    // The same character set that author() writes. A dot is not in it, so a name with a sixth part
    // is refused.
    for (char c : name)
        if (!(c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    e.by = name;
    return e;
}

constexpr std::string_view kTempPrefix = ".tmp-";

// The versions in the folder, oldest first; `temps` collects leftovers of
// interrupted copies.
std::vector<Entry> scan(const std::string& dir, std::vector<std::string>* temps = nullptr) {
    // A folder that is missing or cannot be opened reads as an empty history, not as an error.
    std::vector<Entry> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (const dirent* ent = readdir(d)) {
        const std::string_view name = ent->d_name;
        if (name.starts_with(kTempPrefix)) {
            if (temps) temps->emplace_back(name);
        } else if (auto e = parse_entry(name)) {
            out.push_back(std::move(*e));
        }
    }
    closedir(d);
    // readdir gives no order. keep() takes the next id from the last entry and prune() deletes
    // from the front, so both depend on this sort.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return out;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Version version_of(const Entry& e) { return {e.id, utc_time(e.ms), std::string(e.file.name), e.by, e.size}; }

// What identifies one state of a file without reading it: a write by
// rename gives a new inode, an edit in place a new time or size.
std::string stamp_of(const struct stat& st) {
    // Nanoseconds are padded to nine digits, so 5 ns reads .000000005 and not .5. The change time
    // is not part of the stamp: the hard link made by store() alters it, and that must not look
    // like an outside edit.
    return fmt::format("{} {} {} {}.{:09}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// Lies beside the history folder, not in it, with one stamp file for each tracked file.
std::string seen_path(const Tracked& t) { return fmt::format("{}/seen-{}", state_dir(), t.name); }

// Small state written often: temporary file and rename (readers never see
// half of it), without the fsyncs a lost stamp is not worth.
Status write_quick(const std::string& path, std::string_view content) {
    if (auto s = files::make_dirs(files::parent_of(path)); !s) return s;
    // The temporary file is in the target's own folder, because rename cannot cross file systems.
    std::string tmp = path + kTempPrefix.data() + "XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return fail(text::os_error(errno));
    // One write call only; a short write counts as a failure and the old stamp stays in place.
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    const int err = errno;
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : err;
        unlink(tmp.c_str());
        return fail(text::os_error(e));
    }
    return {};
}

// Shared by all threads of the process: the switch is atomic, and `last_problem` is touched only
// under its mutex. Neither is stored on disk, so a restart forgets the warning.
std::atomic<bool> keeping{true};
std::mutex problem_mutex;
std::optional<std::string> last_problem;

void report(std::string problem) {
    log::warn(log_target, "[配置历史] ✗ 未能保存历史版本（修改照常写入）: {}", problem);
    std::lock_guard lock(problem_mutex);
    last_problem = std::move(problem);
}

// Called only when keep() has stored all it set out to store. A write that keeps nothing because
// the bytes are the same leaves the warning standing.
void clear_problem() {
    std::lock_guard lock(problem_mutex);
    last_problem.reset();
}

// The result must pass parse_entry, or the version would be stored but never listed. A dot would
// shift the fields, so `a.b` becomes `a_b`, and an empty name gets a fixed one.
std::string author() {
    std::string by(current_command());
    for (char& c : by)
        if (!(c == '_' || c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            c = '_';
    return by.empty() ? "ravlin-manager" : by;
}

// The version at `path` as the entry `name`. A hard link costs one folder
// entry and no copy: the write that follows renames a new file over the
// path, so nothing changes the linked file afterwards. A file that others may
// read, or that belongs to someone else, is copied instead, so every version
// is ours and 0600.
Status store(const std::string& dir, const std::string& path, const struct stat& st, const std::string& name) {
    const std::string target = dir + "/" + name;
    // Mode 0600 masked with 077 gives 0 and may be linked; 0644 leaves 044 and is copied.
    // AT_SYMLINK_FOLLOW links the file a symbolic link points to, not the link itself. If linking
    // fails, for example across file systems, the copy below takes over.
    if (st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
        linkat(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return {};
    auto content = files::read(path);
    if (!content) return fail(content.error());
    std::string tmp = dir + "/" + std::string(kTempPrefix) + "XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return fail(text::os_error(errno));
    bool ok = fchmod(fd, 0600) == 0;
    // Write may take only part of the data, so `done` moves on by what was accepted. An
    // interrupted call is repeated; zero or any other error ends the loop with `ok` false.
    for (std::size_t done = 0; ok && done < content->size();) {
        const ssize_t n = ::write(fd, content->data() + done, content->size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Saved before close, which can overwrite errno.
    const int err = errno;
    if (close(fd) != 0) ok = false;
    // The final name appears only once the copy is complete, so scan() never lists half a version.
    // On failure the temporary file is removed.
    if (!ok || rename(tmp.c_str(), target.c_str()) != 0) {
        const int e = ok ? errno : err;
        unlink(tmp.c_str());
        return fail(text::os_error(e));
    }
    return {};
}

// Drops the oldest versions until the history is within its bounds; the
// newest `keep` entries stay whatever their size.
void prune(const std::string& dir, const std::vector<Entry>& entries, std::size_t keep) {
    // `entries` must be sorted oldest first and include the versions just added. With 201 small
    // entries and `keep` 1, one deletion brings the count to 200 and the loop stops.
    std::size_t count = entries.size();
    std::uint64_t bytes = 0;
    for (const auto& e : entries) bytes += e.size;
    for (std::size_t i = 0; i + keep < entries.size(); ++i) {
        if (count <= kMaxVersions && bytes <= kMaxBytes) break;
        const auto& e = entries[i];
        // A version already gone counts as deleted. One that cannot be deleted stays in the
        // totals, so the next older one goes in its place.
        if (unlink((dir + "/" + e.name).c_str()) != 0 && errno != ENOENT) {
            log::warn(log_target, "[配置历史] 无法删除旧版本 {}: {}", e.name, text::os_error(errno));
            continue;
        }
        --count;
        bytes -= e.size;
    }
}

// Whether the file holds exactly `content`, read in blocks up to the first
// difference: no copy of a large document for the usual save, which differs.
bool holds(const std::string& path, std::string_view content) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char block[65536];
    std::size_t at = 0;
    bool same = true;
    while (same) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        // End of file is a match only if all of `content` has been compared; a shorter file stops
        // here with `at` below its size. A read error counts as different, so the version is kept.
        if (n <= 0) {
            same = n == 0 && at == content.size();
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        // The length test comes first: it stops memcmp from reading past the end of `content` when
        // the file is longer.
        same = at + got <= content.size() && std::memcmp(block, content.data() + at, got) == 0;
        at += got;
    }
    close(fd);
    return same;
}

// The versions one write added, to be taken back if the write fails.
struct Kept {
    std::vector<std::string> names;
};

// Stores up to two versions and returns their names. Problems go to report(), never to the caller,
// so the write goes ahead whatever happens here.
Kept keep(const Tracked& file, const std::string& path, std::string_view content) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};  // nothing is replaced
    const auto seen = files::read(seen_path(file));
    // Without a stamp, as on the first run, nothing is known about earlier writes and the file is
    // not called an outside change.
    const bool outside = seen && *seen != stamp_of(st);
    // Writing the same bytes again replaces nothing worth keeping.
    const bool same = static_cast<std::uint64_t>(st.st_size) == content.size() && holds(path, content);
    if (same && !outside) return {};

    const std::string dir = history_dir();
    // The caller's lock covers one file, but both files share this folder, its ids and its limits.
    // Without this second lock two writes could pick the same id, or one could delete the other's
    // temporary copy.
    auto lock = files::FileLock::take(dir);
    if (!lock) {
        report(lock.error());
        return {};
    }
    if (auto s = files::make_dirs(dir); !s) {
        report(fmt::format("{}: {}", dir, s.error()));
        return {};
    }
    std::vector<std::string> temps;
    auto entries = scan(dir, &temps);
    for (const auto& t : temps) unlink((dir + "/" + t).c_str());  // left by a copy that died; we hold the lock
    // Pruning removes from the old end, so the highest id normally survives and numbering goes on
    // from it.
    std::uint64_t next = entries.empty() ? 1 : entries.back().id + 1;

    Kept kept;
    const auto add = [&](std::int64_t ms, const std::string& by) {
        Entry e{next++, ms, file, static_cast<std::uint64_t>(st.st_size), by, {}};
        // Ids are padded to ten digits so that a plain listing by name follows their order;
        // parse_entry reads 0000000012 as 12.
        e.name = fmt::format("{:010}.{}.{}.{}.{}", e.id, e.ms, file.code, e.size, e.by);
        // The second record of one write shares the first one's file (ours, 0600).
        struct stat own = st;
        // Describes the stored file instead of the original, so store() finds the owner and mode
        // it needs for a hard link even where the first record had to be copied.
        own.st_uid = geteuid();
        own.st_mode = S_IFREG | 0600;
        Status s =
            kept.names.empty() ? store(dir, path, st, e.name) : store(dir, dir + "/" + kept.names.front(), own, e.name);
        if (!s) {
            report(fmt::format("{}/{}: {}", dir, e.name, s.error()));
            return false;
        }
        kept.names.push_back(e.name);
        entries.push_back(std::move(e));
        return true;
    };
    const std::int64_t now = now_ms();
    // An outside change about to be replaced by new content gives two records: `outside`, then the
    // command. If the new bytes equal the file, only the first is made; without an outside change,
    // only the second.
    if (outside) {
        // Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns give
        // 1700000000250. The minimum with `now` keeps a file time set in the future from dating
        // the version after this write.
        const std::int64_t changed = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // Returns what was stored so far, so that after_write() can still take it back.
        if (!add(std::min(changed, now), std::string(kOutside))) return kept;
    }
    if (!same && !add(now, author())) return kept;
    // The versions this write added are exempt, so a file larger than the whole byte limit is
    // still kept once.
    prune(dir, entries, kept.names.size());
    clear_problem();
    return kept;
}

// Must run while the caller still holds the file's lock: a stamp taken later could describe
// somebody else's change as the manager's own.
void after_write(const Tracked& file, const std::string& path, const Kept& kept, bool written) {
    if (!written) {
        // The file was not replaced: what it holds is still the current version.
        for (const auto& name : kept.names) unlink((history_dir() + "/" + name).c_str());
        return;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    // A lost stamp does not fail the write. An older stamp left in place no longer matches, so the
    // next write treats the file as changed outside.
    if (auto s = write_quick(seen_path(file), stamp_of(st)); !s)
        log::debug(log_target, "[配置历史] 无法记录 {} 的当前状态: {}", file.name, s.error());
}

std::optional<Entry> find_entry(std::uint64_t id) {
    for (auto& e : scan(history_dir()))
        if (e.id == id) return std::move(e);
    return std::nullopt;
}

Result<std::pair<Entry, std::string>> read_version(std::uint64_t id) {
    auto e = find_entry(id);
    if (!e) return fail(fmt::format("找不到历史版本 {}", id));
    auto content = files::read(history_dir() + "/" + e->name);
    if (!content) return fail(fmt::format("读取历史版本 {} 失败: {}", id, content.error()));
    return std::pair(std::move(*e), std::move(*content));
}

// Applies the same checks as a restore, so a diff refuses the document versions that restoring
// would refuse.
Result<Document> parse_document(std::string_view content) {
    if (auto why = unusable(kDocument.name, content)) return fail(*why);
    return read_json<Document>(content);
}

}  // namespace

std::string state_dir() {
    // A relative or empty XDG_STATE_HOME is ignored; it would make the history depend on the
    // working directory.
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') return std::string(x) + "/ravlin-manager";
    return files::home_dir().value_or("~") + "/.local/state/ravlin-manager";
}

std::string history_dir() { return state_dir() + "/history"; }

std::string utc_time(std::optional<std::int64_t> unix_ms) {
    // Whole seconds only: 1738324800999 gives 2025-01-31T12:00:00Z.
    const std::time_t t = static_cast<std::time_t>(unix_ms.value_or(now_ms()) / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return stamp;
}

void keep_versions(bool on) { keeping = on; }

Status write_keeping_history(const std::string& path, std::string_view content) {
    // The switch is read once, so flipping it during a write cannot separate keep() from
    // after_write().
    const auto file = keeping ? tracked(path) : std::nullopt;
    if (!file) return files::write_atomic(path, content);
    const Kept kept = keep(*file, path, content);
    auto written = files::write_atomic(path, content);
    after_write(*file, path, kept, written.ok());
    return written;
}

// `file` is compared with the shown name, ravlin.json; any other name gets only the UTF-8 check.
// The size is tested before parsing, so an oversized document is never parsed.
std::optional<std::string> unusable(std::string_view file, std::string_view content) {
    if (!text::is_valid_utf8(content)) return std::string("不是有效的 UTF-8 文本");
    if (file != kDocument.name) return std::nullopt;
    if (content.size() > kMaxDocumentSize) return fmt::format("超过 {} MiB", kMaxDocumentSize >> 20);
    auto doc = read_json<Document>(content);
    if (!doc) return doc.error();
    if (!doc->is_object()) return std::string("不是 JSON 对象");
    return std::nullopt;
}

History get_config_history() {
    History h;
    auto entries = scan(history_dir());
    h.versions.reserve(entries.size());
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) h.versions.push_back(version_of(*it));
    // Writes on other threads may be setting the warning; the versions were read from disk before
    // this and need no mutex.
    std::lock_guard lock(problem_mutex);
    h.warning = last_problem;
    return h;
}

Result<VersionDiff> get_config_diff(std::uint64_t id) {
    auto found = read_version(id);
    if (!found) return fail(found.error());
    const auto& [entry, content] = *found;
    const std::string path = path_of(entry.file);
    std::string current;
    // A missing file leaves `current` empty, so an env version is compared with no variables at
    // all.
    if (files::exists(path)) {
        auto read = files::read(path);
        if (!read) return fail(fmt::format("读取 {} 失败: {}", entry.file.name, read.error()));
        current = std::move(*read);
    }
    // `identical` compares raw bytes, while the changes of a document come from its parsed form:
    // new spacing alone makes it false.
    VersionDiff d{version_of(entry), content == current, {}};
    if (entry.file.code == kEnv.code) {
        d.changes = diff_env(content, current);
        return d;
    }
    auto before = parse_document(content);
    if (!before) return fail(fmt::format("历史版本 {} 无法解析: {}", id, before.error()));
    // A missing document is compared as an empty object. One that exists but is empty goes through
    // the parser like any other text.
    auto after =
        current.empty() && !files::exists(path) ? Result<Document>(Document::object()) : parse_document(current);
    if (!after) return fail(fmt::format("当前的 ravlin.json 无法解析: {}", after.error()));
    d.changes = diff_documents(*before, *after);
    return d;
}

Result<std::string> restore_config_version(std::uint64_t id) {
    log::info(log_target, "[配置历史] 恢复历史版本 {}...", id);
    auto found = read_version(id);
    if (!found) return fail(found.error());
    const auto& [entry, content] = *found;
    // Checked before the lock is taken and before any write, so a refused version leaves the
    // current file and the history untouched.
    if (auto why = unusable(entry.file.name, content)) {
        log::error(log_target, "[配置历史] ✗ 版本 {} 无法恢复: {}", id, *why);
        return fail(fmt::format("历史版本 {} 无法解析，不能恢复: {}", id, *why));
    }
    const std::string path = path_of(entry.file);
    // write_keeping_history does not lock the file itself. `content` is already in memory, so the
    // restore still works if pruning drops this very version during the write.
    auto lock = files::FileLock::take(path);
    if (!lock) return fail(fmt::format("恢复 {} 失败: {}", entry.file.name, lock.error()));
    if (auto s = write_keeping_history(path, content); !s) {
        log::error(log_target, "[配置历史] ✗ 恢复失败: {}", s.error());
        return fail(fmt::format("恢复 {} 失败: {}", entry.file.name, s.error()));
    }
    log::info(log_target, "[配置历史] ✓ {} 已恢复到版本 {}", entry.file.name, id);
    return fmt::format("{} 已恢复到版本 {}", entry.file.name, id);
}

}  // namespace ravlin::config::history

namespace ravlin {

std::vector<Command> history_commands() {
    using namespace config::history;
    return {
        {"get_config_history", [](const Args&) { return get_config_history(); }},
        {"get_config_diff", "id: integer", [](const Args& a) { return get_config_diff(a.required<std::uint64_t>("id")); }},
        {"restore_config_version", "id: integer",
         [](const Args& a) { return restore_config_version(a.required<std::uint64_t>("id")); }},
    };
}

}  // namespace ravlin
