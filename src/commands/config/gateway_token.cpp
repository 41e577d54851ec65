// get_or_create_gateway_token, get_dashboard_url.
#include <fmt/format.h>

#include "commands/config/store.h"
#include "main/logger.h"
#include "main/registry.h"
#include "main/secure_random.h"

namespace ravlin::config {
namespace {

constexpr auto T = log::target::config;

std::optional<std::string> stored_token(const Document& doc) {
    if (!doc.is_object()) return std::nullopt;
    auto g = doc.find("gateway");
    if (g == doc.end() || !g->is_object()) return std::nullopt;
    auto a = g->find("auth");
    if (a == g->end() || !a->is_object()) return std::nullopt;
    auto t = a->find("token");
    if (t == a->end() || !t->is_string() || t->get_ref<const std::string&>().empty()) return std::nullopt;
    return t->get<std::string>();
}

// Three 64-bit values from the secure source, 16 hex digits each.
std::string new_token() {
    return fmt::format("{:016x}{:016x}{:016x}", secure_random_u64(), secure_random_u64(), secure_random_u64());
}

// The member `key` of `parent` as an object, added when missing; nothing when
// it holds something else (that is the tool's data: it is left alone).
Document* object_member(Document& parent, const char* key) {
    auto it = parent.find(key);
    if (it == parent.end()) return &(parent[key] = Document::object());
    return it->is_object() ? &*it : nullptr;
}

}  // namespace

Result<std::string> get_or_create_gateway_token() {
    log::info(T, "[Gateway Token] 获取或创建 Gateway Token...");
    auto doc = load_config();
    if (!doc) return fail(doc.error());
    if (auto token = stored_token(*doc)) {
        log::info(T, "[Gateway Token] ✓ 使用现有 Token");
        return *token;
    }
    // Decided again under the document's lock: two first calls at once must
    // hand out one token, not two of which one is lost.
    std::optional<std::string> existing;
    std::string created;
    auto status = update_config([&](Document& d) -> Status {
        if ((existing = stored_token(d))) return fail("");  // nothing to write
        if (!d.is_object()) return fail("配置文件格式无效: 顶层不是 JSON 对象");
        Document* gateway = object_member(d, "gateway");
        if (!gateway) return fail("配置文件格式无效: gateway 不是 JSON 对象");
        Document* auth = object_member(*gateway, "auth");
        if (!auth) return fail("配置文件格式无效: gateway.auth 不是 JSON 对象");
        created = new_token();
        log::info(T, "[Gateway Token] 生成新 Token: {}...", "***");
        (*auth)["token"] = created;
        (*auth)["mode"] = "token";
        (*gateway)["mode"] = "local";
        return {};
    });
    if (existing) {
        log::info(T, "[Gateway Token] ✓ 使用现有 Token");
        return *existing;
    }
    if (!status) return fail(status.error());
    log::info(T, "[Gateway Token] ✓ Token 已保存到配置");
    return created;
}

Result<std::string> get_dashboard_url() {
    log::info(T, "[Dashboard URL] 获取 Dashboard URL...");
    auto token = get_or_create_gateway_token();
    if (!token) return token;
    log::info(T, "[Dashboard URL] ✓ URL: {}...", "http://localhost:18789?token=***");
    return fmt::format("http://localhost:18789?token={}", *token);
}

}  // namespace ravlin::config

namespace ravlin {

std::vector<Command> gateway_token_commands() {
    return {
        {"get_or_create_gateway_token", [](const Args&) { return reply(config::get_or_create_gateway_token()); }},
        {"get_dashboard_url", [](const Args&) { return reply(config::get_dashboard_url()); }},
    };
}

}  // namespace ravlin
