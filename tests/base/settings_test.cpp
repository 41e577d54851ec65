// The manager's own settings file: the form's members next to the token; a
// deep file or a lock that cannot be taken never crashes or writes unlocked.
#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace ravlin::settings {
namespace {

// Runs the loading, storing and token functions against real files under a temporary home, then
// looks at the returned values and at what is left on disk. The form's members, the gateway token
// and members unknown to the program share one JSON object, so the tests call the writers in both
// orders and check that neither loses what the other wrote. The fixture gives each of its tests a
// fresh home; the two plain tests at the end make their own and use settings_path().
class ManagerSettingsFile : public ::testing::Test {
protected:
    // Must stay above `path`, whose initialiser uses it.
    test::TempHome home;
    std::string path = home.path() + "/.config/ravlin-manager/settings.json";
    // Parses the file anew on each call and throws on text that is not JSON, so a valid file has
    // to exist first.
    nlohmann::json on_disk() const { return nlohmann::json::parse(test::read_file(path)); }
};

TEST_F(ManagerSettingsFile, DefaultsWithoutAFile) {
    auto s = load_manager_settings();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(
        Json(*s).dump(),
        R"({"assistant_name":"Ravlo","user_name":"主人","timezone":"Asia/Shanghai","whitelist_enabled":false,"file_access_enabled":false})");
    EXPECT_FALSE(test::exists(path));  // reading writes nothing
}

TEST_F(ManagerSettingsFile, StoredBesideTheTokenAndWhatElseIsThere) {
    // This first call also creates the file, which on_disk() on the next line depends on.
    const std::string token = local_gateway_token();
    nlohmann::json doc = on_disk();
    doc["theme_of_the_future"] = {1, 2};
    test::write_file(path, doc.dump());

    ASSERT_TRUE(store_manager_settings({"Claw", "Boss \"B\"", "Europe/London", true, false}));
    auto s = load_manager_settings();
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->assistant_name, "Claw");
    EXPECT_EQ(s->user_name, "Boss \"B\"");
    EXPECT_EQ(s->timezone, "Europe/London");
    EXPECT_TRUE(s->whitelist_enabled);
    EXPECT_FALSE(s->file_access_enabled);
    EXPECT_EQ(on_disk()["theme_of_the_future"], nlohmann::json({1, 2}));
    EXPECT_EQ(local_gateway_token(), token);
    // Holds although the test itself rewrote the file by other means before the store.
    EXPECT_EQ(test::file_mode(path), 0600u);
}

TEST_F(ManagerSettingsFile, TheTokenMadeLaterKeepsTheForm) {
    // The reverse order of the test above: the form is written first and the token is added to it.
    ASSERT_TRUE(store_manager_settings({"A", "B", "UTC", false, true}));
    local_gateway_token();
    auto s = load_manager_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->timezone, "UTC");
    EXPECT_TRUE(s->file_access_enabled);
    EXPECT_TRUE(on_disk()["local_gateway_token"].is_string());
}

TEST_F(ManagerSettingsFile, MembersOfTheWrongTypeFallBackOneByOne) {
    // 7 and "yes" have the wrong type and timezone is absent, so these three take their defaults,
    // while "Kim" and true are kept.
    test::write_file(path,
                     R"({"assistant_name":7,"user_name":"Kim","whitelist_enabled":"yes","file_access_enabled":true})");
    auto s = load_manager_settings();
    ASSERT_TRUE(s);
    EXPECT_EQ(
        Json(*s).dump(),
        R"({"assistant_name":"Ravlo","user_name":"Kim","timezone":"Asia/Shanghai","whitelist_enabled":false,"file_access_enabled":true})");
}

TEST_F(ManagerSettingsFile, AFileThatIsNotAnObjectIsReportedThenReplaced) {
    // Valid JSON of another kind, broken JSON and an empty file are all reported. An empty file
    // thus differs from no file, which loads as the defaults.
    for (const char* junk : {"[1,2]", "{broken", ""}) {
        SCOPED_TRACE(junk);
        test::write_file(path, junk);
        auto s = load_manager_settings();
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "设置文件格式无效（不是 JSON 对象）: " + path);
        // Storing succeeds on the very content that loading refused, and the result loads again.
        ASSERT_TRUE(store_manager_settings({}));
        EXPECT_TRUE(load_manager_settings());
    }
}

TEST_F(ManagerSettingsFile, AnUnreadableFileFailsBothWaysAndStaysAsItIs) {
    ASSERT_EQ(::mkdir((home.path() + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((home.path() + "/.config/ravlin-manager").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder where the file belongs
    auto s = load_manager_settings();
    ASSERT_FALSE(s);
    // rfind from position 0 tests for a prefix; the system's reason after it is left open.
    EXPECT_EQ(s.error().rfind("读取设置文件失败: " + path + ": ", 0), 0u) << s.error();
    auto stored = store_manager_settings({});
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error(), s.error());
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(Settings, DeepFileGetsAFreshTokenInsteadOfACrash) {
    test::TempHome home;
    // The brackets balance, so the text is well-formed and only its depth of 100000 is the
    // difficulty.
    test::write_file(settings_path(), "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    const std::string token = local_gateway_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(local_gateway_token(), token) << "kept for the next call";
}

TEST(Settings, WithoutTheLockAStoredTokenIsReadAndNothingIsWritten) {
    test::TempHome home;
    const std::string stored = "{\n  \"local_gateway_token\": \"" + std::string(64, 'a') + "\"\n}\n";
    test::write_file(settings_path(), stored);
    // A folder at the lock's path keeps it from being opened as a lock file.
    ASSERT_EQ(mkdir((settings_path() + ".lock").c_str(), 0700), 0);
    EXPECT_EQ(local_gateway_token(), std::string(64, 'a'));

    test::write_file(settings_path(), "{}");
    const std::string token = local_gateway_token();
    // The caller still gets a usable token, but the file shows that it was not stored.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(test::read_file(settings_path()), "{}") << "no write without the lock";
}

}  // namespace
}  // namespace ravlin::settings
