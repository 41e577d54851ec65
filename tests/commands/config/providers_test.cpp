// AI providers and models through the registry: the presets, the overview,
// and the five commands that write the document.
#include "commands/config/providers.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "base/logger.h"
#include "base/registry.h"
#include "commands/config/doc_sites.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin::config {
namespace {

using namespace std::chrono_literals;
using test::TempHome;

Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }
Result<Json> call(const char* name, const char* args) { return call(name, Json::parse(args)); }

void write_doc(const std::string& text) { test::write_file(get_config_path(), text); }
std::string doc_text() { return test::read_file(get_config_path()); }
Document doc() { return Document::parse(doc_text()); }

// A provider save as the page sends it, with one model.
Json save_args(const std::string& name, const Json& api_key = nullptr) {
    return {{"providerName", name},
            {"baseUrl", "https://api.example.com/v1"},
            {"apiKey", api_key},
            {"apiType", "openai-completions"},
            {"models", Json::array({{{"id", "m1"}, {"name", "Model 1"}}})}};
}

// Runs `body` with the log captured at debug level.
template <class F>
std::string captured_log(F body) {
    log::set_filter("debug");
    testing::internal::CaptureStderr();
    body();
    std::string out = testing::internal::GetCapturedStderr();
    log::set_filter("info");
    return out;
}

// ---- Presets ----

TEST(Presets, TenRowsInOrderWithTheirMembersInOrder) {
    TempHome home;
    auto r = call("get_official_providers");
    ASSERT_TRUE(r.ok()) << r.error();
    const Json& presets = *r;
    std::vector<std::string> ids;
    for (const auto& p : presets) ids.push_back(p["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"anthropic", "openai", "moonshot", "qwen", "deepseek", "glm", "minimax",
                                             "venice", "openrouter", "ollama"}));
    EXPECT_EQ(
        presets[0].dump(),
        R"({"id":"anthropic","name":"Anthropic Claude","icon":"🟣","default_base_url":"https://api.anthropic.com",)"
        R"("api_type":"anthropic-messages","suggested_models":[)"
        R"({"id":"claude-opus-4-5-20251101","name":"Claude Opus 4.5","description":"最强大版本，适合复杂任务",)"
        R"("context_window":200000,"max_tokens":8192,"recommended":true},)"
        R"({"id":"claude-sonnet-4-5-20250929","name":"Claude Sonnet 4.5","description":"平衡版本，性价比高",)"
        R"("context_window":200000,"max_tokens":8192,"recommended":false}],)"
        R"("requires_api_key":true,"docs_url":")" +
            std::string(docs::base) + R"(/providers/anthropic"})");

    // Addresses keep the fixed paths; only Ollama is local, only DeepSeek has no page.
    const std::map<std::string, std::string> paths = {
        {"anthropic", ""},         {"openai", "/v1"},       {"moonshot", "/v1"},       {"qwen", "/compatible-mode/v1"},
        {"deepseek", ""},          {"glm", "/api/paas/v4"}, {"minimax", "/anthropic"}, {"venice", "/api/v1"},
        {"openrouter", "/api/v1"}, {"ollama", ""}};
    for (const auto& p : presets) {
        const std::string id = p["id"], url = p["default_base_url"];
        const std::string path = paths.at(id);
        EXPECT_EQ(url.rfind(id == "ollama" ? "http://localhost:11434" : "https://", 0), 0u) << url;
        EXPECT_EQ(url.find('/', url.find("//") + 2), path.empty() ? std::string::npos : url.size() - path.size())
            << url;
        EXPECT_EQ(p["requires_api_key"], id != "ollama") << id;
        if (id == "deepseek")
            EXPECT_TRUE(p["docs_url"].is_null());
        else
            EXPECT_EQ(p["docs_url"], std::string(docs::base) + "/providers/" + id);
        int recommended = 0;
        for (const auto& m : p["suggested_models"]) recommended += m["recommended"].get<bool>();
        EXPECT_EQ(recommended, 1) << id;
    }
    EXPECT_EQ(presets[8]["suggested_models"][0]["id"], "anthropic/claude-opus-4-5");
    EXPECT_EQ(presets[9]["suggested_models"][0].dump(),
              R"({"id":"llama3","name":"Llama 3","description":"本地运行","context_window":8192,"max_tokens":4096,)"
              R"("recommended":true})");
    EXPECT_FALSE(test::exists(get_config_path())) << "the presets never touch the document";
}

TEST(Presets, LegacyFormKeepsOrderAndDropsTypeDocsAndLimits) {
    TempHome home;
    auto r = call("get_ai_providers");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), 10u);
    EXPECT_EQ(
        (*r)[1].dump(),
        R"({"id":"openai","name":"OpenAI","icon":"🟢","default_base_url":"https://api.openai.com/v1","models":[)"
        R"({"id":"gpt-4o","name":"GPT-4o","description":"最新多模态模型","recommended":true},)"
        R"({"id":"gpt-4o-mini","name":"GPT-4o Mini","description":"快速经济版","recommended":false}],)"
        R"("requires_api_key":true})");
    EXPECT_EQ((*r)[9]["id"], "ollama");
    EXPECT_EQ((*r)[9]["requires_api_key"], false);
}

// ---- The overview ----

TEST(AiConfig, MissingDocumentGivesTheEmptyOverview) {
    TempHome home;
    EXPECT_EQ(call("get_ai_config").value().dump(),
              R"({"primary_model":null,"configured_providers":[],"available_models":[]})");
    EXPECT_FALSE(test::exists(get_config_path()));
}

TEST(AiConfig, EveryShapeOfProviderAndModel) {
    TempHome home;
    write_doc(R"({
      "agents": {"defaults": {"model": {"primary": "b/m2"}, "models": {"z/x": {}, "b/m2": {"alias": 1}, "a/1": {}}}},
      "models": {"providers": {
        "b": {"baseUrl": "https://b.example", "apiKey": "sk-0123456789",
              "models": [{"id": "m1"}, {"id": "m2", "name": "Two", "api": "anthropic-messages",
                          "contextWindow": 1000, "maxTokens": 10},
                         {"name": "no id"}, {"id": 7}, "text", {"id": "m3", "contextWindow": -1, "maxTokens": 1.5}]},
        "a": {"baseUrl": 42, "models": "not an array"},
        "c": {},
        "d": "not an object"
      }}})");
    EXPECT_EQ(
        call("get_ai_config").value().dump(),
        R"({"primary_model":"b/m2","configured_providers":[)"
        R"({"name":"a","base_url":"","api_key_masked":null,"has_api_key":false,"models":[]},)"
        R"({"name":"b","base_url":"https://b.example","api_key_masked":"sk-0...6789","has_api_key":true,"models":[)"
        R"({"full_id":"b/m1","id":"m1","name":"m1","api_type":null,"context_window":null,"max_tokens":null,"is_primary":false},)"
        R"({"full_id":"b/m2","id":"m2","name":"Two","api_type":"anthropic-messages","context_window":1000,"max_tokens":10,"is_primary":true},)"
        R"({"full_id":"b/m3","id":"m3","name":"m3","api_type":null,"context_window":null,"max_tokens":null,"is_primary":false}]},)"
        R"({"name":"c","base_url":"","api_key_masked":null,"has_api_key":false,"models":[]},)"
        R"({"name":"d","base_url":"","api_key_masked":null,"has_api_key":false,"models":[]}],)"
        R"("available_models":["a/1","b/m2","z/x"]})");
}

TEST(AiConfig, SectionsOfTheWrongTypeReadAsAbsent) {
    TempHome home;
    for (const char* text :
         {R"({"models":{"providers":[1]},"agents":{"defaults":{"model":{"primary":5},"models":[]}}})",
          R"({"models":"x","agents":{"defaults":"y"}})"}) {
        write_doc(text);
        EXPECT_EQ(call("get_ai_config").value().dump(),
                  R"({"primary_model":null,"configured_providers":[],"available_models":[]})")
            << text;
    }
}

TEST(AiConfig, KeyMaskingByLength) {
    struct Case {
        const char* key;  // JSON value of apiKey
        const char* masked;
        bool has;
    } cases[] = {
        {R"("")", R"("****")", true},  // an empty key still counts as present
        {R"("1234567")", R"("****")", true},
        {R"("12345678")", R"("****")", true},
        {R"("123456789")", R"("1234...6789")", true},
        {R"("sk-ant-api03-abcdefghijklmnopqrstuvwxyz")", R"("sk-a...wxyz")", true},
        {R"("密钥一二三四五六七")", R"("密钥一二...四五六七")", true},  // characters, not bytes
        {R"("密钥一二三四五六")", R"("****")", true},
        {"12345678901", "null", false},
        {"null", "null", false},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_doc(std::string(R"({"models":{"providers":{"p":{"apiKey":)") + c.key + "}}}}");
        auto r = call("get_ai_config");
        ASSERT_TRUE(r.ok()) << r.error();
        const Json& p = (*r)["configured_providers"][0];
        EXPECT_EQ(p["api_key_masked"].dump(), c.masked) << c.key;
        EXPECT_EQ(p["has_api_key"], c.has) << c.key;
    }
}

// ---- save_provider ----

TEST(SaveProvider, WritesTheEntryAndKeepsEverythingElse) {
    TempHome home;
    write_doc(R"({
      "agents": {"list": [{"id": "main"}], "defaults": {"model": {"primary": "p/old", "fallbacks": ["x/y"]},
                 "workspace": "~/w", "models": {"p/old": {"alias": "kept"}, "p/m1": {"alias": "kept too"}}}},
      "channels": {"telegram": {"botToken": "t"}},
      "meta": {"lastTouchedVersion": "1.2"},
      "models": {"mode": "merge", "providers": {
        "p": {"baseUrl": "old", "apiKey": "sk-old-key-1234", "headers": {"x": "1"}, "auth": "api-key",
              "models": [{"id": "old"}, "not a model",
                         {"id": "m1", "name": "Old", "contextWindow": 5, "compat": {"supportsStore": false}},
                         {"id": "m2", "api": "old-api", "reasoning": true, "cost": {"input": 9}, "headers": {"y": "2"}},
                         {"id": "m2", "compat": "second copy"}]},
        "q": {"baseUrl": "q", "custom": true}}}})");
    Json args = save_args("p");
    args["apiType"] = "anthropic-messages";
    args["models"] = Json::parse(R"([
      {"id": "m1", "name": "One", "extra": "ignored"},
      {"id": "m2", "name": "Two", "api": "openai-responses", "input": [], "contextWindow": 0, "maxTokens": 4096,
       "reasoning": false, "cost": {"input": 3, "cacheRead": 0.3}},
      {"id": "m3", "name": "Three", "input": ["text", "image"], "reasoning": true, "cost": null}])");
    auto r = call("save_provider", args);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "Provider p 已保存");

    Document d = doc();
    const std::string stamp = d["meta"]["lastTouchedAt"];
    EXPECT_EQ(d, Document::parse(R"({
      "agents": {"list": [{"id": "main"}], "defaults": {"model": {"primary": "p/old", "fallbacks": ["x/y"]},
                 "workspace": "~/w",
                 "models": {"p/old": {"alias": "kept"}, "p/m1": {"alias": "kept too"}, "p/m2": {}, "p/m3": {}}}},
      "channels": {"telegram": {"botToken": "t"}},
      "meta": {"lastTouchedVersion": "1.2", "lastTouchedAt": ")" +
                                 stamp + R"("},
      "models": {"mode": "merge", "providers": {
        "p": {"baseUrl": "https://api.example.com/v1", "apiKey": "sk-old-key-1234", "headers": {"x": "1"},
              "auth": "api-key", "models": [
          {"id": "m1", "name": "One", "api": "anthropic-messages", "input": ["text"],
           "cost": {"input": 0, "output": 0, "cacheRead": 0, "cacheWrite": 0}, "compat": {"supportsStore": false}},
          {"id": "m2", "name": "Two", "api": "openai-responses", "input": ["text"], "contextWindow": 0,
           "maxTokens": 4096, "reasoning": false, "cost": {"input": 3.0, "output": 0.0, "cacheRead": 0.3, "cacheWrite": 0.0},
           "headers": {"y": "2"}},
          {"id": "m3", "name": "Three", "api": "anthropic-messages", "input": ["text", "image"], "reasoning": true,
           "cost": {"input": 0, "output": 0, "cacheRead": 0, "cacheWrite": 0}}]},
        "q": {"baseUrl": "q", "custom": true}}}})"));
    // Given costs are written as floating-point numbers, missing ones as integers.
    EXPECT_NE(doc_text().find("\"cacheWrite\": 0.0"), std::string::npos);
    EXPECT_NE(doc_text().find("\"cacheWrite\": 0,"), std::string::npos);
}

TEST(SaveProvider, KeyIsKeptReplacedOrLeftOut) {
    struct Case {
        const char* name;
        const char* stored;           // the provider's entry before, or nullptr
        std::optional<Json> api_key;  // as sent; nothing: no member
        std::optional<std::string> expected;
        const char* logged;  // nullptr: neither key line
    } cases[] = {
        {"null keeps the stored key", R"({"apiKey":"sk-stored-000"})", nullptr, "sk-stored-000", "保留原有的 API Key"},
        {"empty keeps the stored key", R"({"apiKey":"sk-stored-000"})", "", "sk-stored-000", "保留原有的 API Key"},
        {"absent keeps the stored key", R"({"apiKey":"sk-stored-000"})", std::nullopt, "sk-stored-000",
         "保留原有的 API Key"},
        {"a new key replaces it", R"({"apiKey":"sk-stored-000"})", "sk-new-111", "sk-new-111", "使用新的 API Key"},
        {"no stored key and null: no member", R"({"baseUrl":"x"})", nullptr, std::nullopt, nullptr},
        {"no provider and null: no member", nullptr, nullptr, std::nullopt, nullptr},
        {"a stored key that is not text is dropped", R"({"apiKey":5})", nullptr, std::nullopt, nullptr},
        {"a new key for a new provider", nullptr, "sk-new-111", "sk-new-111", "使用新的 API Key"},
    };
    for (const auto& c : cases) {
        TempHome home;
        if (c.stored) write_doc(std::string(R"({"models":{"providers":{"p":)") + c.stored + "}}}");
        Json args = save_args("p", c.api_key.value_or(nullptr));
        if (!c.api_key) args.erase("apiKey");
        Result<Json> r = fail("not run");
        const std::string log = captured_log([&] { r = call("save_provider", args); });
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        const Document d = doc();
        const Document& p = d["models"]["providers"]["p"];
        if (c.expected)
            EXPECT_EQ(p.value("apiKey", ""), *c.expected) << c.name;
        else
            EXPECT_FALSE(p.contains("apiKey")) << c.name;
        for (const char* line : {"保留原有的 API Key", "使用新的 API Key"})
            EXPECT_EQ(log.find(line) != std::string::npos, c.logged && std::string(c.logged) == line)
                << c.name << ": " << line;
    }
}

TEST(SaveProvider, LastTouchedAtIsUtcWithOffsetAndTheShortestFraction) {
    using std::chrono::system_clock;
    const auto base = system_clock::time_point(std::chrono::seconds(1767323045));  // 2026-01-02T03:04:05Z
    struct Case {
        std::chrono::nanoseconds offset;
        const char* expected;
    } cases[] = {
        {0ns, "2026-01-02T03:04:05+00:00"},           {123ms, "2026-01-02T03:04:05.123+00:00"},
        {100ms, "2026-01-02T03:04:05.100+00:00"},     {123456us, "2026-01-02T03:04:05.123456+00:00"},
        {1us, "2026-01-02T03:04:05.000001+00:00"},    {123456789ns, "2026-01-02T03:04:05.123456789+00:00"},
        {1ns, "2026-01-02T03:04:05.000000001+00:00"}, {999999999ns, "2026-01-02T03:04:05.999999999+00:00"},
    };
    for (const auto& c : cases) {
        TempHome home;
        ProviderInput p{"p", "u", std::nullopt, "openai-completions", {}};
        ASSERT_TRUE(save_provider(p, base + std::chrono::duration_cast<system_clock::duration>(c.offset)).ok());
        EXPECT_EQ(doc()["meta"]["lastTouchedAt"], c.expected);
    }
    // The command takes the system clock.
    TempHome home;
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(call("save_provider", save_args("p")).ok());
    const auto after = std::chrono::system_clock::now();
    const std::string now = doc()["meta"]["lastTouchedAt"];
    EXPECT_TRUE(std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")))
        << now;
    EXPECT_TRUE(now.substr(0, 16) == touched_at(before).substr(0, 16) ||
                now.substr(0, 16) == touched_at(after).substr(0, 16))
        << now;
}

TEST(SaveProvider, BadArgumentsAndBlankNamesWriteNothing) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {"save_provider", R"({"providerName":"p","baseUrl":"u","apiType":"t","models":[{"name":"n"}]})",
         "command save_provider missing required key models[0].id"},
        {"save_provider",
         R"({"providerName":"p","baseUrl":"u","apiType":"t","models":[{"id":"i","name":"n"},{"id":"j"}]})",
         "command save_provider missing required key models[1].name"},
        {"save_provider",
         R"({"providerName":"p","baseUrl":"u","apiType":"t","models":[{"id":"i","name":"n","contextWindow":-1}]})",
         "invalid args `models[0].contextWindow` for command `save_provider`: expected non-negative integer"},
        {"save_provider",
         R"({"providerName":"p","baseUrl":"u","apiType":"t","models":[{"id":"i","name":"n","maxTokens":4294967296}]})",
         "invalid args `models[0].maxTokens` for command `save_provider`: expected integer in range"},
        {"save_provider", R"({"providerName":"p","baseUrl":"u","apiType":"t"})",
         "command save_provider missing required key models"},
        {"save_provider", R"({"providerName":"","baseUrl":"u","apiType":"t","models":[]})", "Provider 名称不能为空"},
        {"save_provider", R"({"providerName":" \t","baseUrl":"u","apiType":"t","models":[]})", "Provider 名称不能为空"},
        {"save_provider",
         R"({"providerName":"p","baseUrl":"u","apiType":"t","models":[{"id":"a","name":"n"},{"id":"  ","name":"n"}]})",
         "第 2 个模型的 ID 不能为空"},
        {"save_provider", R"({"providerName":"a/b","baseUrl":"u","apiType":"t","models":[]})",
         "Provider 名称不能包含 /（完整模型 ID 用它分隔 Provider 和模型）: a/b"},
        {"set_primary_model", R"({"modelId":""})", "模型 ID 不能为空"},
        {"set_primary_model", R"({"modelId":"\u3000"})", "模型 ID 不能为空"},
        {"add_available_model", R"({"modelId":" "})", "模型 ID 不能为空"},
        {"set_primary_model", R"({})", "command set_primary_model missing required key modelId"},
        {"delete_provider", R"({"providerName":1})",
         "invalid args `providerName` for command `delete_provider`: expected string"},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_doc(R"({"b":1,"a":2})");
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r.ok()) << c.args;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(doc_text(), R"({"b":1,"a":2})") << c.args;
    }
}

// ---- delete, primary, available models ----

TEST(DeleteProvider, RemovesOnlyItsOwnModelsAndResetsItsPrimary) {
    struct Case {
        const char* primary;  // JSON
        const char* primary_after;
    } cases[] = {{R"("a/x")", "null"},         {R"("ab/x")", R"("ab/x")"}, {R"("a")", R"("a")"},
                 {R"("a/b/x")", R"("a/b/x")"}, {R"("a/c/x")", "null"},     {"7", "7"}};
    for (const auto& c : cases) {
        TempHome home;
        // "a/b" is an older provider whose name holds a slash: its models stay.
        write_doc(std::string(R"({"agents":{"defaults":{"model":{"primary":)") + c.primary +
                  R"(},"models":{"a/x":{},"a/y":{"k":1},"ab/x":{},"b/a/x":{},"a":{},"a/b/x":{},"a/c/x":{}}}},
                    "models":{"providers":{"a":{"baseUrl":"1"},"ab":{"baseUrl":"2"},"a/b":{"baseUrl":"3"}}}})");
        auto r = call("delete_provider", R"({"providerName":"a"})");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value(), "Provider a 已删除");
        EXPECT_EQ(doc(),
                  Document::parse(std::string(R"({"agents":{"defaults":{"model":{"primary":)") + c.primary_after +
                                  R"(},"models":{"ab/x":{},"b/a/x":{},"a":{},"a/b/x":{}}}},
                    "models":{"providers":{"ab":{"baseUrl":"2"},"a/b":{"baseUrl":"3"}}}})"))
            << c.primary;
    }
}

TEST(SaveProvider, ASlashIsRefusedInNewNamesOnly) {
    TempHome home;
    write_doc(R"({"models":{"providers":{"a/b":{"baseUrl":"old","apiKey":"sk-kept-0001"}}}})");
    auto again = call("save_provider", save_args("a/b"));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(doc()["models"]["providers"]["a/b"]["apiKey"], "sk-kept-0001");
    EXPECT_TRUE(doc()["agents"]["defaults"]["models"].contains("a/b/m1"));
    for (const char* name : {"a/c", "/", "x/"}) {
        auto r = call("save_provider", save_args(name));
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error(), fmt::format("Provider 名称不能包含 /（完整模型 ID 用它分隔 Provider 和模型）: {}", name));
        EXPECT_FALSE(doc()["models"]["providers"].contains(name));
    }
}

TEST(DeleteProvider, AbsentProviderOrSectionsStillRewrite) {
    for (const char* text : {R"({"z":1,"a":{"b":2}})", R"({"models":"x","agents":{"defaults":[]}})"}) {
        TempHome home;
        write_doc(text);
        const Document before = doc();
        auto r = call("delete_provider", R"({"providerName":"nope"})");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(doc(), before);
        EXPECT_NE(doc_text(), text) << "written in the normal form";
    }
    TempHome home;
    ASSERT_TRUE(call("delete_provider", R"({"providerName":"nope"})").ok());
    EXPECT_EQ(doc_text(), "{}");
}

TEST(PrimaryAndAvailableModels, SetAddAndRemove) {
    TempHome home;
    EXPECT_EQ(call("set_primary_model", R"({"modelId":"a/x"})").value(), "主模型已设置为 a/x");
    EXPECT_EQ(doc(), Document::parse(R"({"agents":{"defaults":{"model":{"primary":"a/x"}}}})"));
    EXPECT_EQ(call("add_available_model", R"({"modelId":"a/x"})").value(), "模型 a/x 已添加");
    write_doc(R"({"agents":{"defaults":{"model":{"primary":"a/x"},"models":{"a/x":{"alias":"X"},"a/y":{}}}}})");
    ASSERT_TRUE(call("add_available_model", R"({"modelId":"a/x"})").ok());  // replaced by {}
    EXPECT_EQ(doc()["agents"]["defaults"]["models"]["a/x"], Document::object());
    ASSERT_TRUE(call("add_available_model", R"({"modelId":"c.d/e.f"})").ok());  // dots are part of the name
    EXPECT_TRUE(doc()["agents"]["defaults"]["models"].contains("c.d/e.f"));

    EXPECT_EQ(call("remove_available_model", R"({"modelId":"a/x"})").value(), "模型 a/x 已移除");
    EXPECT_EQ(doc(), Document::parse(
                         R"({"agents":{"defaults":{"model":{"primary":"a/x"},"models":{"a/y":{},"c.d/e.f":{}}}}})"))
        << "the primary model is neither consulted nor changed";

    // An absent id still rewrites the document and reports success.
    write_doc(R"({"z":{"y":1},"agents":{"defaults":{"models":{"a/y":{}}}}})");
    EXPECT_EQ(call("remove_available_model", R"({"modelId":"a/absent"})").value(), "模型 a/absent 已移除");
    EXPECT_EQ(doc_text(),
              "{\n  \"agents\": {\n    \"defaults\": {\n      \"models\": {\n        \"a/y\": {}\n"
              "      }\n    }\n  },\n  \"z\": {\n    \"y\": 1\n  }\n}");
}

// ---- Failures of the document ----

TEST(ProviderCommands, SectionInTheWayIsNamedAndNothingIsWritten) {
    struct Case {
        const char* document;
        const char* command;
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"models":"text"})", "save_provider", nullptr, "配置文件格式无效: models 不是 JSON 对象"},
        {R"({"models":{"providers":[]}})", "save_provider", nullptr,
         "配置文件格式无效: models.providers 不是 JSON 对象"},
        {R"({"agents":{"defaults":1}})", "save_provider", nullptr, "配置文件格式无效: agents.defaults 不是 JSON 对象"},
        {R"({"agents":{"defaults":{"models":[]}}})", "save_provider", nullptr,
         "配置文件格式无效: agents.defaults.models 不是 JSON 对象"},
        {R"({"meta":"x"})", "save_provider", nullptr, "配置文件格式无效: meta 不是 JSON 对象"},
        {R"([])", "save_provider", nullptr, "配置文件格式无效: 顶层不是 JSON 对象"},
        {R"({"agents":{"defaults":{"model":"a/x"}}})", "set_primary_model", R"({"modelId":"a/y"})",
         "配置文件格式无效: agents.defaults.model 不是 JSON 对象"},
        {R"({"agents":[]})", "add_available_model", R"({"modelId":"a/y"})", "配置文件格式无效: agents 不是 JSON 对象"},
        {R"({"agents":{"defaults":{"models":null}}})", "add_available_model", R"({"modelId":"a/y"})",
         "配置文件格式无效: agents.defaults.models 不是 JSON 对象"},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_doc(c.document);
        auto r = call(c.command, c.args ? Json::parse(c.args) : save_args("p", "sk-1"));
        ASSERT_FALSE(r.ok()) << c.document;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(doc_text(), c.document);
    }
}

TEST(ProviderCommands, UnreadableDocumentFailsEveryReaderAndWriter) {
    TempHome home;
    write_doc(R"({"models": {},})");
    const std::pair<const char*, Json> commands[] = {
        {"get_ai_config", Json::object()},
        {"save_provider", save_args("p")},
        {"delete_provider", {{"providerName", "p"}}},
        {"set_primary_model", {{"modelId", "p/m"}}},
        {"add_available_model", {{"modelId", "p/m"}}},
        {"remove_available_model", {{"modelId", "p/m"}}},
    };
    for (const auto& [name, args] : commands) {
        auto r = call(name, args);
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_EQ(r.error().rfind("解析配置文件失败: ", 0), 0u) << name << ": " << r.error();
        EXPECT_EQ(doc_text(), R"({"models": {},})");
    }
    EXPECT_TRUE(call("get_official_providers").ok());
}

TEST(ProviderCommands, MembersTheManagerDoesNotKnowSurviveEveryCommand) {
    TempHome home;
    const char* fixture = R"({
      "gateway": {"auth": {"token": "t"}, "mode": "local"},
      "models": {"mode": "merge", "providers": {
        "other": {"baseUrl": "o", "headers": {"X-A": "1"}, "models": [{"id": "m", "compat": {"a": true}}]}}},
      "agents": {"list": [{"id": "main"}], "defaults": {"workspace": "~/w", "model": {"fallbacks": ["other/m"]},
                 "models": {"other/m": {"alias": "M"}}}},
      "meta": {"lastTouchedVersion": "2.0"},
      "bindings": [{"agentId": "main"}],
      "unknown": {"deep": [1, {"x": null}]}})";
    write_doc(fixture);
    const std::pair<const char*, Json> commands[] = {
        {"save_provider", save_args("p", "sk-123456789")}, {"set_primary_model", {{"modelId", "p/m1"}}},
        {"add_available_model", {{"modelId", "p/m2"}}},    {"remove_available_model", {{"modelId", "p/m2"}}},
        {"delete_provider", {{"providerName", "p"}}},
    };
    for (const auto& [name, args] : commands) ASSERT_TRUE(call(name, args).ok()) << name;
    Document expected = Document::parse(fixture);
    expected["meta"]["lastTouchedAt"] = doc()["meta"]["lastTouchedAt"];
    expected["agents"]["defaults"]["model"]["primary"] = nullptr;  // p/m1 went with p
    EXPECT_EQ(doc(), expected);
}

TEST(ProviderCommands, KeysNeverReachTheLog) {
    TempHome home;
    const std::string log = captured_log([] {
        ASSERT_TRUE(call("save_provider", save_args("p", "sk-VERYSECRET-0123456789")).ok());
        ASSERT_TRUE(call("save_provider", save_args("p")).ok());
        ASSERT_TRUE(call("get_ai_config").ok());
        ASSERT_TRUE(call("delete_provider", R"({"providerName":"p"})").ok());
    });
    EXPECT_EQ(log.find("VERYSECRET"), std::string::npos) << log;
    EXPECT_EQ(log.find("sk-V"), std::string::npos) << "not even the masked form";
    EXPECT_NE(log.find(R"("apiKey": "***")"), std::string::npos) << "the debug dump masks it";
    EXPECT_NE(log.find("[AI 配置] Provider p 的 models 数组: Some(1)"), std::string::npos) << log;
    EXPECT_NE(log.find("[AI 配置] 解析模型: p/m1 (is_primary: false)"), std::string::npos);
    EXPECT_NE(log.find("[AI 配置] ✓ 最终结果 - 主模型: None, 1 个 Provider, 1 个可用模型"), std::string::npos);
}

}  // namespace
}  // namespace ravlin::config
