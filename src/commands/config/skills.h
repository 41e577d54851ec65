#pragma once
// The skills page's commands: the catalogue with each skill's stored state,
// installs through the tool or the Ravhub installer, and each skill's enabled
// flag and settings under `plugins` (secret-like settings also in the env file).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "commands/config/skill_catalogue.h"

namespace ravlin::config {

Result<std::vector<SkillInfo>> get_skills_list();
Result<std::string> install_skill(const std::string& skill_id, std::optional<std::string> package_name,
                                  std::optional<std::string> ravhub_slug);
Result<std::string> uninstall_skill(const std::string& skill_id, std::optional<std::string> package_name);
Result<std::string> install_custom_skill(const std::string& source, const std::string& source_type);
Result<std::string> save_skill_config(const std::string& skill_id, bool enabled, const Json& config);

// Enable: `name` in plugins.allow and plugins.entries.<name>.enabled = true
// (saved settings kept). Disable: every copy out of allow, the entry removed,
// and the skill's secret variables out of the env file.
Status set_plugin_enabled(std::string_view name, bool enable);

// The catalogue with the stored state of `doc` and the tool's plugin list
// (lines already trimmed, none empty). Linear in the number of lines.
std::vector<SkillInfo> list_skills(const Document& doc, const std::vector<std::string>& plugin_lines);

// A setting whose name ends with Key, Token, token or Secret.
bool is_secret_like(std::string_view key);
// RAVLIN_SKILL_<ID>_<KEY>: both upper case, '-' in the id as '_'.
std::string skill_env_name(std::string_view skill_id, std::string_view key);

// `value` as one word for bash: in single quotes, each ' written as '\''.
std::string shell_quote(std::string_view value);

}  // namespace ravlin::config
