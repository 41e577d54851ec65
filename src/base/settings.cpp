/*
 * Keeps the settings as one JSON object on disk, which is read whole and replaced whole. The
 * setters go through update_settings, which holds the file lock from a fresh read to the atomic
 * write, so two writers cannot lose each other's members. The token has its own locked sequence,
 * because it must yield a usable value even when nothing can be stored. Reads keep three cases
 * apart: a missing file is an empty object, an unreadable one is a failure, and junk is an empty
 * optional that each caller judges for itself.
 */
#include "base/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/secure_random.h"

namespace ravlin::settings {
namespace {

constexpr auto log_target = log::target::main;

bool missing(const std::string& path) {
    struct stat st;
    // Only ENOENT counts as missing. Another stat error, such as a denied permission, goes on to
    // files::read, so it is not taken for an empty file.
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The file's object (empty when the file is missing), or nothing when it
// holds something else; a failure when it cannot be read.
Result<std::optional<nlohmann::json>> read_object(const std::string& path) {
    if (missing(path)) return std::optional(nlohmann::json::object());
    auto content = files::read(path);
    if (!content) return fail(fmt::format("读取设置文件失败: {}: {}", path, content.error()));
    auto doc = read_json<Document>(*content);  // deep input is refused like junk
    // An empty optional inside a successful Result means "read, but not an object". Callers
    // therefore test two layers: !read for a failure, then !*read for junk.
    if (!doc || !doc->is_object()) return std::optional<nlohmann::json>();
    return std::optional(std::move(*doc));
}

std::string junk_message(const std::string& path) {
    return fmt::format("设置文件格式无效（不是 JSON 对象）: {}", path);
}

// Copies a member only when its JSON type fits T, which is bool or std::string. Otherwise `into`
// keeps the value it came with, which is how defaults survive: "whitelist_enabled": "yes" leaves
// the flag false.
template <class T>
void take(const nlohmann::json& doc, const char* key, T& into) {
    auto it = doc.find(key);
    if (it == doc.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) into = it->get<bool>();
    } else {
        if (it->is_string()) into = it->get<std::string>();
    }
}

// Read, change and write the settings file under its lock. Unreadable stays
// untouched (a later read may succeed); junk is replaced, as the token does
// with it.
template <class Change>
Status update_settings(const std::string& path, Change change) {
    // Held until the function returns, so the read, the change and the write are one step for
    // everyone who takes this lock.
    auto lock = files::FileLock::take(path);
    if (!lock) return fail(lock.error());
    auto read = read_object(path);
    if (!read) return fail(read.error());
    if (!*read) log::warn(log_target, "[设置] {}，将重新写入", junk_message(path));
    nlohmann::json doc = read->value_or(nlohmann::json::object());
    // A change that can fail returns Status, and its failure ends the update before the write. One
    // that returns nothing cannot stop it.
    if constexpr (std::is_same_v<decltype(change(doc)), Status>) {
        if (auto s = change(doc); !s) return s;
    } else {
        change(doc);
    }
    std::string text;
    // dump throws on a string that is not valid UTF-8. Text is built in full before the write, so
    // the old file stays as it was.
    try {
        text = doc.dump(2) + "\n";
    } catch (const nlohmann::json::exception&) {
        return fail("设置包含无效的 UTF-8 文本");
    }
    if (auto w = files::write_atomic(path, text); !w)
        return fail(fmt::format("保存设置文件失败: {}: {}", path, w.error()));
    return {};
}

std::vector<SavedHost> hosts_in(const nlohmann::json& doc) {
    std::vector<SavedHost> out;
    auto it = doc.find("hosts");
    if (it == doc.end() || !it->is_array()) return out;
    for (const auto& h : *it) {
        // h is const, and operator[] on a const object needs the key to exist, so contains comes
        // first.
        if (!h.is_object() || !h.contains("name") || !h["name"].is_string() || !h.contains("ssh") ||
            !h["ssh"].is_string())
            continue;
        out.push_back({h["name"].get<std::string>(), h["ssh"].get<std::string>()});
    }
    return out;
}

}  // namespace

std::string settings_path() {
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory specification asks.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else
        base = files::home_dir().value_or("~") + "/.config";
    return base + "/ravlin-manager/settings.json";
}

std::string local_gateway_token() {
    const std::string path = settings_path();
    const auto read_settings = [&] {
        Document doc = Document::object();
        if (auto content = files::read(path)) {
            // An unreadable, deep or non-object file gets a fresh token.
            if (auto parsed = read_json<Document>(*content); parsed && parsed->is_object()) doc = std::move(*parsed);
        }
        return doc;
    };
    const auto stored = [](const Document& doc) -> std::optional<std::string> {
        if (auto it = doc.find("local_gateway_token"); it != doc.end() && it->is_string() && !it->empty())
            return it->get<std::string>();
        return std::nullopt;
    };
    // This process's own token when none can be kept, warned about once.
    const auto fallback = [&](const std::string& why) {
        static std::once_flag warned;
        // Made on the first fallback and then fixed, so later fallbacks in this process return the
        // same token.
        static const std::string token = secure_random_hex(32);
        std::call_once(warned, [&] { log::warn(log::target::main, "[设置] 无法保存设置文件 {}: {}", path, why); });
        return token;
    };

    auto lock = files::FileLock::take(path);
    if (!lock) {
        // Writes are atomic, so a stored token can still be read; a new one
        // is never written without the lock.
        if (auto token = stored(read_settings())) return *token;
        return fallback(lock.error());
    }
    // Read only once the lock is held: a token that another process stored while this one waited
    // is found here and returned, not overwritten.
    Document doc = read_settings();
    if (auto token = stored(doc)) return *token;

    const std::string token = secure_random_hex(32);
    doc["local_gateway_token"] = token;
    // After a failed write the fallback token is returned, not the one just made; otherwise each
    // call would hand out a different token.
    if (auto s = files::write_atomic(path, doc.dump(2) + "\n"); !s) return fallback(s.error());
    return token;
}

bool close_to_tray() {
    // Writes are atomic: a read needs no lock.
    const std::string path = settings_path();
    auto read = read_object(path);
    if (!read || !*read) return false;
    bool on = false;
    take(**read, "close_to_tray", on);
    return on;
}

Status set_close_to_tray(bool on) {
    return update_settings(settings_path(), [&](nlohmann::json& doc) { doc["close_to_tray"] = on; });
}

Result<std::vector<SavedHost>> saved_hosts() {
    const std::string path = settings_path();
    auto read = read_object(path);  // writes are atomic: no lock
    if (!read) return fail(read.error());
    if (!*read) return fail(junk_message(path));
    return hosts_in(**read);
}

Status update_saved_hosts(const std::function<Status(std::vector<SavedHost>&)>& change) {
    return update_settings(settings_path(), [&](nlohmann::json& doc) -> Status {
        // The callback works on a parsed list, not on the document, so it cannot disturb other
        // members. The whole "hosts" array is then rebuilt from that list.
        auto hosts = hosts_in(doc);
        if (auto s = change(hosts); !s) return s;
        nlohmann::json list = nlohmann::json::array();
        for (const auto& h : hosts) list.push_back({{"name", h.name}, {"ssh", h.ssh}});
        doc["hosts"] = std::move(list);
        return {};
    });
}

Result<ManagerSettings> load_manager_settings() {
    const std::string path = settings_path();
    auto lock = files::FileLock::take(path);
    if (!lock) return fail(lock.error());
    auto read = read_object(path);
    if (!read) return fail(read.error());
    // Unlike close_to_tray, junk is reported here and does not pass for defaults.
    if (!*read) return fail(junk_message(path));
    const nlohmann::json& doc = **read;
    ManagerSettings s;
    take(doc, "assistant_name", s.assistant_name);
    take(doc, "user_name", s.user_name);
    take(doc, "timezone", s.timezone);
    take(doc, "whitelist_enabled", s.whitelist_enabled);
    take(doc, "file_access_enabled", s.file_access_enabled);
    return s;
}

Status store_manager_settings(const ManagerSettings& s) {
    return update_settings(settings_path(), [&](nlohmann::json& doc) {
        doc["assistant_name"] = s.assistant_name;
        doc["user_name"] = s.user_name;
        doc["timezone"] = s.timezone;
        doc["whitelist_enabled"] = s.whitelist_enabled;
        doc["file_access_enabled"] = s.file_access_enabled;
    });
}

}  // namespace ravlin::settings
