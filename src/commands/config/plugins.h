#pragma once
// The two channel plugins (Feishu, QQ Bot): found in `ravlin plugins list`,
// installed with `ravlin plugins install`.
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

PluginStatus check_plugin(const ChannelPlugin& plugin);
// Installs of one plugin never run side by side: a second one waits and then
// finds the plugin there.
Result<std::string> install_plugin(const ChannelPlugin& plugin);

}  // namespace ravlin::config
