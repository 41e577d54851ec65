// get_skills_list, install_skill, uninstall_skill, install_custom_skill,
// save_skill_config.
#include "commands/config/skills.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "base/keyed_mutex.h"
#include "base/logger.h"
#include "base/registry.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "commands/config/plugins.h"
#include "commands/config/sections.h"
#include "commands/installer/versions.h"
#include "utils/shell/runners.h"

namespace ravlin::config {
namespace {

constexpr auto log_target = log::target::config;

// Installs and uninstalls of one skill (and of one custom source) run one
// after the other: two at once would run the installer twice side by side.
KeyedMutex skill_locks;
// Keyed by the source text, because a custom install has no skill id to lock on.
KeyedMutex custom_locks;

using installer::debug_optional;

// Why `value` may not be handed to a child as one argument, if it may not:
// a leading '-' would be read as an option, and a C string ends at NUL.
// `what` carries its own trailing space where it ends in a Latin word.
std::optional<std::string> refusal(std::string_view what, const std::string& value, std::string_view advice = {}) {
    // The NUL case comes first and leaves the value out of its message. The '-' case quotes the
    // value: "-g" is refused as it stands, while "./-g" passes. An empty value passes too, so
    // callers deal with emptiness themselves.
    if (value.find('\0') != std::string::npos) return fmt::format("{}不能包含 NUL 字符", what);
    if (!value.empty() && value.front() == '-') return fmt::format("{}不能以 - 开头: {}{}", what, value, advice);
    return std::nullopt;
}

// An empty text counts as not given.
std::optional<std::string> given(std::optional<std::string> v) {
    // Without this, an empty package name would still count as present: install_skill would take
    // the npm path and ignore a usable slug.
    if (v && v->empty()) return std::nullopt;
    return v;
}

// The id becomes a member name in the document and part of a variable name, so it must not be
// empty. A leading '-' is accepted here; uninstall_skill tests for it separately when the id is
// used as a command argument.
Status check_skill_id(const std::string& skill_id) {
    if (skill_id.empty()) return fail("技能 ID 不能为空");
    if (skill_id.find('\0') != std::string::npos) return fail("技能 ID 不能包含 NUL 字符");
    return {};
}

// A failing tool yields an empty list and a warning instead of an error, so the page still opens;
// skills that are not builtin then show as not installed.
std::vector<std::string> plugin_lines() {
    auto out = shell::run_ravlin({"plugins", "list"}, kPluginListLimit);
    if (!out) {
        log::warn(log_target, "[技能库] 获取插件列表失败: {}", out.error());
        return {};
    }
    std::vector<std::string> lines;
    for (auto line : text::lines(*out)) {
        auto t = text::trim(line);
        // Blank lines are dropped and the rest trimmed, which is the form list_skills expects.
        if (!t.empty()) lines.emplace_back(t);
    }
    return lines;
}

// The skill's settings that may have a variable in the env file: the
// secret-like fields of its catalogue entry and of its stored entry.
std::vector<std::string> stored_secret_keys(const std::string& skill_id, const Document& doc) {
    // Both sources are needed: the catalogue knows fields the stored entry may lack, and the entry
    // may hold keys the catalogue does not know. A key found in both is listed twice. Call this
    // before the entry is replaced or removed, or its own keys are no longer seen.
    std::vector<std::string> keys;
    for (const auto& skill : skill_catalogue())
        if (skill.id == skill_id)
            for (const auto& field : skill.config_fields)
                if (is_secret_like(field.key)) keys.push_back(field.key);
    if (const Document* entry = find(doc, {"plugins", "entries", skill_id}); entry && entry->is_object())
        for (auto it = entry->begin(); it != entry->end(); ++it)
            if (is_secret_like(it.key())) keys.push_back(it.key());
    return keys;
}

// The separator goes in front of a name once something has been written: A and B give "A, B".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Sets and removes the skill's secret variables under the document's lock,
// so that what the env file holds matches the entry being written.
Status update_secrets(const std::vector<std::pair<std::string, std::string>>& set,
                      const std::vector<std::string>& gone) {
    // With nothing to set or remove the env file is left alone, so a skill without secrets cannot
    // fail on it.
    if (set.empty() && gone.empty()) return {};
    auto s = update_env_values(get_env_path(), set, gone);
    if (s) return {};
    std::vector<std::string> names;
    for (const auto& [name, value] : set) names.push_back(name);
    // The message names the variables being set; the removed ones are named only when nothing was
    // to be set.
    const std::string which = joined(names.empty() ? gone : names);
    log::error(log_target, "[技能库] ✗ 环境变量 {} 写入失败: {}", which, s.error());
    return fail(fmt::format("保存环境变量 {} 失败: {}", which, s.error()));
}

}  // namespace

// The test is on the ending and is case-sensitive: "apiKey", "accessToken" and "token" match,
// while "key" and "tokenizer" do not.
bool is_secret_like(std::string_view key) {
    for (std::string_view suffix : {"Key", "Token", "token", "Secret"})
        if (text::ends_with(key, suffix)) return true;
    return false;
}

// "coding-agent" with "apiKey" gives RAVLIN_SKILL_CODING_AGENT_APIKEY. Different inputs can share
// a name, since case is lost and '-' and '_' in the id fall together. A '-' in the key is kept,
// and env_line then refuses the name.
std::string skill_env_name(std::string_view skill_id, std::string_view key) {
    // Only ASCII letters change, independent of the locale; other bytes pass through.
    auto upper = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    };
    std::string id = upper(skill_id);
    for (char& c : id)
        if (c == '-') c = '_';
    return fmt::format("RAVLIN_SKILL_{}_{}", id, upper(key));
}

// An empty value becomes '', still one word. A NUL is not handled here, so the caller has to
// refuse it beforehand.
std::string shell_quote(std::string_view value) {
    std::string out = "'";
    for (char c : value) {
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one
        // added and a new quote opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += '\'';
    return out;
}

std::vector<SkillInfo> list_skills(const Document& doc, const std::vector<std::string>& plugin_lines) {
    const Document* entries = find(doc, {"plugins", "entries"});
    // An `entries` of another kind counts as missing, so the listing still succeeds with the
    // catalogue's defaults.
    if (entries && !entries->is_object()) entries = nullptr;
    // These views point into the strings of `doc`, which has to stay unchanged while they are
    // used.
    std::vector<std::string_view> allow;
    if (const Document* a = find(doc, {"plugins", "allow"}); a && a->is_array())
        for (const auto& e : *a)
            if (e.is_string()) allow.push_back(e.get_ref<const std::string&>());

    // Lowered once, so the listing stays linear in the length of the list.
    std::vector<std::string> lowered;
    lowered.reserve(plugin_lines.size());
    for (const auto& line : plugin_lines) lowered.push_back(text::ascii_lower(line));
    // A substring search through all lines; the needle must already be lower case, as the lines
    // are.
    auto listed = [&](const std::string& needle) {
        for (const auto& line : lowered)
            if (line.find(needle) != std::string::npos) return true;
        return false;
    };

    std::vector<SkillInfo> skills = skill_catalogue();
    for (auto& s : skills) {
        if (entries) {
            if (auto it = entries->find(s.id); it != entries->end()) {
                if (it->is_object()) {
                    const auto enabled = it->find("enabled");
                    // Only a JSON true switches the skill on here; a missing member, a number or
                    // the string "true" reads as off.
                    s.enabled = enabled != it->end() && enabled->is_boolean() && enabled->get<bool>();
                    // The flag is reported through s.enabled, so it is kept out of the settings
                    // the page shows.
                    for (const auto& [key, value] : it->items())
                        if (key != "enabled") s.config_values[key] = Json(value);
                }
            }
        }
        // A place in the allow list is enough by itself, even when the entry says enabled: false.
        // Writers therefore have to keep the two in step.
        for (auto name : allow)
            if (name == s.id) s.enabled = true;
        // Builtin skills keep the installed mark from the catalogue; the plugin list is not
        // consulted for them.
        if (s.source != "builtin") {
            const std::string id = text::ascii_lower(s.id);
            const std::string match = s.package_name ? text::ascii_lower(*s.package_name) : id;
            // A skill with a package is looked up by package name first and then by id:
            // "@ravlin/voice-call", then "voice-call". Without a package both needles are the same
            // and the second search is skipped.
            s.installed = listed(match) || (match != id && listed(id));
        }
    }
    return skills;
}

// An unreadable document fails the whole command, while a failing plugin list only costs the
// installed marks, as plugin_lines returns an empty list then.
Result<std::vector<SkillInfo>> get_skills_list() {
    log::info(log_target, "[技能库] 获取技能列表...");
    auto doc = load_config();
    if (!doc) return fail(doc.error());
    auto skills = list_skills(*doc, plugin_lines());
    log::info(log_target, "[技能库] ✓ 返回 {} 个技能", skills.size());
    return skills;
}

// Each call is one read-change-write of the document, so the allow list and the entry change
// together. install_skill and uninstall_skill both end here.
Status set_plugin_enabled(std::string_view name, bool enable) {
    return update_config([&](Document& d) -> Result<Update> {
        auto plugins = plugins_section(d);
        if (!plugins) return fail(plugins.error());
        if (enable) {
            allow_add(**plugins, name);
            entry_enable(**plugins, name);
            return Update::write;
        }
        // Gone from the document, so its secrets go from the env file too:
        // the gateway would get them at every start.
        std::vector<std::string> gone;
        // The keys are read from the entry, so this has to come before entry_remove below.
        for (const auto& key : stored_secret_keys(std::string(name), d)) gone.push_back(skill_env_name(name, key));
        // A failed env write returns before the entry is removed, so the entry still records which
        // secrets belong to the skill.
        if (auto s = update_secrets({}, gone); !s) return fail(s.error());
        allow_remove(**plugins, name);
        entry_remove(**plugins, name);
        return Update::write;
    });
}

// A package name wins when both sources are given; the slug is then neither checked nor used.
Result<std::string> install_skill(const std::string& skill_id, std::optional<std::string> package_name,
                                  std::optional<std::string> ravhub_slug) {
    log::info(log_target, "[技能库] 安装技能: {} (pkg: {}, slug: {})", skill_id, debug_optional(package_name),
              debug_optional(ravhub_slug));
    if (auto s = check_skill_id(skill_id); !s) return fail(s.error());
    package_name = given(std::move(package_name));
    ravhub_slug = given(std::move(ravhub_slug));
    if (!package_name && !ravhub_slug) return fail("未指定安装来源（npm 包名或 Ravhub slug）");
    if (auto why = package_name ? refusal("npm 包名", *package_name) : refusal("Ravhub slug ", *ravhub_slug)) {
        log::error(log_target, "[技能库] ✗ {}", *why);
        return fail(*why);
    }

    // Taken after the checks, so refused input does not wait for a running install. It is held
    // until the skill is enabled as well, which keeps an uninstall of the same id from slipping in
    // between.
    std::lock_guard lock(skill_locks[skill_id]);
    if (package_name) {
        log::info(log_target, "[技能库] 通过 npm 包安装: {}", *package_name);
        auto out = shell::run_ravlin({"plugins", "install", *package_name}, kPluginInstallLimit);
        if (!out) {
            log::error(log_target, "[技能库] ✗ npm 安装失败: {}", out.error());
            return fail(fmt::format("安装失败: {}", out.error()));
        }
        log::info(log_target, "[技能库] ✓ 安装成功: {}", *out);
    } else {
        log::info(log_target, "[技能库] 通过 Ravhub 安装: {}", *ravhub_slug);
        // The slug is one single-quoted word: nothing in it reaches the shell as syntax.
        auto out = shell::run_bash("npx -y ravhub@latest install " + shell_quote(*ravhub_slug), kPluginInstallLimit);
        if (!out) {
            log::error(log_target, "[技能库] ✗ Ravhub 安装失败: {}", out.error());
            return fail(fmt::format("安装失败: {}", out.error()));
        }
        log::info(log_target, "[技能库] ✓ Ravhub 安装成功: {}", *out);
    }
    // Installed but not switched on would read as a success that did not happen.
    if (auto s = set_plugin_enabled(skill_id, true); !s) {
        log::error(log_target, "[技能库] ✗ 启用技能失败: {}", s.error());
        return fail(fmt::format("技能 {} 已安装，但启用失败: {}", skill_id, s.error()));
    }
    return fmt::format("技能 {} 安装成功", skill_id);
}

// The tool is asked to remove the package when one is named and the id otherwise, but the document
// is cleaned by id in both cases.
Result<std::string> uninstall_skill(const std::string& skill_id, std::optional<std::string> package_name) {
    log::info(log_target, "[技能库] 卸载技能: {} (pkg: {})", skill_id, debug_optional(package_name));
    if (auto s = check_skill_id(skill_id); !s) return fail(s.error());
    package_name = given(std::move(package_name));
    const std::string target = package_name.value_or(skill_id);
    if (auto why = refusal(package_name ? "npm 包名" : "技能 ID ", target)) {
        log::error(log_target, "[技能库] ✗ {}", *why);
        return fail(*why);
    }

    // The same lock table as in install_skill, so installing and uninstalling one id exclude each
    // other.
    std::lock_guard lock(skill_locks[skill_id]);
    auto out = shell::run_ravlin({"plugins", "uninstall", target}, kPluginInstallLimit);
    if (!out)
        log::warn(log_target, "[技能库] 卸载命令失败: {}", out.error());
    else
        log::info(log_target, "[技能库] ✓ 卸载成功: {}", *out);
    // The entries go even when the tool failed; a failure to remove them is the user's to know.
    if (auto s = set_plugin_enabled(skill_id, false); !s) {
        log::error(log_target, "[技能库] ✗ 清除技能配置失败: {}", s.error());
        // The messages tell the outcomes apart: here the tool succeeded and only the clean-up
        // failed; the next line reports both failures.
        if (out) return fail(fmt::format("技能 {} 已卸载，但配置清除失败: {}", skill_id, s.error()));
        return fail(fmt::format("卸载失败: {}；配置清除失败: {}", out.error(), s.error()));
    }
    // A failed tool run with a successful clean-up still counts as success, with a text that
    // claims only the removed settings.
    if (!out) return fmt::format("技能 {} 配置已清除", skill_id);
    return fmt::format("技能 {} 已卸载", skill_id);
}

// Only installs: which skill id the source provides is not known here, so nothing is added to the
// allow list or the entries.
Result<std::string> install_custom_skill(const std::string& source, const std::string& source_type) {
    log::info(log_target, "[技能库] 安装自定义技能: {} (类型: {})", source, source_type);
    if (source_type != "npm" && source_type != "local") return fail(fmt::format("不支持的安装类型: {}", source_type));
    const bool npm = source_type == "npm";
    if (source.empty()) return fail("安装来源不能为空");
    // For a local path the refusal also suggests a spelling that passes: "-dir" can be given as
    // "./-dir".
    if (auto why =
            npm ? refusal("npm 包名", source) : refusal("本地路径", source, fmt::format("（可写作 ./{}）", source))) {
        log::error(log_target, "[技能库] ✗ {}", *why);
        return fail(*why);
    }

    std::lock_guard lock(custom_locks[source]);
    auto out = shell::run_ravlin({"plugins", "install", source}, kPluginInstallLimit);
    if (!out) {
        if (npm)
            log::error(log_target, "[技能库] ✗ npm 安装失败: {}", out.error());
        else
            log::error(log_target, "[技能库] ✗ 本地安装失败: {}", out.error());
        return fail(fmt::format("安装失败: {}", out.error()));
    }
    if (npm)
        log::info(log_target, "[技能库] ✓ npm 安装成功: {}", *out);
    else
        log::info(log_target, "[技能库] ✓ 本地安装成功: {}", *out);
    return fmt::format("自定义技能 {} 安装成功", source);
}

// Works in two phases: first the secrets are collected and checked without writing, then the env
// file and the document are changed inside one update_config call.
Result<std::string> save_skill_config(const std::string& skill_id, bool enabled, const Json& config) {
    log::info(log_target, "[技能库] 保存技能配置: {} (enabled: {})", skill_id, enabled);
    if (auto s = check_skill_id(skill_id); !s) return fail(s.error());

    // Secret-like strings also go to the env file. Every line is checked
    // before anything is written, so a refused value leaves both files as they were.
    std::vector<std::pair<std::string, std::string>> secrets;
    for (const auto& [key, value] : config.items()) {
        // An empty or non-string value gets no variable, though it is still stored in the entry;
        // the code below puts its name on the removal list.
        if (!is_secret_like(key) || !value.is_string() || value.get_ref<const std::string&>().empty()) continue;
        std::string name = skill_env_name(skill_id, key);
        // Called only for its verdict; the line it builds is discarded.
        if (auto line = env_line(name, value.get_ref<const std::string&>()); !line)
            return fail(fmt::format("保存环境变量 {} 失败: {}", name, line.error()));
        secrets.emplace_back(std::move(name), value.get<std::string>());
    }

    auto status = update_config([&](Document& d) -> Result<Update> {
        auto plugins = plugins_section(d);
        if (!plugins) return fail(plugins.error());
        // A secret left out or emptied on the page is no longer saved: its
        // variable goes, or the gateway would keep getting it.
        std::vector<std::string> gone;
        // Has to run before entry_set: the old entry is the only record of a secret that neither
        // the catalogue nor the new settings mention.
        std::vector<std::string> keys = stored_secret_keys(skill_id, d);
        // Adds secrets sent empty or as a non-string that neither the catalogue nor the old entry
        // knows.
        for (const auto& [key, value] : config.items())
            if (is_secret_like(key)) keys.push_back(key);
        for (const auto& key : keys) {
            std::string name = skill_env_name(skill_id, key);
            // Compared by variable name, not by key: "apiKey" and "APIKey" share one variable, and
            // going by key could remove what is being set in the same call.
            if (std::none_of(secrets.begin(), secrets.end(), [&](const auto& s) { return s.first == name; }))
                gone.push_back(std::move(name));
        }
        // The env file goes first: if it cannot be written, the callback fails with the entry and
        // the allow list still as they were.
        if (auto s = update_secrets(secrets, gone); !s) return fail(s.error());
        // Built from nothing, so a setting absent from `config` is dropped. This differs from
        // entry_enable, which keeps the other members.
        Document entry = Document::object();
        entry["enabled"] = enabled;
        for (const auto& [key, value] : config.items()) entry[key] = Document(value);
        entry_set(**plugins, skill_id, std::move(entry));
        // The allow list has to follow the flag, because list_skills reports a skill found there
        // as enabled whatever its entry says.
        if (enabled)
            allow_add(**plugins, skill_id);
        else
            allow_remove(**plugins, skill_id);
        return Update::write;
    });
    if (!status) return fail(status.error());
    log::info(log_target, "[技能库] ✓ 技能 {} 配置已保存", skill_id);
    return fmt::format("技能 {} 配置已保存", skill_id);
}

}  // namespace ravlin::config

namespace ravlin {

// Binds the command names to the functions above. The camelCase argument names are what callers
// send; optional arguments arrive as std::optional, so a missing one and an empty one are told
// apart until given() merges them.
std::vector<Command> skill_commands() {
    using namespace config;
    return {
        {"get_skills_list", [](const Args&) { return get_skills_list(); }},
        {"install_skill", "skillId: string, packageName?: string, ravhubSlug?: string",
         [](const Args& a) {
             return install_skill(a.required<std::string>("skillId"), a.optional<std::string>("packageName"),
                                  a.optional<std::string>("ravhubSlug"));
         }},
        {"uninstall_skill", "skillId: string, packageName?: string",
         [](const Args& a) {
             return uninstall_skill(a.required<std::string>("skillId"), a.optional<std::string>("packageName"));
         }},
        {"install_custom_skill", "source: string, sourceType: string",
         [](const Args& a) {
             return install_custom_skill(a.required<std::string>("source"), a.required<std::string>("sourceType"));
         }},
        {"save_skill_config", "skillId: string, enabled: boolean, config: object",
         [](const Args& a) {
             // Taken as a JsonObject because save_skill_config iterates `config` by key.
             return save_skill_config(a.required<std::string>("skillId"), a.required<bool>("enabled"),
                                      a.required<JsonObject>("config").value);
         }},
    };
}

}  // namespace ravlin
