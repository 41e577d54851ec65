// The manager's settings file: a deep file or a lock that cannot be taken
// never crashes or writes unlocked.
#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace ravlin::settings {
namespace {

TEST(Settings, DeepFileGetsAFreshTokenInsteadOfACrash) {
    test::TempHome home;
    test::write_file(settings_path(), "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    const std::string token = local_gateway_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(local_gateway_token(), token) << "kept for the next call";
}

TEST(Settings, WithoutTheLockAStoredTokenIsReadAndNothingIsWritten) {
    test::TempHome home;
    const std::string stored = "{\n  \"local_gateway_token\": \"" + std::string(64, 'a') + "\"\n}\n";
    test::write_file(settings_path(), stored);
    ASSERT_EQ(mkdir((settings_path() + ".lock").c_str(), 0700), 0);
    EXPECT_EQ(local_gateway_token(), std::string(64, 'a'));

    test::write_file(settings_path(), "{}");
    const std::string token = local_gateway_token();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(test::read_file(settings_path()), "{}") << "no write without the lock";
}

}  // namespace
}  // namespace ravlin::settings
