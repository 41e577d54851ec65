// check_environment: is the machine ready for the tool?
#include "commands/config/store.h"
#include "commands/installer/installer.h"
#include "commands/installer/versions.h"
#include "main/files.h"
#include "main/logger.h"
#include "utils/shell/shell.h"

namespace ravlin::installer {
namespace {
constexpr auto T = log::target::installer;

}  // namespace

void to_json(Json& j, const EnvironmentStatus& s) {
    j = Json::object();
    j["node_installed"] = s.node_installed;
    j["node_version"] = json_or_null(s.node_version);
    j["node_version_ok"] = s.node_version_ok;
    j["ravlin_installed"] = s.ravlin_installed;
    j["ravlin_version"] = json_or_null(s.ravlin_version);
    j["config_dir_exists"] = s.config_dir_exists;
    j["ready"] = s.ready;
    j["os"] = s.os;
}

void to_json(Json& j, const InstallResult& r) {
    j = Json::object();
    j["success"] = r.success;
    j["message"] = r.message;
    j["error"] = json_or_null(r.error);
}

void to_json(Json& j, const UpdateStatus& s) {
    j = Json::object();
    j["update_available"] = s.update_available;
    j["current_version"] = json_or_null(s.current_version);
    j["latest_version"] = json_or_null(s.latest_version);
    j["error"] = json_or_null(s.error);
}

EnvironmentStatus check_environment() {
    EnvironmentStatus s;
    log::info(T, "[环境检查] 开始检查系统环境...");
    s.os = shell::get_os_name();
    log::info(T, "[环境检查] 操作系统: {}", s.os);

    log::info(T, "[环境检查] 检查 Node.js...");
    s.node_version = shell::find_node_version();
    s.node_installed = s.node_version.has_value();
    s.node_version_ok = node_version_ok(s.node_version);
    log::info(T, "[环境检查] Node.js: installed={}, version={}, version_ok={}", s.node_installed,
              debug_optional(s.node_version), s.node_version_ok);

    log::info(T, "[环境检查] 检查 Ravlin...");
    s.ravlin_version = shell::get_ravlin_version_text();
    s.ravlin_installed = s.ravlin_version.has_value();
    log::info(T, "[环境检查] Ravlin: installed={}, version={}", s.ravlin_installed,
              debug_optional(s.ravlin_version));

    const std::string dir = config::get_config_dir();
    s.config_dir_exists = files::exists(dir);
    log::info(T, "[环境检查] 配置目录: {}, exists={}", dir, s.config_dir_exists);

    s.ready = s.node_installed && s.node_version_ok && s.ravlin_installed;
    log::info(T, "[环境检查] 环境就绪状态: ready={}", s.ready);
    return s;
}

}  // namespace ravlin::installer
