// run_security_scan and fix_security_issues.
#include "commands/diagnostics/security.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/secure_random.h"
#include "base/settings.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "commands/config/sections.h"
#include "commands/diagnostics/extract_json.h"
#include "commands/diagnostics/manager_settings.h"
#include "utils/shell/runners.h"

namespace ravlin::diagnostics {
namespace {

constexpr auto log_target = log::target::diagnostics;

// Shared by the check and the fix, so both work on the same entry of the env file.
constexpr std::string_view kTokenVariable = "RAVLIN_GATEWAY_TOKEN";

// The risks whose texts never change.
struct Risk {
    // The page sends this back to fix_security_issues, which chooses the repair by it, so a
    // changed id needs the same change there.
    const char* id;
    const char* title;
    const char* description;
    const char* detail;
    const char* severity;
    const char* category;
    // Set it to true only together with a branch in fix_security_issues; an id without one ends up
    // among the failed ones.
    bool fixable;
};

constexpr Risk kPortBindAll{"port_bind_all",
                            "服务端口绑定到所有网络接口",
                            "Ravlin Gateway 绑定在 0.0.0.0:18789，意味着所有网络接口（含公网）都可以访问该服务。",
                            "编辑 ~/.ravlin/ravlin.json，将 gateway.host 改为 \"127.0.0.1\" 以仅允许本机访问。",
                            "high",
                            "exposure",
                            false};
constexpr Risk kPublicIp{"public_ip",
                         "检测到公网 IP 地址",
                         "本机存在公网 IP 地址，如果 Ravlin 绑定在 0.0.0.0，互联网用户可能直接访问服务。",
                         "建议使用防火墙限制 18789 端口的外部访问，或者将服务绑定到 127.0.0.1。",
                         "high",
                         "network",
                         false};
// The one entry of this table with an automatic repair, fix_gateway_token.
constexpr Risk kNoGatewayToken{"no_gateway_token",
                               "未配置 Gateway 安全令牌",
                               "Ravlin Gateway 使用默认令牌或未配置令牌，任何知道端口的人都可以未授权访问。",
                               "点击一键修复可自动生成一个安全的随机令牌。",
                               "high",
                               "auth",
                               true};
constexpr Risk kUnrestrictedFileAccess{"unrestricted_file_access",
                                       "AI 拥有不受限的文件访问权限",
                                       "AI 可以读写系统上的任意文件，包括系统配置文件、SSH 密钥等敏感数据。",
                                       "在设置中将文件访问权限改为限制模式，只允许 AI 访问特定目录。",
                                       "high",
                                       "permissions",
                                       false};
constexpr Risk kNoHttps{"no_https",
                        "服务未使用 HTTPS 加密",
                        "Ravlin Gateway 使用 HTTP 明文传输，通信内容（含 API Key）可能被中间人窃取。",
                        "如果通过公网访问，建议使用 Nginx/Caddy 反向代理并启用 HTTPS。本地开发环境可忽略此项。",
                        "low",
                        "service",
                        false};

// The values are given by position, so their order has to follow the fields of SecurityIssue.
SecurityIssue issue(const Risk& r) {
    return {r.id, r.title, r.description, r.severity, r.fixable, false, r.category, std::string(r.detail)};
}

// Tested in this order; the first match ends the test.
constexpr std::string_view kSkillKeywords[] = {"shell",  "exec", "sudo", "admin", "root",
                                               "system", "eval", "rm",   "delete"};

// The socket listing of the port. netstat prints ":::18789" for every IPv6
// address; ss prints "[::]:18789", or "*:18789" for a dual-stack socket
// (node's default).
constexpr const char* kSocketListing = "netstat -tlnp 2>/dev/null | grep 18789 || ss -tlnp 2>/dev/null | grep 18789";
constexpr std::string_view kAllAddresses[] = {"0.0.0.0:18789", ":::18789", "[::]:18789", "*:18789"};

// Deeper JSON than any skill list has is refused before it is built.
constexpr int kMaxJsonDepth = 256;
// Thrown from the parser callback to stop the parse at once. It carries nothing, as the catch
// needs only its type.
struct TooDeep {};

// Nothing for invalid JSON and for JSON nested too deeply alike; callers do not tell the two
// apart.
std::optional<Document> parse_json(const std::string& text) {
    try {
        return Document::parse(text, [](int depth, Document::parse_event_t, Document&) {
            if (depth > kMaxJsonDepth) throw TooDeep{};
            // True keeps the value just read; false would make the parser drop it from the result.
            return true;
        });
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const Document::exception&) {
        return std::nullopt;
    }
}

// The block finder misses a bare list: a lone "[" does not open a block, and
// "[{…}]" on one line does not close one. The list is then the first run of
// lines from one that begins with "[" to the last that ends with "]" which
// reads as JSON.
std::optional<Document> array_block(const std::string& output) {
    // Has to outlive `lines`, whose entries are views into it.
    const std::string clean = text::decode_lossy(output);
    const auto lines = text::lines(clean);
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (text::ends_with(text::trim(lines[i]), "]")) last = i;
    if (!last) return std::nullopt;
    // Several starts are tried because log lines can begin with "[" as well. With "[info] loading"
    // followed by "[{"name": "a"}]", the block from the first line does not parse, and the one
    // from the second gives the list.
    for (std::size_t first = 0; first <= *last; ++first) {
        if (!text::starts_with(text::trim(lines[first]), "[")) continue;
        std::string block;
        for (std::size_t i = first; i <= *last; ++i) (block += lines[i]) += '\n';
        if (auto v = parse_json(block); v && v->is_array()) return v;
    }
    return std::nullopt;
}

// The element's name, else its id; "unknown" when that is not a string.
std::string skill_name(const Document& e) {
    if (!e.is_object()) return "unknown";
    auto it = e.find("name");
    // The id is used only when there is no name key at all: {"name": 5, "id": "x"} gives
    // "unknown".
    if (it == e.end()) it = e.find("id");
    if (it == e.end() || !it->is_string()) return "unknown";
    return it->get<std::string>();
}

// Takes the name by value and edits that copy, so the caller's stays intact for the texts. "@a/b
// c" becomes "skill_risk__a_b_c"; names that differ only in the replaced characters share an id.
std::string skill_issue_id(std::string name) {
    for (char& c : name)
        if (c == '/' || c == '@' || c == ' ') c = '_';
    return "skill_risk_" + name;
}

// One 128-bit number in hex without leading zeros. The low half is padded to 16 digits when a high
// half precedes it, or the digits would shift: 1 and 0xab give "100000000000000ab", while 0 and
// 0xab give just "ab".
std::string hex128(std::uint64_t hi, std::uint64_t lo) {
    return hi ? fmt::format("{:x}{:016x}", hi, lo) : fmt::format("{:x}", lo);
}

// "rvm-<time in ns, hex>-<128 random bits, hex>".
std::string new_gateway_token() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number; zero is used in its place.
    const std::uint64_t time = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    const std::uint64_t hi = secure_random_u64();
    const std::uint64_t lo = secure_random_u64();
    return fmt::format("rvm-{:x}-{}", time, hex128(hi, lo));
}

bool fix_gateway_token() {
    log::info(log_target, "[安全修复] 生成 Gateway Token...");
    std::string token;
    try {
        // An exception while the token is made ends in a plain failure, and the env file has not
        // been touched by then.
        token = new_gateway_token();
    } catch (const std::exception& e) {
        log::error(log_target, "[安全修复] 保存 Gateway Token 失败: {}", e.what());
        return false;
    }
    // A value already stored under this name is replaced, so whoever still uses the old token has
    // to pick up the new one.
    if (auto s = config::write_env_value(config::get_env_path(), kTokenVariable, token); !s) {
        log::error(log_target, "[安全修复] 保存 Gateway Token 失败: {}", s.error());
        return false;
    }
    log::info(log_target, "[安全修复] Gateway Token 已生成并保存");
    return true;
}

// chmod(2) on the path itself: no shell line, so any home folder name works.
// Under the env file's lock, so a concurrent rewrite cannot bring back the
// old mode it copied.
bool fix_env_file_mode() {
    log::info(log_target, "[安全修复] 修复环境变量文件权限...");
    const std::string path = config::get_env_path();
    // Doubles as the failure flag: it stays empty only when the mode was really changed.
    std::string error;
    // A missing file is reported as an error before the lock is asked for.
    if (!files::exists(path)) {
        error = text::os_error(ENOENT);
    } else if (auto lock = files::FileLock::take(path); !lock) {
        // `lock` is declared in the if condition and lives until the whole chain ends, so the
        // chmod in the next branch runs while it is held.
        error = lock.error();
    } else if (::chmod(path.c_str(), 0600) != 0) {
        error = text::os_error(errno);
    }
    if (!error.empty()) {
        log::error(log_target, "[安全修复] 修改权限失败: {}", error);
        return false;
    }
    log::info(log_target, "[安全修复] 文件权限已修复为 600");
    return true;
}

// The order of the tests matters: with nothing fixed, 0 and 2 must read as a failure and not as a
// partial success. 2 and 1 give the mixed message, 2 and 0 the full success.
std::string fix_message(std::size_t fixed, std::size_t failed) {
    if (fixed == 0 && failed == 0) return "没有需要修复的问题";
    if (fixed == 0) return "修复失败，请参考手动防护建议";
    if (failed > 0) return fmt::format("已修复 {} 个问题，{} 个需手动处理", fixed, failed);
    return fmt::format("成功修复 {} 个安全问题", fixed);
}

}  // namespace

// Sent along by fix_security_issues as soon as one id could not be repaired. The text is the same
// whichever id failed.
const char* const kManualProtection =
    "以下安全问题需要手动处理：\n"
    "• 端口绑定：编辑 ~/.ravlin/ravlin.json 中的 gateway.host 设为 \"127.0.0.1\"\n"
    "• 公网 IP：配置防火墙规则，限制 18789 端口的外部访问\n"
    "• 技能库审查：检查可疑技能的源代码和权限，卸载不需要的技能\n"
    "• HTTPS：使用 Nginx 反向代理并配置 SSL 证书\n"
    "• 文件权限：在设置 > 安全设置中限制 AI 的文件访问范围";

// The configured host comes first, and a match there saves running the listing. The listing covers
// a gateway that listens on every address without the document saying so. If the command fails,
// nothing is reported.
std::optional<SecurityIssue> check_port_binding(std::chrono::milliseconds child_limit) {
    log::info(log_target, "[安全扫描] 检查服务端口绑定...");
    if (auto doc = config::load_config(); doc && config::find_string(*doc, {"gateway", "host"}) == "0.0.0.0")
        return issue(kPortBindAll);
    auto listing = shell::run_bash(kSocketListing, child_limit);
    if (!listing) return std::nullopt;
    for (auto all : kAllAddresses)
        if (listing->find(all) != std::string::npos) return issue(kPortBindAll);
    return std::nullopt;
}

std::optional<SecurityIssue> check_public_address(const AddressSource& addresses) {
    log::info(log_target, "[安全扫描] 检查 IP 地址类型...");
    if (auto list = addresses()) {
        for (const auto& a : *list) {
            // One public address is enough to raise the risk. The address itself goes to the debug
            // log only, not into the issue.
            if (is_public_ipv4(a)) {
                log::debug(log_target, "[安全扫描] 公网 IP 地址: {}", ipv4_text(a));
                return issue(kPublicIp);
            }
        }
    }
    log::info(log_target, "[安全扫描] IP 地址检测通过，仅有私有/本地 IP");
    return std::nullopt;
}

std::optional<SecurityIssue> check_gateway_token() {
    log::info(log_target, "[安全扫描] 检查 Gateway Token...");
    const auto token = config::read_env_value(config::get_env_path(), kTokenVariable);
    // Three cases count as no token: the variable is missing, it is empty, or it equals the
    // manager's own local token.
    if (!token || token->empty() || *token == settings::local_gateway_token()) return issue(kNoGatewayToken);
    return std::nullopt;
}

// Works on the raw output, so log lines around the JSON are fine. Output without a usable list
// gives no issues rather than an error.
std::vector<SecurityIssue> risky_skills(const std::string& output) {
    std::vector<SecurityIssue> found;
    std::optional<Document> value;
    if (auto block = extract_json(output)) value = parse_json(*block);
    // Second try for the lists the block finder misses, or whose block did not parse.
    if (!value) value = array_block(output);
    if (!value) return found;
    // Points into `value`, which therefore has to stay alive until the loop is done.
    const Document* list = nullptr;
    // Three shapes are accepted: a bare list, or an object with the list under "skills" or, when
    // that is missing or not a list, under "installed".
    if (value->is_array()) {
        list = &*value;
    } else if (value->is_object()) {
        if (auto s = value->find("skills"); s != value->end() && s->is_array())
            list = &*s;
        else if (auto i = value->find("installed"); i != value->end() && i->is_array())
            list = &*i;
    }
    if (!list) return found;

    for (const auto& e : *list) {
        const std::string name = skill_name(e);
        std::string description;
        if (e.is_object())
            if (auto d = e.find("description"); d != e.end() && d->is_string()) description = d->get<std::string>();
        // Lower-cased because the keywords are, so "Shell" is found. The space keeps a keyword
        // from forming across the seam: the name "ev" and the description "al" do not make "eval".
        // A keyword inside a longer word also counts.
        const std::string haystack = text::ascii_lower(name + " " + description);
        bool risky = false;
        for (auto k : kSkillKeywords) {
            if (haystack.find(k) != std::string::npos) {
                risky = true;
                break;
            }
        }
        if (!risky) continue;
        // Not fixable: there is no repair for skill ids, so the advice is to look at the skill and
        // remove it by hand.
        found.push_back({
            skill_issue_id(name),
            fmt::format("技能 \"{}\" 可能存在安全风险", name),
            fmt::format("该技能包含敏感关键词，可能拥有系统命令执行或文件删除权限。{}",
                        description.empty() ? std::string() : fmt::format(" 描述: {}", description)),
            "medium",
            false,
            false,
            "skills",
            fmt::format("请审查技能 \"{}\" 的源代码和权限声明，确认其安全性。如不再需要，可将其卸载。", name),
        });
    }
    return found;
}

std::vector<SecurityIssue> check_skills(std::chrono::milliseconds child_limit) {
    log::info(log_target, "[安全扫描] 检查已安装技能库...");
    auto out = shell::run_ravlin({"skills", "list", "--json"}, child_limit);
    // A missing, failing or hung tool costs the scan only this check; the others still run.
    if (!out) return {};
    return risky_skills(*out);
}

// stat(2) on the path itself (a link is followed to the file whose content
// is exposed). Reported when others may read, write or run it.
std::optional<SecurityIssue> check_env_file_mode() {
    log::info(log_target, "[安全扫描] 检查配置文件权限...");
    struct stat st;
    // A file that is missing or cannot be examined is not reported.
    if (::stat(config::get_env_path().c_str(), &st) != 0) return std::nullopt;
    const unsigned mode = st.st_mode & 07777;
    // Only the last octal digit matters: 0640 passes, while 0644 leaves 4 and is reported as 644.
    // Group access is not looked at.
    if ((mode & 0007) == 0) return std::nullopt;
    return SecurityIssue{
        "env_file_perms",
        "环境变量文件权限过宽",
        fmt::format("~/.ravlin/env 文件权限为 {:o}，其他用户可能读取其中的 API Key 等敏感信息。", mode),
        "medium",
        true,
        false,
        "permissions",
        std::string("运行 chmod 600 ~/.ravlin/env 限制文件权限。"),
    };
}

std::optional<SecurityIssue> check_file_access() {
    log::info(log_target, "[安全扫描] 检查 AI 文件访问权限...");
    auto doc = config::load_config();
    // A document that cannot be loaded raises no issue, and neither does a missing or different
    // value.
    if (!doc) return std::nullopt;
    const auto access = config::find_string(*doc, {"permissions", "fileAccess"});
    if (access == "unrestricted" || access == "full") return issue(kUnrestrictedFileAccess);
    return std::nullopt;
}

// The checks run one after the other in a fixed order, which is also the order of the list. A
// check that cannot find out its answer adds nothing and does not stop the scan.
std::vector<SecurityIssue> run_security_scan(const ScanInputs& inputs) {
    log::info(log_target, "[安全扫描] 开始安全风险检测...");
    std::vector<SecurityIssue> issues;
    auto add = [&](std::optional<SecurityIssue> i) {
        if (i) issues.push_back(std::move(*i));
    };
    add(check_port_binding(inputs.child_limit));
    add(check_public_address(inputs.addresses));
    add(check_gateway_token());
    for (auto& s : check_skills(inputs.child_limit)) issues.push_back(std::move(s));
    add(check_env_file_mode());
    add(check_file_access());
    // Added without a test, so the result has at least this one entry.
    issues.push_back(issue(kNoHttps));
    log::info(log_target, "[安全扫描] 扫描完成，发现 {} 个风险项", issues.size());
    return issues;
}

// The ids are handled independently, so one failure does not stop the rest. Each lands in exactly
// one of the two lists, and a repeated id is repaired and listed again. An empty request succeeds
// with the message that there was nothing to fix.
FixResult fix_security_issues(const std::vector<std::string>& ids) {
    log::info(log_target, "[安全修复] 开始修复 {} 个问题...", ids.size());
    FixResult r;
    for (const auto& id : ids) {
        bool fixed = false;
        // `id` is a std::string, so this compares the text and not the pointers.
        if (id == kNoGatewayToken.id)
            fixed = fix_gateway_token();
        else if (id == "env_file_perms")
            fixed = fix_env_file_mode();
        else
            log::warn(log_target, "[安全修复] 未知或不可修复的问题 ID: {}", id);
        (fixed ? r.fixed_ids : r.failed_ids).push_back(id);
    }
    r.success = r.failed_ids.empty();
    // Filled only on failure, so a full success carries no manual steps.
    if (!r.success) r.manual_instructions = kManualProtection;
    r.message = fix_message(r.fixed_ids.size(), r.failed_ids.size());
    log::info(log_target, "[安全修复] 修复完成: 成功={}, 失败={}", r.fixed_ids.size(), r.failed_ids.size());
    return r;
}

}  // namespace ravlin::diagnostics

namespace ravlin {

std::vector<Command> security_commands() {
    using namespace diagnostics;
    std::vector<Command> rows = {
        {"run_security_scan", [](const Args&) { return run_security_scan(); }},
        {"fix_security_issues", "issueIds: string[]",
         [](const Args& a) { return fix_security_issues(a.required<std::vector<std::string>>("issueIds")); }},
    };
    // The settings page's commands are registered through this list, so leaving the loop out would
    // take them off the bridge.
    for (auto& row : manager_settings_commands()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace ravlin
