// check_feishu_plugin, install_feishu_plugin, check_qqbot_plugin, install_qqbot_plugin.
#include "commands/config/plugins.h"

#include <mutex>

#include <fmt/format.h>

#include "base/keyed_mutex.h"
#include "base/logger.h"
#include "base/registry.h"
#include "base/text.h"
#include "commands/areas.h"
#include "utils/shell/runners.h"

namespace ravlin::config {
namespace {

constexpr auto log_target = log::target::config;

// Splits at runs of (Unicode) white space.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    s = text::trim_start(s);
    while (!s.empty()) {
        std::size_t end = 0;
        // The word goes on as long as trimming the rest removes nothing, which means no white
        // space starts there. The text is trimmed before each round, so a word has at least one
        // character, and callers may read its front() unchecked. Whole code points are stepped
        // over so that trimming never starts in the middle of one.
        while (end < s.size() && text::trim_start(s.substr(end)).size() == s.size() - end) {
            // Step over one UTF-8 code point.
            ++end;
            while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
        }
        out.push_back(s.substr(0, end));
        s = text::trim_start(s.substr(end));
    }
    return out;
}

}  // namespace

const ChannelPlugin& feishu_plugin() {
    static const ChannelPlugin p{"feishu", "@quillmoss/feishu", "飞书插件", "飞书插件"};
    return p;
}

const ChannelPlugin& qqbot_plugin() {
    // The leading space in the last text separates it from the Chinese verb put before it; the tag
    // starts a text and has none.
    static const ChannelPlugin p{"qqbot", "@ferrowyn/qqbot@latest", "QQ Bot 插件", " QQ Bot 插件"};
    return p;
}

PluginStatus plugin_status_from_list(const ChannelPlugin& plugin, std::string_view list_output) {
    for (auto line : text::lines(list_output)) {
        // Only the line is lowered, so the plugin's word must itself be lower case to match.
        if (text::ascii_lower(line).find(plugin.word) == std::string::npos) continue;
        log::info(log_target, "[{}] ✓ {}已安装: {}", plugin.tag, plugin.tag, line);
        std::optional<std::string> version;
        if (const auto at = line.rfind('@'); at != std::string_view::npos) {
            version = std::string(text::trim(line.substr(at + 1)));
        } else {
            // Without an '@', the first word starting with a digit is taken: "qqbot 1.4.0 enabled"
            // gives "1.4.0", while "v1.4.0" would not count. If no word fits, the version stays
            // empty and the plugin still counts as installed.
            for (auto w : words(line))
                if (w.front() >= '0' && w.front() <= '9') {
                    version = std::string(w);
                    break;
                }
        }
        // The name reported is the whole trimmed line, not just the plugin's word.
        return {true, std::move(version), std::string(text::trim(line))};
    }
    log::info(log_target, "[{}] ✗ {}未安装", plugin.tag, plugin.tag);
    return {};
}

PluginStatus check_plugin(const ChannelPlugin& plugin, const PluginLimits& limits) {
    log::info(log_target, "[{}] 检查{}安装状态...", plugin.tag, plugin.object);
    auto out = shell::run_ravlin({"plugins", "list"}, limits.list);
    if (!out) {
        log::warn(log_target, "[{}] 检查插件列表失败: {}", plugin.tag, out.error());
        return {};
    }
    log::debug(log_target, "[{}] plugins list 输出: {}", plugin.tag, *out);
    return plugin_status_from_list(plugin, *out);
}

Result<std::string> install_plugin(const ChannelPlugin& plugin, const PluginLimits& limits) {
    // Held from the first check to the last, so a second install started
    // meanwhile finds the plugin instead of running the tool again.
    static KeyedMutex installs;
    // The lock is per package, so the two plugins can install side by side. With the default
    // limits, one install may hold it for roughly 30 s + 10 min + 30 s, about 11 minutes.
    std::lock_guard lock(installs[std::string(plugin.package)]);

    log::info(log_target, "[{}] 开始安装{}...", plugin.tag, plugin.object);
    // A list that could not be read also counts as not installed, so the install is then attempted
    // anyway.
    if (auto before = check_plugin(plugin, limits); before.installed) {
        log::info(log_target, "[{}] {}已安装，跳过", plugin.tag, plugin.tag);
        return fmt::format("{}已安装: {}", plugin.tag, before.plugin_name.value_or(""));
    }
    log::info(log_target, "[{}] 执行 ravlin plugins install {} ...", plugin.tag, plugin.package);
    auto out = shell::run_ravlin({"plugins", "install", std::string(plugin.package)}, limits.install);
    if (!out) {
        log::error(log_target, "[{}] ✗ 安装失败: {}", plugin.tag, out.error());
        return fail(fmt::format("安装{}失败: {}\n\n请手动执行: ravlin plugins install {}", plugin.object, out.error(),
                                plugin.package));
    }
    log::info(log_target, "[{}] 安装输出: {}", plugin.tag, *out);
    // A successful run is not enough: the plugin must also show up in a fresh list, otherwise the
    // caller gets an error.
    if (auto after = check_plugin(plugin, limits); after.installed) {
        log::info(log_target, "[{}] ✓ {}安装成功", plugin.tag, plugin.tag);
        return fmt::format("{}安装成功: {}", plugin.tag, after.plugin_name.value_or(""));
    }
    log::warn(log_target, "[{}] 安装命令执行成功但插件未找到", plugin.tag);
    return fail("安装命令执行成功但插件未找到，请检查 ravlin 版本");
}

}  // namespace ravlin::config

namespace ravlin {

std::vector<Command> plugin_commands() {
    using namespace config;
    // These calls leave the limits out, so the defaults apply to both the list and the install.
    return {
        {"check_feishu_plugin", [](const Args&) { return check_plugin(feishu_plugin()); }},
        {"install_feishu_plugin", [](const Args&) { return install_plugin(feishu_plugin()); }},
        {"check_qqbot_plugin", [](const Args&) { return check_plugin(qqbot_plugin()); }},
        {"install_qqbot_plugin", [](const Args&) { return install_plugin(qqbot_plugin()); }},
    };
}

}  // namespace ravlin
