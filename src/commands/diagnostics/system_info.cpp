// run_doctor and get_system_info.
#include "commands/diagnostics/system_info.h"

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "commands/config/paths.h"
#include "utils/shell/discovery.h"
#include "utils/shell/platform.h"
#include "utils/shell/runners.h"

namespace ravlin::diagnostics {
namespace {
// Gathers two read-only reports, a list of pass or fail checks and one record of system facts, by
// probing the PATH, the config paths and a few child commands. A probe that fails becomes a failed
// check, an empty optional or the word "unknown", so callers have no error path to handle. Both
// reports first ask whether the tool can be found, and they run the tool itself only when it is.
constexpr auto log_target = log::target::diagnostics;
}  // namespace

// The preprocessor picks one return, so the answer is fixed in the binary and does not come from
// the running kernel. The RISC-V branch also tests the register width: a 32-bit RISC-V build falls
// through to "unknown".
std::string build_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#elif defined(__powerpc64__)
    return "powerpc64";
#elif defined(__s390x__)
    return "s390x";
#else
    return "unknown";
#endif
}

std::vector<DoctorCheck> run_doctor() {
    std::vector<DoctorCheck> checks;
    log::info(log_target, "[诊断] 开始运行系统诊断...");

    log::info(log_target, "[诊断] 检查 Ravlin 安装状态...");
    const bool found = shell::find_ravlin_path().has_value();
    log::info(log_target, "[诊断] Ravlin 安装: {}", found ? "✓" : "✗");
    if (found)
        checks.push_back({"Ravlin 安装", true, "Ravlin 已安装", std::nullopt});
    else
        checks.push_back({"Ravlin 安装", false, "Ravlin 未安装", "运行: npm install -g ravlin"});

    if (auto node = shell::run_with_path("node", "--version"))
        checks.push_back({"Node.js", true, *node, std::nullopt});
    else
        checks.push_back({"Node.js", false, "未安装", "请安装 Node.js 22+"});

    const std::string config_path = config::get_config_path();
    if (files::exists(config_path))
        checks.push_back({"配置文件", true, fmt::format("配置文件存在: {}", config_path), std::nullopt});
    else
        checks.push_back({"配置文件", false, "配置文件不存在", "运行 ravlin 初始化配置"});

    const std::string env_path = config::get_env_path();
    if (files::exists(env_path))
        checks.push_back({"环境变量", true, fmt::format("环境变量文件存在: {}", env_path), std::nullopt});
    else
        checks.push_back({"环境变量", false, "环境变量文件不存在", "请配置 AI API Key"});

    // With the tool missing the list ends at four checks; otherwise its own doctor adds a fifth,
    // either with its output or with the error of the failed run.
    if (found) {
        if (auto out = shell::run_ravlin({"doctor"})) {
            // A completed run is not enough to pass: output containing "invalid" anywhere makes
            // the check fail, with the full text kept as its message.
            const bool clean = out->find("invalid") == std::string::npos;
            checks.push_back({"Ravlin Doctor", clean, *out, std::nullopt});
        } else {
            checks.push_back({"Ravlin Doctor", false, out.error(), std::nullopt});
        }
    }
    return checks;
}

SystemInfo get_system_info() {
    SystemInfo s;
    s.os = shell::get_os_name();
    s.arch = build_arch();
    log::info(log_target, "[系统信息] 获取系统信息...");
    log::info(log_target, "[系统信息] OS: {}, Arch: {}", s.os, s.arch);

    // sw_vers is a macOS command, so elsewhere this normally ends as "unknown".
    auto version = shell::run_with_path("sw_vers", "-productVersion");
    s.os_version = version ? *version : "unknown";

    s.ravlin_installed = shell::find_ravlin_path().has_value();
    // A failed version call leaves ravlin_version empty while ravlin_installed stays true, so
    // readers must not infer one from the other.
    if (s.ravlin_installed) {
        if (auto v = shell::run_ravlin({"--version"})) s.ravlin_version = *v;
    }

    if (auto node = shell::run_with_path("node", "--version")) s.node_version = *node;
    s.config_dir = config::get_config_dir();
    return s;
}

}  // namespace ravlin::diagnostics
