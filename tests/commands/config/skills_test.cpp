// The skill catalogue, its stored states and the install commands, through the
// registry with stand-in `ravlin` and `npx` in a temporary HOME.
#include "commands/config/skills.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <thread>

#include "base/registry.h"
#include "commands/config/document.h"
#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::Reply;
using test::Standin;
using test::TempHome;

// Drives the skill commands through the registry and checks what they leave behind: the reply, the
// JSON document, the env file and the recorded tool calls. Listing combines a fixed catalogue with
// the stored plugin state and the tool's plugin list. Saving writes settings to the document and
// copies secret-like texts to the env file; installing runs ravlin or npx and then enables the
// skill; uninstalling clears both stores. The last tests cover refused input, failures on either
// side, and commands that overlap.
Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }

class Skills : public ::testing::Test {
protected:
    // A missing file gives a default Document, so tests can read the state before anything has
    // been saved.
    Document doc() const {
        const std::string path = config::get_config_path();
        return test::exists(path) ? Document::parse(test::read_file(path)) : Document();
    }
    void write_doc(const std::string& text) const { test::write_file(config::get_config_path(), text); }
    // A missing file and an empty one both read as "", so a test that expects "" accepts either.
    std::string env_text() const {
        const std::string path = config::get_env_path();
        return test::exists(path) ? test::read_file(path) : "";
    }

    // "<id> <i|-><e|-> <config_values>" for every skill of a listing.
    static std::map<std::string, std::string> summary(const Json& list) {
        // For example, an installed and enabled skill with one setting becomes: ie {"apiKey":"k"}.
        // Being keyed by id, the map says nothing about the order of the listing.
        std::map<std::string, std::string> out;
        for (const auto& s : list)
            out[s["id"]] = std::string(s["installed"].get<bool>() ? "i" : "-") +
                           (s["enabled"].get<bool>() ? "e" : "-") +
                           (s["config_values"].empty() ? "" : " " + s["config_values"].dump());
        return out;
    }
    // What an untouched listing shows: the five builtin skills installed, nothing enabled.
    static std::map<std::string, std::string> untouched() {
        std::map<std::string, std::string> out;
        for (const char* id : {"brave-search", "perplexity-sonar", "web-tools", "pdf-tool", "firecrawl"})
            out[id] = "i-";
        for (const char* id : {"voice-call", "msteams", "matrix", "nostr", "github", "coding-agent", "gog", "linear",
                               "obsidian", "playwright-scraper"})
            out[id] = "--";
        return out;
    }

    TempHome home;
    std::string bin = test::nvm_default_bin(home.path());
    Standin ravlin{bin, "ravlin"};
    Standin npx{bin, "npx"};
};

TEST_F(Skills, CatalogueRecordsHaveTheirFixedFormOrderAndAddresses) {
    // Even with the plugin list failing, the catalogue comes back in full; the builtin skills
    // count as installed without it, and the others as not installed.
    ravlin.on({"plugins", "list"}, Reply{.err = "no plugins command", .exit = 1});
    auto list = call("get_skills_list");
    ASSERT_TRUE(list.ok()) << list.error();
    ASSERT_EQ(list->size(), 15u);
    std::vector<std::string> ids;
    for (const auto& s : *list) ids.push_back(s["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"brave-search", "perplexity-sonar", "web-tools", "pdf-tool", "firecrawl",
                                             "voice-call", "msteams", "matrix", "nostr", "github", "coding-agent",
                                             "gog", "linear", "obsidian", "playwright-scraper"}));
    const std::string docs(config::skill_docs_base), hub(config::ravhub_site_base);
    // Comparing the dumped text also fixes the order of the fields and shows that absent values
    // are written as null, not left out.
    EXPECT_EQ(
        (*list)[0].dump(),
        R"({"id":"brave-search","name":"Brave Search","description":"使用 Brave Search API 进行网页搜索","icon":"🔍",)"
        R"("source":"builtin","version":null,"author":"Ravlin","package_name":null,"ravhub_slug":null,)"
        R"("installed":true,"enabled":false,"config_fields":[{"key":"apiKey","label":"Brave API Key",)"
        R"("field_type":"password","placeholder":"BSA...","options":null,"required":true,"default_value":null,)"
        R"("help_text":"在 Brave Search API 页面 (brave.com/search/api) 获取 API Key"}],"config_values":{},)"
        R"("docs_url":")" +
            docs + R"(/tools/brave-search","category":"搜索"})");
    EXPECT_EQ(
        (*list)[8].dump(),
        R"({"id":"nostr","name":"Nostr","description":"Nostr 去中心化社交协议集成","icon":"🟪","source":"official",)"
        R"("version":null,"author":"Ravlin","package_name":"@ravlin/nostr","ravhub_slug":null,"installed":false,)"
        R"("enabled":false,"config_fields":[],"config_values":{},"docs_url":null,"category":"通讯"})");
    // Links to the Ravhub page are built from the slug, while a builtin skill's page need not
    // carry its id: web-tools leads to /browser.
    EXPECT_EQ((*list)[9]["docs_url"], hub + "/skills/github");
    EXPECT_EQ((*list)[9]["ravhub_slug"], "github");
    EXPECT_EQ((*list)[2]["docs_url"], docs + "/browser");
    EXPECT_TRUE(docs.starts_with("https://") && hub.starts_with("https://"));
    // Field order within a skill is the catalogue's.
    EXPECT_EQ((*list)[6]["config_fields"][0]["key"], "appId");
    EXPECT_EQ((*list)[6]["config_fields"][1]["key"], "appPassword");
}

TEST_F(Skills, ListingReadsTheStoredStateAndThePluginList) {
    // A skill is enabled if it is in allow or its entry has enabled as the boolean true. So github
    // is on despite a false entry, gog is on by its entry alone, and the text "true" does nothing
    // for linear. The enabled member is kept out of config_values. A plugin line may match by
    // package name or by id, in any case.
    struct Case {
        const char* name;
        const char* document;  // nullptr: no file
        Reply plugins;         // `ravlin plugins list`
        // Holds just the skills that differ from untouched(); the loop lays them over that base,
        // so a change to another skill also fails the row.
        std::map<std::string, std::string> changed;
    } cases[] = {
        {"no document, failing plugin list", nullptr, {.err = "boom", .exit = 1}, {}},
        {"allow wins over entries",
         R"({"plugins":{"allow":["github"],"entries":{"github":{"enabled":false}}}})",
         {.out = ""},
         {{"github", R"(-e)"}}},
        {"entry settings listed, enabled read as a boolean only",
         R"({"plugins":{"entries":{"linear":{"enabled":"true","apiKey":"k","n":[1]},"gog":{"enabled":true},)"
         R"("matrix":"on"}}})",
         {.out = ""},
         {{"linear", R"(-- {"apiKey":"k","n":[1]})"}, {"gog", "-e"}}},
        {"package name with a version, id alone, capitals, blank lines",
         nullptr,
         {.out = "  @ravlin/voice-call 1.2.0  \n\nnostr\n\t\nOBSIDIAN vault plugin\r\n"},
         {{"voice-call", "i-"}, {"nostr", "i-"}, {"obsidian", "i-"}}},
        {"lists and entries of the wrong kind count as empty",
         R"({"plugins":{"allow":[7,{"x":1},"gog"],"entries":["github"]}})",
         {.out = ""},
         {{"gog", "-e"}}},
        {"plugins of the wrong kind count as empty", R"({"plugins":"all"})", {.out = ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without a document need the file gone, as the row before may have written one.
        std::filesystem::remove(config::get_config_path());
        if (c.document) write_doc(c.document);
        Standin tool(bin, "ravlin");
        tool.on({"plugins", "list"}, c.plugins);
        auto list = call("get_skills_list");
        ASSERT_TRUE(list.ok()) << list.error();
        auto expected = untouched();
        for (const auto& [id, s] : c.changed) expected[id] = s;
        EXPECT_EQ(summary(*list), expected);
        // The tool is asked once for the whole listing, not once for each skill.
        EXPECT_EQ(tool.calls().size(), 1u);
    }
}

TEST_F(Skills, ListingFailsWithTheDocumentsOwnMessage) {
    // The plugin list succeeds here, so the failure can come only from the broken document.
    ravlin.on({"plugins", "list"}, Reply{});
    write_doc("{,}");
    auto list = call("get_skills_list");
    ASSERT_FALSE(list.ok());
    // The listing passes on the loader's message unchanged, with nothing put in front of it.
    EXPECT_EQ(list.error(), config::load_config().error());
}

TEST(SkillNames, SecretLikeSettingsAndTheirVariableNames) {
    // The name is RAVLIN_SKILL_ followed by the skill and the key in capitals, with each hyphen
    // turned into an underscore. Capitals inside a key do not split it: apiKey gives APIKEY. Any
    // key gets a name, but being secret-like depends on how the key ends, which is why appPassword
    // and tokenizer do not count.
    struct Case {
        const char* skill;
        const char* key;
        bool secret;
        const char* variable;
    } cases[] = {
        {"brave-search", "apiKey", true, "RAVLIN_SKILL_BRAVE_SEARCH_APIKEY"},
        {"matrix", "accessToken", true, "RAVLIN_SKILL_MATRIX_ACCESSTOKEN"},
        {"github", "token", true, "RAVLIN_SKILL_GITHUB_TOKEN"},
        {"my-custom-x", "clientSecret", true, "RAVLIN_SKILL_MY_CUSTOM_X_CLIENTSECRET"},
        {"msteams", "appPassword", false, "RAVLIN_SKILL_MSTEAMS_APPPASSWORD"},
        {"matrix", "homeserverUrl", false, "RAVLIN_SKILL_MATRIX_HOMESERVERURL"},
        {"x", "apikey", false, "RAVLIN_SKILL_X_APIKEY"},  // the suffix match is case-sensitive
        {"x", "API_KEY", false, "RAVLIN_SKILL_X_API_KEY"},
        {"x", "tokenizer", false, "RAVLIN_SKILL_X_TOKENIZER"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::is_secret_like(c.key), c.secret) << c.key;
        EXPECT_EQ(config::skill_env_name(c.skill, c.key), c.variable);
    }
}

TEST_F(Skills, SavedSettingsLandInTheDocumentSecretsAlsoInTheEnvFile) {
    ravlin.on({"plugins", "list"}, Reply{.out = ""});
    // The gateway port, the "x" in allow and the load member have no part in the save and must
    // come through it unchanged.
    write_doc(R"({"gateway":{"port":18789},"plugins":{"allow":["x"],"load":{"paths":[]}}})");
    // The log is captured to make sure that the secret's value is not written to it.
    testing::internal::CaptureStderr();
    auto r = call("save_skill_config",
                  {{"skillId", "brave-search"}, {"enabled", true}, {"config", {{"apiKey", "BSA-secret-1"}}}});
    // The capture ends before the first ASSERT, since an early return would leave it running into
    // later tests.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "技能 brave-search 配置已保存");
    EXPECT_EQ(log.find("BSA-secret-1"), std::string::npos) << log;
    EXPECT_EQ(doc(), Document::parse(R"({"gateway":{"port":18789},"plugins":{"allow":["x","brave-search"],)"
                                     R"("entries":{"brave-search":{"apiKey":"BSA-secret-1","enabled":true}},)"
                                     R"("load":{"paths":[]}}})"));
    EXPECT_EQ(config::read_env_value(config::get_env_path(), "RAVLIN_SKILL_BRAVE_SEARCH_APIKEY"), "BSA-secret-1");
    // Reading back through the listing shows that the saved state is understood: installed as a
    // builtin, now enabled, with the key among its values.
    EXPECT_EQ(summary(call("get_skills_list").value())["brave-search"], R"(ie {"apiKey":"BSA-secret-1"})");

    // Not secret-like, or not a string: the document only. A `config` member
    // named enabled has the last word.
    ASSERT_TRUE(call("save_skill_config", {{"skillId", "msteams"},
                                           {"enabled", true},
                                           {"config", {{"appId", "id-1"}, {"appPassword", "pw"}, {"enabled", false}}}})
                    .ok());
    ASSERT_TRUE(
        call("save_skill_config", {{"skillId", "linear"}, {"enabled", true}, {"config", {{"apiKey", 42}}}}).ok());
    EXPECT_EQ(doc()["plugins"]["entries"]["msteams"],
              Document::parse(R"({"appId":"id-1","appPassword":"pw","enabled":false})"));
    EXPECT_EQ(doc()["plugins"]["entries"]["linear"], Document::parse(R"({"apiKey":42,"enabled":true})"));
    // The whole file is compared, so neither appPassword, which is not secret-like, nor the number
    // 42 under a secret-like key has added a line.
    EXPECT_EQ(env_text(), "export RAVLIN_SKILL_BRAVE_SEARCH_APIKEY=\"BSA-secret-1\"\n");
}

TEST_F(Skills, StoredStatesMoveAsInstallSaveAndUninstallSay) {
    // The rule for @ravlin/matrix stands before the general one, so its uninstall succeeds while
    // the uninstall of gog further down fails.
    ravlin.on({"plugins", "install", "@ravlin/matrix"}, Reply{.out = "installed\n"})
        .on({"plugins", "uninstall", "@ravlin/matrix"}, Reply{.out = "removed\n"})
        .on({"plugins", "uninstall", "**"}, Reply{.err = "not installed", .exit = 1});
    // matrix is in allow twice, so disabling it has to remove both copies, leaving "other".
    write_doc(R"({"plugins":{"allow":["matrix","other","matrix"],"entries":{"other":{"enabled":true}}}})");
    const Json matrix_settings = {{"homeserverUrl", "https://m.example"}, {"accessToken", "syt_1"}};

    // Disabled: every copy leaves allow, the settings stay.
    ASSERT_TRUE(
        call("save_skill_config", {{"skillId", "matrix"}, {"enabled", false}, {"config", matrix_settings}}).ok());
    EXPECT_EQ(doc()["plugins"]["allow"], Document::parse(R"(["other"])"));
    EXPECT_EQ(doc()["plugins"]["entries"]["matrix"],
              Document::parse(R"({"accessToken":"syt_1","enabled":false,"homeserverUrl":"https://m.example"})"));

    // An install enables and keeps the saved settings.
    auto r = call("install_skill", {{"skillId", "matrix"}, {"packageName", "@ravlin/matrix"}, {"ravhubSlug", nullptr}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), "技能 matrix 安装成功");
    // The install adds matrix at the end, after the entry that was already there.
    EXPECT_EQ(doc()["plugins"]["allow"], Document::parse(R"(["other","matrix"])"));
    EXPECT_EQ(doc()["plugins"]["entries"]["matrix"],
              Document::parse(R"({"accessToken":"syt_1","enabled":true,"homeserverUrl":"https://m.example"})"));
    // The token was saved while the skill was disabled, and is still there after the install: its
    // place in the env file does not depend on enabled.
    EXPECT_EQ(env_text(), "export RAVLIN_SKILL_MATRIX_ACCESSTOKEN=\"syt_1\"\n");

    // Uninstall returns to absent, whether the tool succeeds or not, secrets included.
    r = call("uninstall_skill", {{"skillId", "matrix"}, {"packageName", "@ravlin/matrix"}});
    EXPECT_EQ(r.value(), "技能 matrix 已卸载");
    EXPECT_EQ(doc()["plugins"], Document::parse(R"({"allow":["other"],"entries":{"other":{"enabled":true}}})"));
    EXPECT_EQ(env_text(), "");
    ASSERT_TRUE(call("save_skill_config", {{"skillId", "gog"}, {"enabled", true}, {"config", Json::object()}}).ok());
    // With no package name, the id itself goes to the tool. The tool fails here, yet the call
    // succeeds, because the stored state was cleared; the message speaks of cleared settings
    // instead of an uninstall.
    r = call("uninstall_skill", {{"skillId", "gog"}});
    EXPECT_EQ(r.value(), "技能 gog 配置已清除");
    EXPECT_EQ(doc()["plugins"], Document::parse(R"({"allow":["other"],"entries":{"other":{"enabled":true}}})"));
    EXPECT_EQ(ravlin.calls_of({"plugins", "uninstall"}).back().args,
              (std::vector<std::string>{"plugins", "uninstall", "gog"}));
}

// A secret the user empties (the page then leaves its key out) must leave
// the env file, or the gateway keeps getting it at every start.
TEST_F(Skills, ASecretNoLongerSavedLeavesTheEnvFile) {
    ravlin.on({"plugins", "uninstall", "**"}, Reply{.out = "removed\n"});
    // The custom skill's secret was saved before: its key is in its entry.
    write_doc(R"({"plugins":{"allow":[],"entries":{"my-x":{"enabled":true,"clientSecret":"c1"}}}})");
    // Seeds one secret for each save below, one for the uninstall at the end, and an unrelated
    // variable that must outlive them all.
    test::write_file(config::get_env_path(),
                     "export KEEP=\"1\"\nexport RAVLIN_SKILL_GITHUB_TOKEN=\"g1\"\n"
                     "export RAVLIN_SKILL_MATRIX_ACCESSTOKEN=\"m1\"\nexport RAVLIN_SKILL_MY_X_CLIENTSECRET=\"c1\"\n"
                     "export RAVLIN_SKILL_LINEAR_APIKEY=\"l1\"\nexport RAVLIN_SKILL_BRAVE_SEARCH_APIKEY=\"b1\"\n");
    // The variables to drop come from more than the new settings. github has no entry in the
    // document, so its token key must be known from the catalogue; my-x is not in the catalogue,
    // so its key must come from the stored entry. An empty text or a number also removes the
    // variable.
    const struct {
        const char* what;
        const char* skill;
        Json config;
        const char* gone;
    } saves[] = {
        {"left out", "github", Json::object(), "RAVLIN_SKILL_GITHUB_TOKEN"},
        {"emptied", "matrix", {{"accessToken", ""}, {"homeserverUrl", "https://m"}}, "RAVLIN_SKILL_MATRIX_ACCESSTOKEN"},
        {"a custom skill's key left out", "my-x", {{"region", "eu"}}, "RAVLIN_SKILL_MY_X_CLIENTSECRET"},
        {"no longer text", "linear", {{"apiKey", 5}}, "RAVLIN_SKILL_LINEAR_APIKEY"},
    };
    for (const auto& c : saves) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(call("save_skill_config", {{"skillId", c.skill}, {"enabled", true}, {"config", c.config}}).ok());
        EXPECT_EQ(config::read_env_value(config::get_env_path(), c.gone), std::nullopt);
    }
    // Saving one skill leaves the variables of other skills alone: brave-search keeps its key
    // because no row saved it.
    EXPECT_EQ(env_text(), "export KEEP=\"1\"\nexport RAVLIN_SKILL_BRAVE_SEARCH_APIKEY=\"b1\"\n");

    // Uninstalling takes all of a skill's secrets, its stored custom ones too.
    ASSERT_TRUE(
        call("save_skill_config", {{"skillId", "my-x"}, {"enabled", true}, {"config", {{"otherToken", "o"}}}}).ok());
    // brave-search has no entry in the document, so its key is known from the catalogue, while
    // otherToken is known from the entry just saved.
    for (const char* id : {"brave-search", "my-x"}) ASSERT_TRUE(call("uninstall_skill", {{"skillId", id}}).ok());
    EXPECT_EQ(env_text(), "export KEEP=\"1\"\n");
}

TEST_F(Skills, InstallRoutes) {
    ravlin.on({"plugins", "install", "**"}, Reply{.out = "ok\n"});
    npx.on({"**"}, Reply{.out = "done\n"});
    struct Case {
        const char* name;
        Json args;
        const char* error;  // nullptr: success
        // The arguments expected for each tool; an empty list means that the tool must not run.
        std::vector<std::string> ravlin_args, npx_args;
    } cases[] = {
        {"neither source",
         {{"skillId", "github"}, {"packageName", nullptr}, {"ravhubSlug", nullptr}},
         "未指定安装来源（npm 包名或 Ravhub slug）",
         {},
         {}},
        {"empty texts count as not given",
         {{"skillId", "github"}, {"packageName", ""}, {"ravhubSlug", ""}},
         "未指定安装来源（npm 包名或 Ravhub slug）",
         {},
         {}},
        {"both: npm only",
         {{"skillId", "voice-call"}, {"packageName", "@ravlin/voice-call"}, {"ravhubSlug", "vc"}},
         nullptr,
         {"plugins", "install", "@ravlin/voice-call"},
         {}},
        {"slug: the registry installer",
         {{"skillId", "github"}, {"ravhubSlug", "github"}},
         nullptr,
         {},
         {"-y", "ravhub@latest", "install", "github"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(ravlin.record_path());
        std::filesystem::remove(npx.record_path());
        auto r = call("install_skill", c.args);
        if (c.error) {
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), "技能 " + c.args["skillId"].get<std::string>() + " 安装成功");
        }
        // Takes the first call's arguments, or an empty list if the tool did not run. The limit of
        // one call below makes the first call the whole story.
        auto args_of = [](const Standin& s) {
            auto calls = s.calls();
            return calls.empty() ? std::vector<std::string>{} : calls.at(0).args;
        };
        EXPECT_LE(ravlin.calls().size(), 1u);
        EXPECT_LE(npx.calls().size(), 1u);
        EXPECT_EQ(args_of(ravlin), c.ravlin_args);
        EXPECT_EQ(args_of(npx), c.npx_args);
    }
}

TEST_F(Skills, TheSlugReachesTheInstallerAsOneWordAndNothingOfItIsInterpreted) {
    npx.on({"**"}, Reply{.out = "done\n"});
    // This file would appear if a shell ran any of the touch commands or followed the redirect
    // inside the slug.
    const std::string marker = home.path() + "/interpreted";
    // Mixes both kinds of quote, command substitution, redirects, wildcards, variables,
    // backslashes and a newline, so that quoting which misses one of them changes the argument or
    // creates the marker.
    const std::string slug = "a'b\"c $(touch " + marker + ") `touch " + marker + "` ;touch " + marker + " | & > " +
                             marker + " < * ? [x] ~ $HOME ${PATH} \\ \\' !! # end\nline2";
    auto r = call("install_skill", {{"skillId", "github"}, {"ravhubSlug", slug}});
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(npx.calls().size(), 1u);
    // The slug comes back as a single argument with its newline intact, so it was neither split
    // nor expanded.
    EXPECT_EQ(npx.calls()[0].args, (std::vector<std::string>{"-y", "ravhub@latest", "install", slug}));
    EXPECT_FALSE(test::exists(marker));
    // Inside single quotes nothing can be escaped, so a quote in the text closes the quoting, adds
    // an escaped quote and opens it again.
    EXPECT_EQ(config::shell_quote("it's"), R"('it'\''s')");
}

TEST_F(Skills, CustomInstall) {
    // When the tool fails, the message joins its output and its error text with a newline, as the
    // bad-pkg row shows. The rule for bad-pkg comes before the general one so that it applies.
    ravlin.on({"plugins", "install", "bad-pkg"}, Reply{.out = "npm ERR! 404", .err = "not found", .exit = 1})
        .on({"plugins", "install", "**"}, Reply{.out = "ok\n"});
    struct Case {
        const char* source;
        const char* type;
        const char* answer;  // the message, success or failure
        bool ok;
        // Whether the tool is expected to run; an unknown type or an empty source is refused
        // beforehand.
        bool runs;
    } cases[] = {
        {"my-skill", "npm", "自定义技能 my-skill 安装成功", true, true},
        {"/tmp/skill.zip", "local", "自定义技能 /tmp/skill.zip 安装成功", true, true},
        {"./-dashed", "local", "自定义技能 ./-dashed 安装成功", true, true},
        {"bad-pkg", "npm", "安装失败: npm ERR! 404\nnot found", false, true},
        {"my-skill", "NPM", "不支持的安装类型: NPM", false, false},
        {"my-skill", "", "不支持的安装类型: ", false, false},
        {"", "npm", "安装来源不能为空", false, false},
    };
    // Types match exactly, so "NPM" is refused. The path "./-dashed" is accepted because its first
    // character is not a hyphen, and it reaches the tool as written.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " / " + c.type);
        std::filesystem::remove(ravlin.record_path());
        auto r = call("install_custom_skill", {{"source", c.source}, {"sourceType", c.type}});
        EXPECT_EQ(r.ok(), c.ok);
        EXPECT_EQ(r.ok() ? r.value().get<std::string>() : r.error(), c.answer);
        if (c.runs) {
            ASSERT_EQ(ravlin.calls().size(), 1u);
            EXPECT_EQ(ravlin.calls()[0].args, (std::vector<std::string>{"plugins", "install", c.source}));
        } else {
            EXPECT_TRUE(ravlin.calls().empty());
        }
    }
    EXPECT_FALSE(test::exists(config::get_config_path())) << "a custom install changes no plugin list";
}

TEST_F(Skills, OptionLikeOrNulTextsAreRefusedBeforeAnythingRuns) {
    // Any call would succeed and be recorded, so one that slipped through would show up in the
    // checks at the end.
    ravlin.fallback(Reply{.out = "ok\n"});
    npx.fallback(Reply{.out = "ok\n"});
    // github starts out enabled, so an uninstall that cleared its state before checking the
    // arguments would change the document.
    write_doc(R"({"plugins":{"allow":["github"],"entries":{"github":{"enabled":true}}}})");
    const Document before = doc();
    // A leading hyphen would make a tool read the text as an option. A NUL would end the argument
    // early, so the NUL row gives its length of 6 to keep the "--x" behind it. The id is checked
    // as well, since an uninstall without a package name passes it to the tool.
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        {"install_skill",
         {{"skillId", "github"}, {"packageName", "--registry=http://evil"}},
         "npm 包名不能以 - 开头: --registry=http://evil"},
        {"install_skill", {{"skillId", "github"}, {"ravhubSlug", "-g"}}, "Ravhub slug 不能以 - 开头: -g"},
        {"install_skill",
         {{"skillId", "github"}, {"ravhubSlug", std::string("gh\0--x", 6)}},
         "Ravhub slug 不能包含 NUL 字符"},
        {"install_custom_skill", {{"source", "-g"}, {"sourceType", "npm"}}, "npm 包名不能以 - 开头: -g"},
        {"install_custom_skill",
         {{"source", "-rf"}, {"sourceType", "local"}},
         "本地路径不能以 - 开头: -rf（可写作 ./-rf）"},
        {"uninstall_skill", {{"skillId", "github"}, {"packageName", "--global"}}, "npm 包名不能以 - 开头: --global"},
        {"uninstall_skill", {{"skillId", "-github"}}, "技能 ID 不能以 - 开头: -github"},
        {"save_skill_config", {{"skillId", ""}, {"enabled", true}, {"config", Json::object()}}, "技能 ID 不能为空"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = call(c.command, c.args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // Checked after all rows, so a single tool run in any of them fails the test.
    EXPECT_TRUE(ravlin.calls().empty());
    EXPECT_TRUE(npx.calls().empty());
    EXPECT_EQ(doc(), before);
}

TEST_F(Skills, FailuresAreReportedNotSwallowed) {
    ravlin.on({"plugins", "install", "**"}, Reply{.out = "ok\n"})
        .on({"plugins", "uninstall", "**"}, Reply{.err = "tool broke", .exit = 1});
    // The tool failing: nothing enabled.
    npx.on({"**"}, Reply{.err = "E404 slug unknown", .exit = 1});
    auto r = call("install_skill", {{"skillId", "gog"}, {"ravhubSlug", "gog"}});
    EXPECT_EQ(r.error(), "安装失败: E404 slug unknown");
    // No document is created, because enabling comes after a successful tool run.
    EXPECT_FALSE(test::exists(config::get_config_path()));

    // Installed, but the document cannot take the enabled state.
    write_doc(R"({"plugins":3})");
    r = call("install_skill", {{"skillId", "voice-call"}, {"packageName", "@ravlin/voice-call"}});
    // The message says that the install itself succeeded, so the user knows that just the enabling
    // is left to do.
    EXPECT_EQ(r.error(), "技能 voice-call 已安装，但启用失败: 配置文件格式无效: plugins 不是 JSON 对象");
    r = call("uninstall_skill", {{"skillId", "voice-call"}, {"packageName", "@ravlin/voice-call"}});
    // With the clearing failing too, the uninstall is an error and gives both reasons, the tool's
    // first. When the clearing works, a failing tool alone does not make it one.
    EXPECT_EQ(r.error(), "卸载失败: tool broke；配置清除失败: 配置文件格式无效: plugins 不是 JSON 对象");
    r = call("save_skill_config", {{"skillId", "gog"}, {"enabled", true}, {"config", Json::object()}});
    EXPECT_EQ(r.error(), "配置文件格式无效: plugins 不是 JSON 对象");
    EXPECT_EQ(doc(), Document::parse(R"({"plugins":3})"));
}

TEST_F(Skills, AnEnvValueThatCannotBeWrittenFailsTheSaveAndChangesNothing) {
    write_doc(R"({"plugins":{"allow":[],"entries":{}}})");
    const Document before = doc();
    // Refused by the env file's rules: the document is not written either.
    auto r = call("save_skill_config",
                  {{"skillId", "github"}, {"enabled", true}, {"config", {{"token", "line1\nline2"}, {"x", "y"}}}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("保存环境变量 RAVLIN_SKILL_GITHUB_TOKEN 失败: ")) << r.error();
    // A skill id that makes no shell name.
    r = call("save_skill_config", {{"skillId", "my.skill"}, {"enabled", true}, {"config", {{"apiKey", "k"}}}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("保存环境变量 RAVLIN_SKILL_MY.SKILL_APIKEY 失败: ")) << r.error();
    // The file cannot be written at all (a folder in its place).
    std::filesystem::create_directories(config::get_env_path());
    r = call("save_skill_config", {{"skillId", "github"}, {"enabled", true}, {"config", {{"token", "ghp_1"}}}});
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("保存环境变量 RAVLIN_SKILL_GITHUB_TOKEN 失败: ")) << r.error();
    // The env file is written before the document, so a failure there leaves the document as it
    // was.
    EXPECT_EQ(doc(), before);
}

TEST_F(Skills, OverlappingSavesOfDifferentSkillsAllSurvive) {
    const std::vector<std::string> ids = {"brave-search", "perplexity-sonar", "firecrawl", "msteams", "matrix",
                                          "github",       "linear",           "obsidian",  "gog",     "nostr"};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop moves on while the threads run; ids may be
    // captured by reference because all threads are joined before it goes away.
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] {
            auto r = call("save_skill_config",
                          {{"skillId", ids[i]}, {"enabled", true}, {"config", {{"apiKey", "k" + std::to_string(i)}}}});
            EXPECT_TRUE(r.ok()) << r.error();
        });
    for (auto& t : threads) t.join();
    const Document d = doc();
    // Each save reads, changes and writes the same two files. Two saves working from the same old
    // copy would lose one of the changes, leaving fewer than ten ids in allow.
    EXPECT_EQ(d["plugins"]["allow"].size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(d["plugins"]["entries"][ids[i]]["apiKey"], "k" + std::to_string(i)) << ids[i];
        // The env file is shared in the same way, so each key is looked up there as well as in the
        // document.
        EXPECT_EQ(config::read_env_value(config::get_env_path(), config::skill_env_name(ids[i], "apiKey")),
                  "k" + std::to_string(i));
    }
}

TEST_F(Skills, InstallsOfOneSkillRunOneAfterTheOther) {
    // A tool that notes when a second install starts while one is running.
    const std::string busy = home.path() + "/busy", overlaps = home.path() + "/overlaps";
    test::write_file(ravlin.path(),
                     "#!/bin/sh\n"
                     "mkdir '" +
                         busy + "' 2>/dev/null || echo overlap >>'" + overlaps +
                         "'\n"
                         "sleep 0.3\n"
                         "rmdir '" +
                         busy +
                         "' 2>/dev/null\n"
                         "echo \"$3 done\"\n");
    ::chmod(ravlin.path().c_str(), 0755);
    std::vector<std::thread> threads;
    // The uninstall is in the mix because it has to wait its turn with the installs of the same
    // skill.
    for (const char* command : {"install_skill", "install_skill", "uninstall_skill"})
        threads.emplace_back([command] {
            auto r = call(command, {{"skillId", "matrix"}, {"packageName", "@ravlin/matrix"}});
            EXPECT_TRUE(r.ok()) << r.error();
        });
    for (auto& t : threads) t.join();
    // The file exists only if some run found the folder already there, so its absence shows that
    // the three runs did not overlap.
    EXPECT_FALSE(test::exists(overlaps)) << test::read_file(overlaps);
}

}  // namespace
}  // namespace ravlin
