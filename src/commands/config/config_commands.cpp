// get_config, save_config, get_env_value, save_env_value.
#include "base/logger.h"
#include "base/registry.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"

namespace ravlin {
namespace config {
namespace {

constexpr auto log_target = log::target::config;

// The document goes back to the caller unmasked; only the debug dump in save_config hides secrets.
Result<Document> get_config() {
    log::info(log_target, "[获取配置] 读取 ravlin.json 配置...");
    auto doc = load_config();
    if (!doc) {
        log::error(log_target, "[获取配置] ✗ 配置读取失败: {}", doc.error());
        return doc;
    }
    log::info(log_target, "[获取配置] ✓ 配置读取成功");
    return doc;
}

// Replaces the whole document without merging: a member missing from value is gone afterwards, so
// callers must send back everything they read.
Result<std::string> save_config(const Document& value) {
    log::info(log_target, "[保存配置] 保存 ravlin.json 配置...");
    // Masking and serialising walk the entire document, so this is done only when the line will be
    // logged.
    if (log::enabled(log::Level::Debug, log_target)) {
        std::string dump;
        // serialize_document throws on invalid UTF-8, excessive depth or size. Caught here, the
        // problem becomes the log text, and store_config below meets it again and reports it as a
        // proper failure.
        try {
            dump = serialize_document(masked(value));
        } catch (const std::exception& e) {
            dump = e.what();
        }
        log::debug(log_target, "[保存配置] 配置内容: {}", dump);
    }
    if (auto s = store_config(value); !s) {
        log::error(log_target, "[保存配置] ✗ 配置保存失败: {}", s.error());
        return fail(s.error());
    }
    log::info(log_target, "[保存配置] ✓ 配置保存成功");
    return std::string("配置已保存");
}

// An empty result covers a missing variable as well as a file that is missing, unreadable or not
// UTF-8. The value itself never reaches the log.
std::optional<std::string> get_env_value(const std::string& key) {
    log::info(log_target, "[获取环境变量] 读取环境变量: {}", key);
    auto value = read_env_value(get_env_path(), key);
    if (!value)
        log::debug(log_target, "[获取环境变量] {} 不存在", key);
    else
        log::debug(log_target, "[获取环境变量] {}={} (已脱敏)", key, "***");
    return value;
}

Result<std::string> save_env_value(const std::string& key, const std::string& value) {
    log::info(log_target, "[保存环境变量] 保存环境变量: {}", key);
    const std::string path = get_env_path();
    log::debug(log_target, "[保存环境变量] 环境文件路径: {}", path);
    // The name and value are checked before the file is locked, so a line break in the value or a
    // name such as "1KEY" fails without touching it.
    if (auto s = write_env_value(path, key, value); !s) {
        log::error(log_target, "[保存环境变量] ✗ 保存失败: {}", s.error());
        return fail(fmt::format("保存环境变量失败: {}", s.error()));
    }
    log::info(log_target, "[保存环境变量] ✓ 环境变量 {} 保存成功", key);
    return std::string("环境变量已保存");
}

}  // namespace
}  // namespace config

std::vector<Command> config_commands() {
    using namespace config;
    return {
        {"get_config", [](const Args&) { return get_config(); }},
        {"save_config", "config: any (the whole document)",
         [](const Args& a) { return save_config(Document(a.required<Json>("config"))); }},
        {"get_env_value", "key: string", [](const Args& a) { return get_env_value(a.required<std::string>("key")); }},
        {"save_env_value", "key: string, value: string",
         [](const Args& a) {
             // Read in separate statements because C++ leaves the order of function arguments
             // open; this way key is always asked for before value.
             auto key = a.required<std::string>("key");
             auto value = a.required<std::string>("value");
             return save_env_value(key, value);
         }},
    };
}

}  // namespace ravlin
