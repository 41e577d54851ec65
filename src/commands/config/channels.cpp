// get_channels_config, save_channel_config, clear_channel_config.
#include "commands/config/channels.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "commands/config/sections.h"

namespace ravlin::config {
namespace {

constexpr auto log_target = log::target::config;

// Saved from any channel's config into the env file, never into the document.
constexpr std::string_view kTestTargetFields[] = {"userId", "testChatId", "testChannelId"};

// Decides where save_channel_config sends a key: a match goes to the env file, anything else into
// the channel's section. The comparison is exact, so "userid" would land in the document.
bool is_test_target_field(std::string_view key) {
    for (auto f : kTestTargetFields)
        if (key == f) return true;
    return false;
}

// Changes a to z alone, whatever the locale. Other bytes stay as they are, so a '-' in a channel
// id reaches the variable name, which env_line then refuses.
std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace

// The braces fill the members in declaration order. id and channel_type are both strings, so
// swapping them would still compile.
ChannelConfig ChannelConfig::from_args(const Args& a) {
    return {a.required<std::string>("id"), a.required<std::string>("channel_type"), a.required<bool>("enabled"),
            a.required<JsonObject>("config").value};
}

// Built on the first call and kept for the life of the program, so the reference stays valid. A
// test field named here must also stand in kTestTargetFields: otherwise a save would put it in the
// document while the listing looks for it in the env file.
const std::vector<ChannelEntry>& channel_catalogue() {
    static const std::vector<ChannelEntry> list = {
        {"telegram", {"userId"}},
        {"discord", {"testChannelId"}},
        {"slack", {"testChannelId"}},
        {"feishu", {"testChatId"}},
        {"whatsapp", {}},
        {"imessage", {}},
        {"wechat", {}},
        {"dingtalk", {}},
        {"qqbot", {}},
    };
    return list;
}

// "telegram" and "userId" give RAVLIN_TELEGRAM_USERID: no underscore marks the inner capital.
// Listing, saving and clearing all build their names here, so a new format would orphan the lines
// already in users' env files.
std::string test_target_variable(std::string_view channel, std::string_view field) {
    return fmt::format("RAVLIN_{}_{}", ascii_upper(channel), ascii_upper(field));
}

Result<std::vector<ChannelConfig>> get_channels_config() {
    log::info(log_target, "[渠道配置] 获取渠道配置列表...");
    auto doc = load_config();
    if (!doc) return fail(doc.error());
    const std::string env_path = get_env_path();
    log::debug(log_target, "[渠道配置] 环境文件路径: {}", env_path);

    // Every test target of every channel in one pass over the env file.
    std::vector<std::string> names;
    // A missing or unreadable env file gives an empty map, so the listing then shows what the
    // document alone holds.
    for (const auto& entry : channel_catalogue())
        for (auto field : entry.test_fields) names.push_back(test_target_variable(entry.id, field));
    const auto targets = read_env_values(env_path, names);

    std::vector<ChannelConfig> out;
    for (const auto& entry : channel_catalogue()) {
        ChannelConfig c{std::string(entry.id), std::string(entry.id), false, Json::object()};
        bool stored_enabled = false;
        // A section that is absent or not an object leaves the channel with an empty config, yet
        // it is still listed, so the result has one entry per catalogue channel.
        if (const Document* section = find(*doc, {"channels", entry.id}); section && section->is_object()) {
            for (auto it = section->begin(); it != section->end(); ++it) {
                // The flag is lifted out of the section, so config holds settings only. Anything
                // but a JSON boolean, the text "true" for instance, counts as false.
                if (it.key() == "enabled")
                    stored_enabled = it.value().is_boolean() && it.value().get<bool>();
                else
                    c.config[it.key()] = Json(it.value());
            }
        }
        // Runs after the section is copied, so a value from the env file replaces a key of the
        // same name found in the document.
        for (auto field : entry.test_fields)
            if (auto v = targets.find(test_target_variable(entry.id, field)); v != targets.end())
                c.config[std::string(field)] = v->second;
        // Any setting or test target is enough to list the channel as enabled: {"enabled": false,
        // "botToken": "x"} comes back with enabled true, and only an empty config leaves the
        // stored flag to decide.
        c.enabled = stored_enabled || !c.config.empty();
        out.push_back(std::move(c));
    }
    log::info(log_target, "[渠道配置] ✓ 返回 {} 个渠道配置", out.size());
    for (const auto& c : out) log::debug(log_target, "[渠道配置] - {}: enabled={}", c.id, c.enabled);
    return out;
}

// Writes two files in turn, the document and then the env file, each under its own lock. The input
// is split and checked first, so a refused value leaves both untouched.
Result<std::string> save_channel_config(const ChannelConfig& channel) {
    log::info(log_target, "[保存渠道配置] 保存渠道配置: {} ({})", channel.id, channel.channel_type);
    const std::string env_path = get_env_path();
    log::debug(log_target, "[保存渠道配置] 环境文件路径: {}", env_path);

    Document section = Document::object();
    // Saving switches the channel on; channel.enabled is not consulted. The section is built from
    // nothing and replaces the stored one, so settings missing from the form disappear.
    section["enabled"] = true;
    std::vector<std::pair<std::string, std::string>> targets;
    for (auto it = channel.config.begin(); it != channel.config.end(); ++it) {
        if (!is_test_target_field(it.key()))
            section[it.key()] = Document(it.value());
        else if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty())
            targets.emplace_back(test_target_variable(channel.id, it.key()), it.value().get<std::string>());
    }
    // A test target the form leaves out, empties or sends as something other
    // than text is no longer one: its variable goes, or the listing would show
    // it again and the channel test would keep messaging that chat.
    std::vector<std::string> gone;
    // Goes through all three fields, not just those the catalogue gives this channel, so a stray
    // variable goes too. For telegram with only userId filled in, the TESTCHATID and TESTCHANNELID
    // variables are removed.
    for (auto field : kTestTargetFields) {
        std::string name = test_target_variable(channel.id, field);
        if (std::none_of(targets.begin(), targets.end(), [&](const auto& t) { return t.first == name; }))
            gone.push_back(std::move(name));
    }
    // Refused values (a line break, say) fail here, before anything is written.
    for (const auto& [name, value] : targets)
        if (auto line = env_line(name, value); !line) {
            log::error(log_target, "[保存渠道配置] ✗ 保存失败: {}", line.error());
            return fail(fmt::format("保存测试目标 {} 失败: {}", name, line.error()));
        }

    // Runs under the document's lock on a freshly loaded copy. Returning a failure from either
    // section lookup abandons the whole change.
    auto written = update_config([&](Document& d) -> Result<Update> {
        // A document that is just null becomes an object here, since the sections need one and
        // store_unlocked refuses anything else.
        if (d.is_null()) d = Document::object();
        auto channels = object_at(d, {"channels"});
        if (!channels) return fail(channels.error());
        auto plugins = plugins_section(d);
        if (!plugins) return fail(plugins.error());
        (**channels)[channel.id] = section;
        allow_add(**plugins, channel.id);
        entry_enable(**plugins, channel.id);
        log::info(log_target, "[保存渠道配置] 写入配置文件...");
        return Update::write;
    });
    if (!written) {
        log::error(log_target, "[保存渠道配置] ✗ 保存失败: {}", written.error());
        return fail(written.error());
    }
    // The document is already stored at this point and is not rolled back, so the message says
    // which half succeeded. Saving again repeats both steps. When the targets are unchanged the
    // env file is not rewritten.
    if (auto s = update_env_values(env_path, targets, gone); !s) {
        log::error(log_target, "[保存渠道配置] ✗ 保存失败: {}", s.error());
        return fail(fmt::format("{} 配置已写入 ravlin.json，但测试目标未能写入环境文件 {}: {}", channel.channel_type,
                                env_path, s.error()));
    }
    log::info(log_target, "[保存渠道配置] ✓ {} 配置保存成功", channel.channel_type);
    return fmt::format("{} 配置已保存", channel.channel_type);
}

Result<std::string> clear_channel_config(const std::string& channel_id) {
    log::info(log_target, "[清空渠道配置] 清空渠道配置: {}", channel_id);
    const std::string env_path = get_env_path();
    auto written = update_config([&](Document& d) -> Result<Update> {
        // contains comes before operator[], which would insert a null member for a missing key.
        // Erasing an id that is not there does nothing, so clearing twice works.
        if (Document* channels = d.is_object() && d.contains("channels") ? &d["channels"] : nullptr;
            channels && channels->is_object()) {
            channels->erase(channel_id);
            log::info(log_target, "[清空渠道配置] 已从 channels 中删除: {}", channel_id);
        }
        if (Document* plugins = d.is_object() && d.contains("plugins") ? &d["plugins"] : nullptr;
            plugins && plugins->is_object()) {
            // The list and the entries are edited only where they already exist with the right
            // type; clearing a channel should not add plugin sections to a document without them.
            if (const Document* allow = find(*plugins, {"allow"}); allow && allow->is_array()) {
                allow_remove(*plugins, channel_id);
                log::info(log_target, "[清空渠道配置] 已从 plugins.allow 中删除: {}", channel_id);
            }
            if (const Document* entries = find(*plugins, {"entries"}); entries && entries->is_object()) {
                entry_remove(*plugins, channel_id);
                log::info(log_target, "[清空渠道配置] 已从 plugins.entries 中删除: {}", channel_id);
            }
        }
        // Asks for a write even when nothing matched. A root that is not an object passes both
        // blocks untouched and is then refused by store_unlocked.
        return Update::write;
    });
    if (!written) {
        log::error(log_target, "[清空渠道配置] ✗ 清空失败: {}", written.error());
        return fail(written.error());
    }
    std::vector<std::string> names;
    // Uses the full field list, as saving does, so it also works for an id outside the catalogue.
    for (auto field : kTestTargetFields) names.push_back(test_target_variable(channel_id, field));
    // As in saving, a failure here leaves the document already changed, and the message tells the
    // user so.
    if (auto s = remove_env_values(env_path, names); !s) {
        log::error(log_target, "[清空渠道配置] ✗ 清空失败: {}", s.error());
        return fail(fmt::format("{} 已从 ravlin.json 中清除，但环境文件 {} 中的测试目标未能删除: {}", channel_id,
                                env_path, s.error()));
    }
    log::info(log_target, "[清空渠道配置] ✓ {} 配置已清空", channel_id);
    return fmt::format("{} 配置已清空", channel_id);
}

}  // namespace ravlin::config

namespace ravlin {

std::vector<Command> channel_commands() {
    using namespace config;
    return {
        {"get_channels_config", [](const Args&) { return get_channels_config(); }},
        {"save_channel_config", "channel: object {id, channel_type, enabled, config}",
         [](const Args& a) { return save_channel_config(a.required<ChannelConfig>("channel")); }},
        {"clear_channel_config", "channelId: string",
         [](const Args& a) { return clear_channel_config(a.required<std::string>("channelId")); }},
    };
}

}  // namespace ravlin
