// Backup to one file and restore from it: byte-exact with secrets, masked
// without, a preview that writes nothing, and the history kept first.
#include "commands/config/backup.h"

#include <gtest/gtest.h>

#include "base/settings.h"
#include "commands/config/history.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin::config::backup {
namespace {

using test::TempHome;

Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }

// The three files, with secrets the masked backup must not hold.
constexpr const char* kDocument = R"({"models":{"providers":{"p":{"apiKey":"sk-doc-secret-111","baseUrl":"https://p"}}},
  "channels":{"slack":{"botToken":"xoxb-222-secret","appToken":"short1","note":"app token short1 rotated"}}})";
constexpr const char* kEnv = "export OPENAI_API_KEY=\"env-secret-333\"\r\nexport RAVLIN_TELEGRAM_USERID=\"7\"\r\n";
constexpr const char* kSettings =
    "{\n  \"local_gateway_token\": \"settings-secret-444\",\n  \"user_name\": \"Kim\"\n}\n";
const char* const kSecrets[] = {"sk-doc-secret-111", "xoxb-222-secret", "short1", "env-secret-333",
                                "settings-secret-444"};

void plant() {
    test::write_file(get_config_path(), kDocument);
    test::write_file(get_env_path(), kEnv);
    test::write_file(settings::settings_path(), kSettings);
}

std::string export_to(const TempHome& home, bool with_secrets) {
    const std::string file = home.path() + (with_secrets ? "/full.json" : "/masked.json");
    auto r = call("export_backup", {{"withSecrets", with_secrets}, {"path", file}});
    EXPECT_TRUE(r.ok()) << r.error();
    return file;
}

void spoil() {
    test::write_file(get_config_path(), R"({"changed": true})");
    test::write_file(get_env_path(), "export OPENAI_API_KEY=\"now-secret-555\"\n");
    test::write_file(settings::settings_path(), "{\"local_gateway_token\": \"now-token-666\"}");
}

TEST(Backup, WithSecretsRestoresEveryFileByteForByte) {
    TempHome home;
    plant();
    const std::string file = export_to(home, true);
    EXPECT_EQ(test::file_mode(file), 0600u);
    spoil();
    auto r = call("import_backup", {{"path", file}, {"apply", true}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["applied"], true);
    EXPECT_EQ(test::read_file(get_config_path()), kDocument);
    EXPECT_EQ(test::read_file(get_env_path()), kEnv);
    EXPECT_EQ(test::read_file(settings::settings_path()), kSettings);

    // The state before the restore is in the history, under the command's name.
    const auto h = history::get_config_history();
    ASSERT_EQ(h.versions.size(), 2u);
    EXPECT_EQ(h.versions[0].by, "import_backup");
    EXPECT_EQ(h.versions[1].by, "import_backup");
}

TEST(Backup, WithoutSecretsHoldsNoneAndRestoringKeepsTheCurrentOnes) {
    TempHome home;
    plant();
    const std::string file = export_to(home, false);
    const std::string stored = test::read_file(file);
    for (const char* s : kSecrets) EXPECT_EQ(stored.find(s), std::string::npos) << s;
    EXPECT_NE(stored.find("https://p"), std::string::npos);
    EXPECT_NE(stored.find("app token *** rotated"), std::string::npos) << "a secret's value is masked wherever it is";
    EXPECT_NE(stored.find("RAVLIN_TELEGRAM_USERID=\\\"7\\\""), std::string::npos);

    // Same machine, same secrets: restoring changes nothing.
    auto same = call("import_backup", {{"path", file}, {"apply", false}});
    ASSERT_TRUE(same.ok()) << same.error();
    for (const auto& f : same.value()["files"]) EXPECT_EQ(f["changes"], Json::array()) << f.dump();
    EXPECT_EQ(same.value()["kept_secrets"].size(), 6u);

    // After other changes the current secrets stay where the backup has "***".
    spoil();
    auto r = call("import_backup", {{"path", file}, {"apply", true}});
    ASSERT_TRUE(r.ok()) << r.error();
    const Document doc = Document::parse(test::read_file(get_config_path()));
    EXPECT_FALSE(doc["models"]["providers"]["p"].contains("apiKey")) << "no current key: left out, never \"***\"";
    EXPECT_EQ(doc["models"]["providers"]["p"]["baseUrl"], "https://p");
    EXPECT_EQ(test::read_file(get_env_path()),
              "export OPENAI_API_KEY=\"now-secret-555\"\r\nexport RAVLIN_TELEGRAM_USERID=\"7\"\r\n");
    const Document s = Document::parse(test::read_file(settings::settings_path()));
    EXPECT_EQ(s["local_gateway_token"], "now-token-666");
    EXPECT_EQ(s["user_name"], "Kim");
    EXPECT_EQ(r.value()["missing_secrets"].dump(),
              R"(["ravlin.json: models.providers.p.apiKey","ravlin.json: channels.slack.note",)"
              R"("ravlin.json: channels.slack.botToken","ravlin.json: channels.slack.appToken"])");
    EXPECT_EQ(r.value()["kept_secrets"].dump(), R"(["env: OPENAI_API_KEY","settings.json: local_gateway_token"])");
    for (const auto& path : {get_config_path(), get_env_path(), settings::settings_path()})
        EXPECT_EQ(test::read_file(path).find("***"), std::string::npos) << path;
}

TEST(Backup, APreviewShowsTheChangeMaskedAndWritesNothing) {
    TempHome home;
    plant();
    const std::string file = export_to(home, true);
    spoil();
    auto r = call("import_backup", {{"path", file}, {"apply", false}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["applied"], false);
    EXPECT_EQ(r.value()["with_secrets"], true);
    const std::string shown = r.value().dump();
    for (const char* s : kSecrets) EXPECT_EQ(shown.find(s), std::string::npos) << s;
    EXPECT_EQ(r.value()["files"][1]["changes"].dump(),
              R"([{"path":["OPENAI_API_KEY"],"kind":"changed","before":"***","after":"***"},)"
              R"({"path":["RAVLIN_TELEGRAM_USERID"],"kind":"added","before":null,"after":"7"}])");
    EXPECT_EQ(test::read_file(get_config_path()), R"({"changed": true})");
    EXPECT_TRUE(history::get_config_history().versions.empty());
}

TEST(Backup, RefusesWhatIsNotABackupAndWritesNothing) {
    TempHome home;
    plant();
    struct Case {
        const char* content;
        const char* error;
    } cases[] = {
        {"not json", "不是 Ravlin Manager 的配置备份"},
        {R"({"files": {}})", "不是 Ravlin Manager 的配置备份"},
        {R"({"ravlin_manager_backup": 2, "files": {}})", "不是 Ravlin Manager 的配置备份"},
        {R"({"ravlin_manager_backup": 1, "files": {"ravlin.json": "{broken"}})", "备份中的 ravlin.json 无法解析: "},
        {R"({"ravlin_manager_backup": 1, "files": {"ravlin.json": "[]"}})",
         "备份中的 ravlin.json 无法解析: 不是 JSON 对象"},
        {R"({"ravlin_manager_backup": 1, "files": {"env": 5}})", "备份中的 env 格式无效"},
    };
    for (const auto& c : cases) {
        const std::string file = home.path() + "/bad.json";
        test::write_file(file, c.content);
        auto r = call("import_backup", {{"path", file}, {"apply", true}});
        ASSERT_FALSE(r.ok()) << c.content;
        EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
    auto missing = call("import_backup", {{"path", home.path() + "/none.json"}, {"apply", false}});
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(test::read_file(get_config_path()), kDocument);
    EXPECT_EQ(test::read_file(get_env_path()), kEnv);
}

TEST(Backup, GoesToTheDownloadFolderUnlessGivenAPath) {
    TempHome home;
    plant();
    auto r = call("export_backup", {{"withSecrets", false}});
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string first = r.value();
    EXPECT_TRUE(first.starts_with(home.path() + "/ravlin-backup-")) << first;
    test::write_file(home.path() + "/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Stuff\"\n");
    std::filesystem::create_directories(home.path() + "/Stuff");
    auto second = call("export_backup", {{"withSecrets", false}});
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_TRUE(second.value().get<std::string>().starts_with(home.path() + "/Stuff/ravlin-backup-")) << second.value();
    EXPECT_TRUE(test::exists(first));
}

}  // namespace
}  // namespace ravlin::config::backup
