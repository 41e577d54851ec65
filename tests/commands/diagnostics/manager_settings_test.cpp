// The settings page's form through the bridge: stored before the answer,
// read back as stored, failures as messages.
#include "commands/diagnostics/manager_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin::diagnostics {
namespace {

// Sends the settings form through the app's command registry and checks what is stored and
// answered. Each test makes its own temporary home first, so the settings file starts out absent
// and the user's real one is not touched. This form is the complete, valid one; the tests save it
// as it is or spoil a copy.
const Json kForm = {{"assistantName", "Claw"},
                    {"userName", "Kim"},
                    {"timezone", "America/New_York"},
                    {"whitelistEnabled", true},
                    {"fileAccessEnabled", true}};

TEST(ManagerSettingsCommands, SavedThenReadBack) {
    test::TempHome home;
    auto saved = app_registry().invoke("save_manager_settings", kForm);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(*saved, "设置已保存");
    auto read = app_registry().invoke("get_manager_settings", nullptr);
    ASSERT_TRUE(read.ok()) << read.error();
    // The form's keys are in camel case but the stored settings come back in snake case, in this
    // order.
    EXPECT_EQ(
        read->dump(),
        R"({"assistant_name":"Claw","user_name":"Kim","timezone":"America/New_York","whitelist_enabled":true,"file_access_enabled":true})");
}

TEST(ManagerSettingsCommands, AnIncompleteFormStoresNothing) {
    test::TempHome home;
    Json form = kForm;
    // The text "yes" is not taken for a boolean. The error must name the field, and the four good
    // fields must not be stored without it.
    form["whitelistEnabled"] = "yes";
    auto r = app_registry().invoke("save_manager_settings", form);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("whitelistEnabled"), std::string::npos) << r.error();
    form.erase("whitelistEnabled");
    EXPECT_FALSE(app_registry().invoke("save_manager_settings", form).ok());
    EXPECT_FALSE(test::exists(home.path() + "/.config/ravlin-manager/settings.json"));
}

TEST(ManagerSettingsCommands, AFailedStoreIsTheAnswer) {
    test::TempHome home;
    const std::string dir = home.path() + "/.config/ravlin-manager";
    ASSERT_EQ(::mkdir((home.path() + "/.config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // A folder where the file belongs makes reading fail whatever rights the test runs with. The
    // error speaks of reading because a save reads the stored settings first.
    ASSERT_EQ(::mkdir((dir + "/settings.json").c_str(), 0700), 0);
    auto r = app_registry().invoke("save_manager_settings", kForm);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind("读取设置文件失败: ", 0), 0u) << r.error();
    // Settings that cannot be read are an error here too, not a set of defaults.
    EXPECT_FALSE(app_registry().invoke("get_manager_settings", nullptr).ok());
}

}  // namespace
}  // namespace ravlin::diagnostics
