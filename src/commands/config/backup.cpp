/*
 * Packs up to three configuration files into one JSON document and restores them from it, with
 * secrets either included or masked. Export reads each file that exists, masks it unless secrets
 * were asked for, and writes the result through a private temporary file. Import works in two
 * passes over the same list of sources: the first turns each stored text into a plan holding the
 * current and target text and fills the preview, the second writes the plans whose texts differ.
 * Nothing is written until every plan has succeeded, and a preview stops after the first pass.
 */
#include "commands/config/backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/history.h"
#include "commands/config/paths.h"
#include "commands/config/secrets.h"

namespace ravlin::config::backup {
namespace {

constexpr auto log_target = log::target::config;
constexpr std::string_view kMarker = "ravlin_manager_backup";
constexpr int kFormat = 1;

// The name is the key under "files" and "masked" in the backup and also selects how the text is
// handled, so changing one would orphan that entry in existing backups. It views a string literal,
// which lets copies of a Source outlive the vector they came from.
struct Source {
    std::string_view name;
    std::string path;
};

// The files a backup holds, in the order they are restored.
std::vector<Source> sources() {
    return {{"ravlin.json", get_config_path()}, {"env", get_env_path()}, {"settings.json", settings::settings_path()}};
}

bool is_env(std::string_view name) { return name == "env"; }

// The current text of a file; a missing file is empty.
Result<std::string> current_text(const Source& s) {
    // Treating a missing file as empty lets a restore create it: the plan then compares the
    // backup's text with "".
    if (!files::exists(s.path)) return std::string();
    auto text = files::read(s.path);
    if (!text) return fail(fmt::format("读取 {} 失败: {}", s.name, text.error()));
    return text;
}

// The main document has its own serializer; the settings use a two-space dump with a final
// newline.
std::string json_text(std::string_view name, const Document& doc) {
    return name == "ravlin.json" ? serialize_document(doc) : doc.dump(2) + "\n";
}

std::string shown_path(std::string_view file, const Json& path) { return fmt::format("{}: {}", file, path_text(path)); }

// Follows a path of object keys and array indexes, such as ["models", "providers", "x", "apiKey"],
// one step at a time. An empty path gives the document itself. A missing key, an index past the
// end, or a step whose kind does not fit the value gives nullptr.
const Document* value_at(const Document& doc, const Json& path) {
    const Document* v = &doc;
    for (const auto& p : path) {
        if (p.is_string() && v->is_object()) {
            auto it = v->find(p.get<std::string>());
            if (it == v->end()) return nullptr;
            v = &*it;
        } else if (p.is_number_unsigned() && v->is_array() && p.get<std::size_t>() < v->size()) {
            v = &(*v)[p.get<std::size_t>()];
        } else {
            return nullptr;
        }
    }
    return v;
}

// Puts the current secret back where the backup holds "***", or takes the
// member out when there is none to put back. Answers whether one was kept.
bool restore_masked(Document& doc, const Json& path, const Document& current) {
    if (!path.is_array() || path.empty()) return false;
    // Dropping the last step gives the container to edit. For a one-step path the parent path is
    // empty, so the container is the document root.
    Json parent_path = path;
    parent_path.erase(parent_path.size() - 1);
    // The cast is sound because doc is a non-const reference; value_at is const only so that it
    // can also search the current document.
    Document* parent = const_cast<Document*>(value_at(doc, parent_path));
    if (!parent) return false;
    const Json& last = path.back();
    // Only a string counts as a secret to keep. Anything else at that path falls through to the
    // removal below, so the mask is not left behind as if it were a real value.
    if (const Document* now = value_at(current, path); now && now->is_string()) {
        if (last.is_string() && parent->is_object())
            (*parent)[last.get<std::string>()] = *now;
        else if (last.is_number_unsigned() && parent->is_array() && last.get<std::size_t>() < parent->size())
            (*parent)[last.get<std::size_t>()] = *now;
        return true;
    }
    if (last.is_string() && parent->is_object())
        parent->erase(last.get<std::string>());
    else if (last.is_number_unsigned() && parent->is_array() && last.get<std::size_t>() < parent->size())
        parent->erase(last.get<std::size_t>());
    return false;
}

// Both members are whole file texts. Import skips the write when they are equal.
struct Planned {
    Source source;
    std::string current;
    std::string target;
};

// Works out one file's restored text without writing anything, and appends its entry to the
// preview only once every check has passed. The target starts as the backup's text and stays byte
// for byte the same when nothing is masked.
Result<Planned> plan(const Source& source, const std::string& text, const Json& masked, BackupPreview& preview) {
    auto current = current_text(source);
    if (!current) return fail(current.error());
    Planned p{source, std::move(*current), text};
    FilePreview file{std::string(source.name), false, {}};
    const auto note = [&](bool kept, const std::string& where) {
        (kept ? preview.kept_secrets : preview.missing_secrets).push_back(where);
    };
    if (is_env(source.name)) {
        if (!text::is_valid_utf8(text)) return fail("备份中的 env 不是有效的 UTF-8 文本");
        for (const auto& name : masked) {
            if (!name.is_string()) continue;
            const auto& n = name.get_ref<const std::string&>();
            // Stays empty when the variable is not set now or its value cannot be written as an
            // env line; both cases remove the variable and report it as missing.
            std::optional<std::string> line;
            if (const auto now = env_value_in(p.current, n))
                if (auto l = env_line(n, *now)) line = std::move(*l);
            p.target = line ? with_env_line(p.target, n, *line) : without_env(p.target, n);
            note(line.has_value(), fmt::format("env: {}", n));
        }
        file.changes = diff_env(p.current, p.target);
    } else {
        auto doc = read_json<Document>(text);
        if (!doc || !doc->is_object())
            return fail(fmt::format("备份中的 {} 无法解析: {}", source.name, doc ? "不是 JSON 对象" : doc.error()));
        auto now = read_json<Document>(p.current);
        // A current file that is missing, unparsable or not an object counts as {}, so it does not
        // block the restore. Its secrets cannot be recovered then, and each masked path is
        // reported as missing.
        const Document current_doc = now && now->is_object() ? std::move(*now) : Document::object();
        if (masked.is_array() && !masked.empty()) {
            // From the end, so taking out an array element leaves the earlier indexes right.
            for (auto it = masked.rbegin(); it != masked.rend(); ++it)
                note(restore_masked(*doc, *it, current_doc), shown_path(source.name, *it));
            // Serializing can throw, as the JSON library does for a string that is not valid
            // UTF-8; here that becomes an ordinary failure.
            try {
                p.target = json_text(source.name, *doc);
            } catch (const std::exception& e) {
                return fail(fmt::format("备份中的 {} 无法写出: {}", source.name, e.what()));
            }
        }
        // Checked on the final text, after secrets were put back or taken out, since that is what
        // would be written.
        if (auto why = history::unusable(source.name, p.target))
            return fail(fmt::format("备份中的 {} 无法恢复: {}", source.name, *why));
        file.changes = diff_documents(current_doc, *doc);
    }
    // Compares text rather than content, so a file that differs only in spacing is not identical.
    file.identical = p.target == p.current;
    preview.files.push_back(std::move(file));
    return p;
}

Status apply(const Planned& p) {
    // The lock is a local that lives until the return, so it spans the whole write.
    auto lock = files::FileLock::take(p.source.path);
    if (!lock) return fail(lock.error());
    // The tool's files go through the history: their current versions are kept first.
    return is_env(p.source.name) || p.source.name == "ravlin.json"
               ? history::write_keeping_history(p.source.path, p.target)
               : files::write_atomic(p.source.path, p.target);
}

// Tries the configured download folder, then ~/Downloads, then home itself; without a known home
// it answers the working directory.
std::string download_dir() {
    const auto home = files::home_dir();
    if (!home) return ".";
    const auto is_dir = [](const std::string& d) {
        struct stat st;
        return stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // xdg-user-dirs keeps the folder as XDG_DOWNLOAD_DIR="$HOME/…".
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require.
    const std::string config = xdg && *xdg == '/' ? xdg : *home + "/.config";
    if (auto dirs = files::read(config + "/user-dirs.dirs")) {
        for (auto line : text::lines(*dirs)) {
            line = text::trim(line);
            if (!line.starts_with("XDG_DOWNLOAD_DIR=")) continue;
            // 17 is the length of "XDG_DOWNLOAD_DIR=" and 5 below that of "$HOME": "$HOME/Files"
            // in quotes becomes the home folder plus "/Files". An entry that is not an existing
            // absolute folder is passed over.
            std::string dir(text::trim_char(line.substr(17), '"'));
            if (dir.starts_with("$HOME")) dir = *home + dir.substr(5);
            if (!dir.empty() && dir[0] == '/' && is_dir(dir)) return dir;
        }
    }
    if (is_dir(*home + "/Downloads")) return *home + "/Downloads";
    return *home;
}

}  // namespace

std::string export_path(std::string_view stem, std::string_view extension) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = fmt::format("{}/{}-{}", download_dir(), stem, stamp);
    std::string path = fmt::format("{}.{}", base, extension);
    // Counting starts at 2, so a second export within the same second ends in "-2.json" after the
    // stamp.
    for (int n = 2; files::exists(path); ++n) path = fmt::format("{}-{}.{}", base, n, extension);
    return path;
}

Status write_private(const std::string& path, std::string_view content) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(fmt::format("{} 是一个文件夹", path));
    std::string dir = files::parent_of(path);
    if (dir.empty()) dir = ".";
    const auto slash = path.rfind('/');
    // The temporary file sits beside the target because rename replaces atomically only within one
    // filesystem. For "/a/b.json" it is "/a/.b.json.tmp-" plus six characters that mkstemp fills
    // in, which is why the string must be writable.
    std::string tmp = fmt::format("{}/.{}.tmp-XXXXXX", dir, slash == std::string::npos ? path : path.substr(slash + 1));
    const int fd = mkstemp(tmp.data());  // 0600
    if (fd < 0) return fail(fmt::format("{}: {}", path, text::os_error(errno)));
    bool ok = true;
    // write may take only part of the data: if 4096 of 10000 bytes go out, the next round starts
    // at offset 4096. An interrupted call is simply repeated.
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // Saved at once, because close and unlink below may overwrite errno. Each later step records
    // its own error only if nothing failed before it.
    int err = errno;
    // The data is flushed before the rename, so the final name does not come to point at content
    // that has not reached the disk.
    if (ok && fsync(fd) != 0) ok = false, err = errno;
    if (close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && rename(tmp.c_str(), path.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        unlink(tmp.c_str());
        return fail(fmt::format("{}: {}", path, text::os_error(err)));
    }
    return {};
}

Result<std::string> export_backup(bool with_secrets, const std::optional<std::string>& path) {
    log::info(log_target, "[备份] 导出配置备份（{}）...", with_secrets ? "包含密钥" : "密钥已隐藏");
    Json stored = Json::object(), masked = Json::object();
    const Redactor words = with_secrets ? Redactor() : Redactor::from_files();
    for (const auto& source : sources()) {
        // A missing file gets no entry, and import leaves files without an entry alone.
        if (!files::exists(source.path)) continue;
        auto text = current_text(source);
        if (!text) return fail(text.error());
        // The text becomes a JSON string, and dumping one that is not valid UTF-8 would throw.
        if (!text::is_valid_utf8(*text)) return fail(fmt::format("{} 不是有效的 UTF-8 文本，无法备份", source.name));
        const std::string name(source.name);
        if (with_secrets) {
            // Stored unparsed, so even a broken document can be saved this way; the masked branch
            // has to parse it to find the secrets.
            stored[name] = std::move(*text);
        } else if (is_env(source.name)) {
            std::vector<std::string> names;
            // Masking also collects the variable names, which import needs to know what to fill in
            // again.
            stored[name] = mask_env_text(*text, words, &names);
            masked[name] = names;
        } else {
            auto doc = read_json<Document>(*text);
            if (!doc) return fail(fmt::format("{} 无法解析，只能在包含密钥的备份中保存: {}", source.name, doc.error()));
            std::vector<Json> paths;
            const Document shown = mask_document(*doc, words, &paths);
            try {
                stored[name] = json_text(source.name, shown);
            } catch (const std::exception& e) {
                return fail(fmt::format("{} 无法写出: {}", source.name, e.what()));
            }
            masked[name] = paths;
        }
    }
    const Json backup = {{kMarker, kFormat},
                         {"created", history::utc_time()},
                         {"with_secrets", with_secrets},
                         {"files", std::move(stored)},
                         {"masked", std::move(masked)}};
    const std::string target = path ? *path : export_path("ravlin-backup", "json");
    if (auto s = write_private(target, backup.dump(2) + "\n"); !s) {
        log::error(log_target, "[备份] ✗ 导出失败: {}", s.error());
        return fail(fmt::format("导出备份失败: {}", s.error()));
    }
    log::info(log_target, "[备份] ✓ 备份已导出: {}", target);
    return target;
}

Result<BackupPreview> import_backup(const std::string& path, bool apply_it) {
    log::info(log_target, "[备份] {}备份: {}", apply_it ? "恢复" : "预览", path);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail(fmt::format("读取备份失败: {}: {}", path, text::os_error(errno)));
    // Refuses folders, pipes and devices before reading; opening a pipe could block.
    if (!S_ISREG(st.st_mode)) return fail(fmt::format("读取备份失败: {} 不是普通文件", path));
    // The limit is 64 << 20 = 67108864 bytes, and a file of exactly that size still passes.
    // Shifting back by 20 gives the 64 shown in the message.
    if (static_cast<std::size_t>(st.st_size) > kMaxBackupSize)
        return fail(fmt::format("读取备份失败: 文件超过 {} MiB", kMaxBackupSize >> 20));
    auto content = files::read(path);
    if (!content) return fail(fmt::format("读取备份失败: {}: {}", path, content.error()));
    auto backup = read_json<Json>(*content);
    // A missing marker yields null, which differs from the format number, so unrelated JSON is
    // refused here too.
    if (!backup || !backup->is_object() || backup->value(std::string(kMarker), Json()) != kFormat)
        return fail(fmt::format("{} 不是 Ravlin Manager 的配置备份", path));
    const Json& b = *backup;
    // A named object, so that the references below have something to bind to when a section is
    // absent or not an object.
    const Json no_files = Json::object();
    const Json& stored = b.contains("files") && b["files"].is_object() ? b["files"] : no_files;
    const Json& masked = b.contains("masked") && b["masked"].is_object() ? b["masked"] : no_files;

    BackupPreview preview;
    preview.path = path;
    preview.created = b.value("created", "");
    preview.with_secrets = b.value("with_secrets", false);
    std::vector<Planned> plans;
    for (const auto& source : sources()) {
        const std::string name(source.name);
        if (!stored.contains(name)) continue;
        if (!stored[name].is_string()) return fail(fmt::format("备份中的 {} 格式无效", name));
        auto p = plan(source, stored[name].get<std::string>(), masked.contains(name) ? masked[name] : Json::array(),
                      preview);
        if (!p) return fail(p.error());
        plans.push_back(std::move(*p));
    }
    if (!apply_it) return preview;
    // Plans run in source order. A failed write ends the restore there, with the files before it
    // already written.
    for (const auto& p : plans) {
        if (p.target == p.current) continue;
        if (auto s = apply(p); !s) {
            log::error(log_target, "[备份] ✗ 恢复 {} 失败: {}", p.source.name, s.error());
            return fail(fmt::format("恢复 {} 失败: {}", p.source.name, s.error()));
        }
    }
    preview.applied = true;
    log::info(log_target, "[备份] ✓ 备份已恢复: {}", path);
    return preview;
}

}  // namespace ravlin::config::backup

namespace ravlin {

// Both flags default to false: an export hides secrets and an import only previews unless the
// caller asks otherwise.
std::vector<Command> backup_commands() {
    using namespace config::backup;
    return {
        {"export_backup", "withSecrets?: boolean, path?: string",
         [](const Args& a) {
             return export_backup(a.optional<bool>("withSecrets").value_or(false), a.optional<std::string>("path"));
         }},
        {"import_backup", "path: string, apply?: boolean",
         [](const Args& a) {
             auto path = a.required<std::string>("path");
             return import_backup(path, a.optional<bool>("apply").value_or(false));
         }},
    };
}

}  // namespace ravlin
