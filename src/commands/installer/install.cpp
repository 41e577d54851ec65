// install_nodejs, install_ravlin, init_ravlin_config.
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/config/paths.h"
#include "commands/installer/installer.h"
#include "commands/installer/scripts.h"
#include "utils/shell/discovery.h"
#include "utils/shell/platform.h"
#include "utils/shell/runners.h"

namespace ravlin::installer {
namespace {
// Installs Node.js, installs the tool and prepares its config folder, each as a separate command
// that returns a record instead of raising an error. The two installers choose a script by
// operating system, hand it to the matching shell runner and turn the outcome into a message plus
// optional error text. The config step relies on the tool being runnable, because it ends by
// calling it.
constexpr auto log_target = log::target::installer;

InstallResult ok(std::string message) { return {true, std::move(message), std::nullopt}; }
InstallResult bad(std::string message, std::string error) { return {false, std::move(message), std::move(error)}; }

}  // namespace

// On macOS and Linux the outcome of the script run decides success. On Windows a good run is
// followed by a lookup of Node.js, since a PATH changed by an installer does not reach processes
// that are already running.
InstallResult install_nodejs() {
    log::info(log_target, "[安装Node.js] 开始安装 Node.js...");
    const std::string os = shell::get_os_name();
    log::info(log_target, "[安装Node.js] 检测到操作系统: {}", os);

    InstallResult r;
    if (os == "macos" || os == "linux" || os == "windows") {
        // Only a starting value: each of the three branches below replaces it before it is read.
        Result<std::string> run = fail("");
        if (os == "macos") {
            log::info(log_target, "[安装Node.js] 使用 macOS 安装方式 (Homebrew)...");
            run = shell::run_bash(scripts::macos_node());
        } else if (os == "linux") {
            log::info(log_target, "[安装Node.js] 使用 Linux 安装方式...");
            run = shell::run_bash(scripts::linux_node());
        } else {
            log::info(log_target, "[安装Node.js] 使用 Windows 安装方式...");
            run = shell::run_powershell_script(scripts::windows_node());
        }
        if (!run) {
            r = bad("Node.js 安装失败", run.error());
        } else if (os != "windows") {
            r = ok(fmt::format("Node.js 安装成功！{}", text::trim(*run)));
        } else if (shell::find_node_version()) {
            r = ok("Node.js 安装成功！请重启应用以使环境变量生效。");
        } else {
            // The script ran through but Node.js cannot be found from here, so the result is a
            // failure that asks for a restart, with the script's output as its detail.
            r = bad("安装后需要重启应用", *run);
        }
    } else {
        log::error(log_target, "[安装Node.js] 不支持的操作系统: {}", os);
        r = bad("不支持的操作系统", fmt::format("不支持的操作系统: {}", os));
    }

    if (r.success)
        log::info(log_target, "[安装Node.js] ✓ 安装成功");
    else
        log::warn(log_target, "[安装Node.js] ✗ 安装失败: {}", r.message);
    return r;
}

// Only "windows" is singled out; any other system name takes the npm script, whereas
// install_nodejs rejects names it does not know. The Windows branch again needs a version answer
// from the tool before it reports success.
InstallResult install_ravlin() {
    log::info(log_target, "[安装Ravlin] 开始安装 Ravlin...");
    const std::string os = shell::get_os_name();
    log::info(log_target, "[安装Ravlin] 检测到操作系统: {}", os);

    InstallResult r;
    if (os == "windows") {
        log::info(log_target, "[安装Ravlin] 使用 Windows 安装方式...");
        auto run = shell::run_powershell_script(scripts::windows_ravlin_install());
        if (!run)
            r = bad("Ravlin 安装失败", run.error());
        else if (shell::get_ravlin_version_text())
            r = ok("Ravlin 安装成功！");
        else
            r = bad("安装后需要重启应用", *run);
    } else {
        log::info(log_target, "[安装Ravlin] 使用 Unix 安装方式 (npm)...");
        auto run = shell::run_bash(scripts::unix_ravlin_install());
        if (!run)
            r = bad("Ravlin 安装失败", run.error());
        else
            r = ok(fmt::format("Ravlin 安装成功！{}", text::trim(*run)));
    }

    if (r.success)
        log::info(log_target, "[安装Ravlin] ✓ 安装成功");
    else
        log::warn(log_target, "[安装Ravlin] ✗ 安装失败: {}", r.message);
    return r;
}

// The order matters: the main folder comes first, then its subfolders, then the mode, and last the
// tool's own config command, which finds the folders in place. The first folder or command failure
// returns at once and leaves what was already created.
InstallResult init_ravlin_config() {
    log::info(log_target, "[初始化配置] 开始初始化 Ravlin 配置...");
    const std::string dir = config::get_config_dir();
    log::info(log_target, "[初始化配置] 配置目录: {}", dir);

    log::info(log_target, "[初始化配置] 创建配置目录...");
    // Private from the first moment; the chmod below settles an existing one.
    if (auto s = files::make_dirs(dir, 0700); !s) {
        log::error(log_target, "[初始化配置] ✗ 创建配置目录失败: {}", s.error());
        return bad("创建配置目录失败", s.error());
    }

    // Private like the folder above them: sessions and credentials hold secrets.
    for (const char* name : {"agents/main/sessions", "agents/main/agent", "credentials"}) {
        log::info(log_target, "[初始化配置] 创建子目录: {}", name);
        if (auto s = files::make_dirs(dir + "/" + name, 0700); !s) {
            log::error(log_target, "[初始化配置] ✗ 创建目录失败: {} - {}", name, s.error());
            return bad(fmt::format("创建目录失败: {}", name), s.error());
        }
    }

    log::info(log_target, "[初始化配置] 设置目录权限为 700...");
    struct stat st;
    // A refused chmod is only logged, so a folder whose mode cannot be changed does not stop the
    // set-up. errno is read directly after the failed call, before another call can overwrite it.
    if (::stat(dir.c_str(), &st) == 0) {
        if (::chmod(dir.c_str(), 0700) != 0)
            log::warn(log_target, "[初始化配置] 设置权限失败: {}", text::os_error(errno));
        else
            log::info(log_target, "[初始化配置] ✓ 权限设置成功");
    }

    log::info(log_target, "[初始化配置] 执行: ravlin config set gateway.mode local");
    // Writes the setting through the tool rather than by editing its config file here, so a
    // missing or failing tool makes the whole initialisation fail.
    auto run = shell::run_ravlin({"config", "set", "gateway.mode", "local"});
    if (!run) {
        log::error(log_target, "[初始化配置] ✗ 配置初始化失败: {}", run.error());
        return bad("配置初始化失败", run.error());
    }
    log::info(log_target, "[初始化配置] ✓ 配置初始化成功");
    log::debug(log_target, "[初始化配置] 命令输出: {}", *run);
    return ok("配置初始化成功！");
}

}  // namespace ravlin::installer
