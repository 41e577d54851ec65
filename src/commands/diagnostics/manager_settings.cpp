/*
 * Connects the settings page's two commands to the settings store in base, and adds the log lines
 * and the user's messages. It keeps no state: a read loads the settings afresh and a save hands a
 * full record to the store.
 */
#include "commands/diagnostics/manager_settings.h"

#include "base/logger.h"

namespace ravlin::diagnostics {
namespace {
constexpr auto log_target = log::target::diagnostics;
}  // namespace

Result<settings::ManagerSettings> get_manager_settings() {
    auto s = settings::load_manager_settings();
    // Only logged here; the same failed result still goes back to the caller, with no defaults put
    // in its place.
    if (!s) log::warn(log_target, "[设置] 读取设置失败: {}", s.error());
    return s;
}

Result<std::string> save_manager_settings(const settings::ManagerSettings& s) {
    log::info(log_target, "[设置] 保存设置...");
    if (auto stored = settings::store_manager_settings(s); !stored) {
        log::warn(log_target, "[设置] ✗ 保存设置失败: {}", stored.error());
        return fail(stored.error());
    }
    log::info(log_target, "[设置] ✓ 设置已保存");
    return std::string("设置已保存");
}

std::vector<Command> manager_settings_commands() {
    return {
        {"get_manager_settings", [](const Args&) { return get_manager_settings(); }},
        {"save_manager_settings",
         "assistantName: string, userName: string, timezone: string, whitelistEnabled: boolean, "
         "fileAccessEnabled: boolean",
         [](const Args& a) {
             // All five arguments are required, because the save passes on a whole record and not
             // a change to the stored one.
             return save_manager_settings({
                 .assistant_name = a.required<std::string>("assistantName"),
                 .user_name = a.required<std::string>("userName"),
                 .timezone = a.required<std::string>("timezone"),
                 .whitelist_enabled = a.required<bool>("whitelistEnabled"),
                 .file_access_enabled = a.required<bool>("fileAccessEnabled"),
             });
         }},
    };
}

}  // namespace ravlin::diagnostics
