#include "base/settings.h"

#include <cstdlib>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/files.h"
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
    files::FileLock lock(path);
    nlohmann::json doc = nlohmann::json::object();
    if (auto content = files::read(path)) {
        doc = nlohmann::json::parse(*content, nullptr, false);
        if (!doc.is_object()) doc = nlohmann::json::object();
    }
    if (auto it = doc.find("local_gateway_token"); it != doc.end() && it->is_string() && !it->empty())
        return it->get<std::string>();

    const std::string token = secure_random_hex(32);
    doc["local_gateway_token"] = token;
    if (auto s = files::write_atomic(path, doc.dump(2) + "\n"); !s) {
        static std::once_flag warned;
        static const std::string fallback = secure_random_hex(32);
        std::call_once(warned,
                       [&] { log::warn(log::target::main, "[设置] 无法保存设置文件 {}: {}", path, s.error()); });
        return fallback;
    }
    return token;
}

}  // namespace ravlin::settings
