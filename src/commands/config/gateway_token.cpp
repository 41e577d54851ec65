// get_or_create_gateway_token, get_dashboard_url.
#include "commands/config/gateway_token.h"

#include <fmt/format.h>

#include "base/logger.h"
#include "base/registry.h"
#include "base/secure_random.h"
#include "commands/areas.h"
#include "commands/config/document.h"
#include "commands/config/sections.h"

namespace ravlin::config {
namespace {

constexpr auto log_target = log::target::config;

// An empty string counts as no token, so a document with `"token": ""` gets a new one instead of
// handing out an empty one.
std::optional<std::string> stored_token(const Document& doc) {
    auto token = find_string(doc, {"gateway", "auth", "token"});
    if (!token || token->empty()) return std::nullopt;
    return token;
}

// Three 64-bit values from the secure source, 16 hex digits each.
std::string new_token() {
    // The zero padding keeps the length at 48 digits whatever the values are: 255 becomes
    // 00000000000000ff.
    return fmt::format("{:016x}{:016x}{:016x}", secure_random_u64(), secure_random_u64(), secure_random_u64());
}

}  // namespace

Result<std::string> get_or_create_gateway_token() {
    log::info(log_target, "[Gateway Token] 获取或创建 Gateway Token...");
    // This first look takes no update: when a token is already stored, the call returns without
    // rewriting the document.
    auto doc = load_config();
    if (!doc) return fail(doc.error());
    if (auto token = stored_token(*doc)) {
        log::info(log_target, "[Gateway Token] ✓ 使用现有 Token");
        return *token;
    }
    // Decided again under the document's lock: two first calls at once must
    // hand out one token, not two of which one is lost.
    std::optional<std::string> existing;
    std::string created;
    // The callback passes its result out through `existing` and `created`. Token and both modes
    // are set in one update, so the file never holds the new token without them; an error from
    // object_at ends the update before anything is generated.
    auto status = update_config([&](Document& d) -> Result<Update> {
        if ((existing = stored_token(d))) return Update::skip;
        auto auth = object_at(d, {"gateway", "auth"});
        if (!auth) return fail(auth.error());
        created = new_token();
        log::info(log_target, "[Gateway Token] 生成新 Token: {}...", "***");
        (**auth)["token"] = created;
        (**auth)["mode"] = "token";
        d["gateway"]["mode"] = "local";
        return Update::write;
    });
    // Tested before `status`, because a skipped update has written nothing and `created` is still
    // empty.
    if (existing) {
        log::info(log_target, "[Gateway Token] ✓ 使用现有 Token");
        return *existing;
    }
    // A token that could not be saved is not returned: the caller would hold one the document does
    // not know.
    if (!status) return fail(status.error());
    log::info(log_target, "[Gateway Token] ✓ Token 已保存到配置");
    return created;
}

Result<std::string> get_dashboard_url() {
    log::info(log_target, "[Dashboard URL] 获取 Dashboard URL...");
    auto token = get_or_create_gateway_token();
    if (!token) return token;
    // The log line shows a masked token; the full address goes to the caller.
    log::info(log_target, "[Dashboard URL] ✓ URL: {}...", "http://localhost:18789?token=***");
    return fmt::format("http://localhost:18789?token={}", *token);
}

}  // namespace ravlin::config

namespace ravlin {

std::vector<Command> gateway_token_commands() {
    return {
        {"get_or_create_gateway_token", [](const Args&) { return config::get_or_create_gateway_token(); }},
        {"get_dashboard_url", [](const Args&) { return config::get_dashboard_url(); }},
    };
}

}  // namespace ravlin
