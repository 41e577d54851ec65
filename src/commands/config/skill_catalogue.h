#pragma once
// The skills the manager offers: one fixed table of fifteen entries, with the
// records the skills page receives.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace ravlin::config {

// Base addresses of the documentation links. Change them here and nowhere else.
// The tool's documentation site (builtin and official skills).
inline constexpr std::string_view skill_docs_base = "https://docs.ravlin.ai";
// The Ravhub skill registry's site (community skills).
inline constexpr std::string_view ravhub_site_base = "https://ravhub.ai";

struct SelectOption {
    std::string value;
    std::string label;
};
RAVLIN_JSON_RECORD(SelectOption, value, label)

struct SkillConfigField {
    std::string key;
    std::string label;
    std::string field_type;  // "text" or "password" in the catalogue
    std::optional<std::string> placeholder;
    std::optional<std::vector<SelectOption>> options;
    bool required = true;
    std::optional<std::string> default_value;
    std::optional<std::string> help_text;
};
RAVLIN_JSON_RECORD(SkillConfigField, key, label, field_type, placeholder, options, required, default_value, help_text)

struct SkillInfo {
    std::string id;
    std::string name;
    std::string description;
    std::string icon;
    std::string source;  // "builtin", "official" or "community"
    std::optional<std::string> version;
    std::optional<std::string> author;
    std::optional<std::string> package_name;
    std::optional<std::string> ravhub_slug;
    bool installed = false;
    bool enabled = false;
    std::vector<SkillConfigField> config_fields;
    Json config_values = Json::object();
    std::optional<std::string> docs_url;
    std::optional<std::string> category;
};
RAVLIN_JSON_RECORD(SkillInfo, id, name, description, icon, source, version, author, package_name, ravhub_slug,
                   installed, enabled, config_fields, config_values, docs_url, category)

// The fifteen skills in their fixed order, as stored nowhere: builtin ones
// installed, nothing enabled, no settings.
std::vector<SkillInfo> skill_catalogue();

}  // namespace ravlin::config
