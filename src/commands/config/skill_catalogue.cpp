/*
 * Turns a constant table of catalogue rows into the records the skills page receives.
 * skill_catalogue walks the table in order, copies each row into a SkillInfo, and passes nullable
 * C strings through text_or_null and link paths through docs_url. No state is kept: each call
 * builds a new vector, so a caller may change the records freely. Stored settings and the tool's
 * plugin list play no part here; list_skills lays them over the result.
 */
#include "commands/config/skill_catalogue.h"

#include <initializer_list>

namespace ravlin::config {
namespace {

// Selects which base address a row's docs_path is appended to; none means the record carries no
// link.
enum class Site { none, docs, ravhub };

// One setting of a skill, before it becomes a SkillConfigField. The rows fill it by position, so a
// new member has to go at the end or be added to each row's fields.
struct Field {
    // The member name under plugins.entries.<id>. Its ending also decides in is_secret_like
    // whether the value goes to the env file, so renaming a key changes where the setting is
    // stored.
    const char* key;
    const char* label;
    const char* type;
    const char* placeholder;
    const char* help;  // nullptr: none
};

// Filled by position as well: two neighbouring members of the same type can be swapped in a row
// without a compile error.
struct Row {
    // Identifies the skill in plugins.allow, in plugins.entries and in its environment variable
    // names. Changing it cuts a user's saved settings off from the skill.
    const char* id;
    const char* name;
    const char* description;
    const char* icon;
    const char* category;
    // "builtin" marks the skill as installed from the start; for the other sources list_skills
    // works that out from the plugin list.
    const char* source;
    const char* author;
    const char* package;  // official skills
    const char* slug;     // community skills
    Site site;
    // Starts with a slash because the base addresses end without one. It may be nullptr only
    // together with Site::none, since docs_url appends it unchecked in the other cases.
    const char* docs_path;
    // An initializer_list owns no storage; the arrays behind these lists live as long as the
    // namespace-scope table does.
    std::initializer_list<Field> fields;
};

// The one table: every fact about a catalogue skill is written here once.
const Row kRows[] = {
    {"brave-search",
     "Brave Search",
     "使用 Brave Search API 进行网页搜索",
     "🔍",
     "搜索",
     "builtin",
     "Ravlin",
     nullptr,
     nullptr,
     Site::docs,
     "/tools/brave-search",
     {{"apiKey", "Brave API Key", "password", "BSA...",
       "在 Brave Search API 页面 (brave.com/search/api) 获取 API Key"}}},
    {"perplexity-sonar",
     "Perplexity Sonar",
     "使用 Perplexity Sonar API 进行深度搜索和问答",
     "🌐",
     "搜索",
     "builtin",
     "Ravlin",
     nullptr,
     nullptr,
     Site::docs,
     "/tools/perplexity-sonar",
     {{"apiKey", "Perplexity API Key", "password", "pplx-...", "在 Perplexity 官网 (perplexity.ai) 获取 API Key"}}},
    {"web-tools",
     "Web Tools",
     "网页浏览、表单填写、数据提取",
     "🌍",
     "工具",
     "builtin",
     "Ravlin",
     nullptr,
     nullptr,
     Site::docs,
     "/browser",
     {}},
    {"pdf-tool",
     "PDF Tool",
     "PDF 文件读取和解析",
     "📄",
     "工具",
     "builtin",
     "Ravlin",
     nullptr,
     nullptr,
     Site::docs,
     "/tools/pdf",
     {}},
    {"firecrawl",
     "Firecrawl",
     "高级网页抓取与内容提取工具",
     "🔥",
     "工具",
     "builtin",
     "Ravlin",
     nullptr,
     nullptr,
     Site::docs,
     "/tools/firecrawl",
     {{"apiKey", "Firecrawl API Key", "password", "fc-...", "在 Firecrawl 官网 (firecrawl.dev) 获取 API Key"}}},
    {"voice-call",
     "Voice Call",
     "语音通话功能，支持实时语音交互",
     "📞",
     "通讯",
     "official",
     "Ravlin",
     "@ravlin/voice-call",
     nullptr,
     Site::docs,
     "/plugins/voice-call",
     {}},
    {"msteams",
     "Microsoft Teams",
     "Microsoft Teams 消息渠道集成",
     "🟦",
     "通讯",
     "official",
     "Ravlin",
     "@ravlin/msteams",
     nullptr,
     Site::docs,
     "/plugins/msteams",
     {{"appId", "App ID", "text", "Teams Bot App ID", nullptr},
      {"appPassword", "App Password", "password", "Teams Bot App Password", nullptr}}},
    {"matrix",
     "Matrix",
     "Matrix 去中心化通讯协议集成",
     "🟩",
     "通讯",
     "official",
     "Ravlin",
     "@ravlin/matrix",
     nullptr,
     Site::docs,
     "/plugins/matrix",
     {{"homeserverUrl", "Homeserver URL", "text", "https://matrix.org", nullptr},
      {"accessToken", "Access Token", "password", "Matrix Access Token", nullptr}}},
    {"nostr",
     "Nostr",
     "Nostr 去中心化社交协议集成",
     "🟪",
     "通讯",
     "official",
     "Ravlin",
     "@ravlin/nostr",
     nullptr,
     Site::none,
     nullptr,
     {}},
    {"github",
     "GitHub",
     "GitHub 仓库管理、Issue、PR 操作",
     "🐙",
     "开发",
     "community",
     "Community",
     nullptr,
     "github",
     Site::ravhub,
     "/skills/github",
     {{"token", "GitHub Token", "password", "ghp_...", "Personal Access Token"}}},
    {"coding-agent",
     "Coding Agent",
     "增强编程能力，支持代码生成、重构和调试",
     "💻",
     "开发",
     "community",
     "Community",
     nullptr,
     "coding-agent",
     Site::ravhub,
     "/skills/coding-agent",
     {}},
    {"gog",
     "Google Workspace (GOG)",
     "Google Workspace 集成，支持 Gmail、Calendar、Drive",
     "📧",
     "生产力",
     "community",
     "Community",
     nullptr,
     "gog",
     Site::ravhub,
     "/skills/gog",
     {}},
    {"linear",
     "Linear",
     "Linear 项目管理工具集成",
     "📋",
     "生产力",
     "community",
     "Community",
     nullptr,
     "linear",
     Site::ravhub,
     "/skills/linear",
     {{"apiKey", "Linear API Key", "password", "lin_api_...", nullptr}}},
    {"obsidian",
     "Obsidian",
     "Obsidian 笔记管理，支持读写 Vault",
     "📝",
     "生产力",
     "community",
     "Community",
     nullptr,
     "obsidian",
     Site::ravhub,
     "/skills/obsidian",
     {{"vaultPath", "Vault 路径", "text", "/path/to/vault", "Obsidian Vault 文件夹路径"}}},
    {"playwright-scraper",
     "Playwright Scraper",
     "基于 Playwright 的高级网页爬虫和数据抓取",
     "🕷️",
     "工具",
     "community",
     "Community",
     nullptr,
     "playwright-scraper",
     Site::ravhub,
     "/skills/playwright-scraper",
     {}},
};

// Building a std::string from a null pointer is undefined, so a missing text has to become nullopt
// before any conversion. An empty string stays a present, empty value.
std::optional<std::string> text_or_null(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

// Joins base and path as they are: Site::docs with "/browser" gives the documentation base
// followed by /browser.
std::optional<std::string> docs_url(Site site, const char* path) {
    switch (site) {
        // The base is a string_view, which has no operator+ for a C string, hence the std::string
        // first.
        case Site::docs: return std::string(skill_docs_base) + path;
        case Site::ravhub: return std::string(ravhub_site_base) + path;
        case Site::none: break;
    }
    return std::nullopt;
}

}  // namespace

std::vector<SkillInfo> skill_catalogue() {
    std::vector<SkillInfo> out;
    out.reserve(std::size(kRows));
    for (const Row& r : kRows) {
        SkillInfo s;
        s.id = r.id;
        s.name = r.name;
        s.description = r.description;
        s.icon = r.icon;
        s.source = r.source;
        s.author = text_or_null(r.author);
        s.package_name = text_or_null(r.package);
        s.ravhub_slug = text_or_null(r.slug);
        // The comparison is by content because s.source is a std::string by now; comparing
        // r.source with the literal would compare pointers.
        s.installed = s.source == "builtin";
        // The table has no columns for options, default or required, so these get the same values
        // for each field. Designated initialisers have to follow the declaration order of
        // SkillConfigField.
        for (const Field& f : r.fields)
            s.config_fields.push_back({.key = f.key,
                                       .label = f.label,
                                       .field_type = f.type,
                                       .placeholder = text_or_null(f.placeholder),
                                       .options = std::nullopt,
                                       .required = true,
                                       .default_value = std::nullopt,
                                       .help_text = text_or_null(f.help)});
        s.docs_url = docs_url(r.site, r.docs_path);
        s.category = text_or_null(r.category);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace ravlin::config
