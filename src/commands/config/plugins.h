#pragma once
// The two channel plugins (Feishu, QQ Bot): found in `ravlin plugins list`,
// installed with `ravlin plugins install`.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::config {

struct PluginStatus {
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> plugin_name;
};
RAVLIN_JSON_RECORD(PluginStatus, installed, version, plugin_name)

// What tells one plugin from the other: its word in the list, its package and
// the names in its texts.
struct ChannelPlugin {
    std::string_view word;     // matched in the lower-case line
    std::string_view package;  // given to `ravlin plugins install`
    std::string_view tag;      // "飞书插件", "QQ Bot 插件": the log lines' area and the texts' subject
    std::string_view object;   // the same after a verb: "安装飞书插件", "安装 QQ Bot 插件"
};
const ChannelPlugin& feishu_plugin();
const ChannelPlugin& qqbot_plugin();

// The status read from the list's text: the first line that mentions the
// plugin's word, and the version on it.
PluginStatus plugin_status_from_list(const ChannelPlugin& plugin, std::string_view list_output);

// Every `ravlin plugins` run has a limit: a list that hangs must not keep
// the page waiting for ever; an install may download a lot, but not without
// end (it holds the plugin's lock meanwhile). The skills use the same.
inline constexpr std::chrono::milliseconds kPluginListLimit{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kPluginInstallLimit{std::chrono::minutes(10)};
struct PluginLimits {
    std::chrono::milliseconds list = kPluginListLimit;
    std::chrono::milliseconds install = kPluginInstallLimit;
};

// A list that fails or passes its limit reads as "not installed".
PluginStatus check_plugin(const ChannelPlugin& plugin, const PluginLimits& limits = {});
// Installs of one plugin never run side by side: a second one waits and then
// finds the plugin there.
Result<std::string> install_plugin(const ChannelPlugin& plugin, const PluginLimits& limits = {});

}  // namespace ravlin::config
