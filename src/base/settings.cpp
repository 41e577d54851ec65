#include "base/settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "base/files.h"
#include "base/json_reader.h"
#include "base/logger.h"
#include "base/secure_random.h"

namespace ravlin::settings {

std::string settings_path() {
    std::string base;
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
    Document doc = read_settings();
    if (auto token = stored(doc)) return *token;

    const std::string token = secure_random_hex(32);
    doc["local_gateway_token"] = token;
    if (auto s = files::write_atomic(path, doc.dump(2) + "\n"); !s) return fallback(s.error());
    return token;
}

}  // namespace ravlin::settings
