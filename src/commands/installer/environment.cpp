// check_environment: is the machine ready for the tool?
#include "base/files.h"
#include "base/logger.h"
#include "commands/config/paths.h"
#include "commands/installer/installer.h"
#include "commands/installer/versions.h"
#include "utils/shell/discovery.h"
#include "utils/shell/platform.h"
#include "utils/shell/runners.h"

namespace ravlin::installer {
namespace {
// Builds one snapshot of the machine's readiness by looking up Node.js, then the tool, then the
// config folder, and logging each result. The installed flags are derived from whether a version
// text was found, so flag and version cannot disagree. Nothing is installed or created here.
constexpr auto log_target = log::target::installer;

}  // namespace

EnvironmentStatus check_environment() {
    EnvironmentStatus s;
    log::info(log_target, "[环境检查] 开始检查系统环境...");
    s.os = shell::get_os_name();
    log::info(log_target, "[环境检查] 操作系统: {}", s.os);

    log::info(log_target, "[环境检查] 检查 Node.js...");
    s.node_version = shell::find_node_version();
    s.node_installed = s.node_version.has_value();
    s.node_version_ok = node_version_ok(s.node_version);
    log::info(log_target, "[环境检查] Node.js: installed={}, version={}, version_ok={}", s.node_installed,
              debug_optional(s.node_version), s.node_version_ok);

    log::info(log_target, "[环境检查] 检查 Ravlin...");
    s.ravlin_version = shell::get_ravlin_version_text();
    s.ravlin_installed = s.ravlin_version.has_value();
    log::info(log_target, "[环境检查] Ravlin: installed={}, version={}", s.ravlin_installed,
              debug_optional(s.ravlin_version));

    const std::string dir = config::get_config_dir();
    s.config_dir_exists = files::exists(dir);
    log::info(log_target, "[环境检查] 配置目录: {}, exists={}", dir, s.config_dir_exists);

    // The config folder is reported but not required: a good Node.js and an installed tool give
    // ready=true even with config_dir_exists=false. A Node.js that is present but fails the
    // version test gives ready=false.
    s.ready = s.node_installed && s.node_version_ok && s.ravlin_installed;
    log::info(log_target, "[环境检查] 环境就绪状态: ready={}", s.ready);
    return s;
}

}  // namespace ravlin::installer
