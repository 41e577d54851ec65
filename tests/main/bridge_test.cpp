// The application's command table and the page bridge's encoding.
#include "main/bridge.h"

#include <gtest/gtest.h>

#include "main/app_commands.h"

namespace ravlin {
namespace {

TEST(Registry, AppTableHasTheConfigCommands) {
    const auto& app = app_registry();
    for (const char* name : {"get_config", "save_config", "get_env_value", "save_env_value"})
        EXPECT_NE(app.find(name), nullptr) << name;
    EXPECT_EQ(app.find("getConfig"), nullptr);
}

TEST(PageJson, SurvivesEveryTroublesomeText) {
    const std::string nasty = "q\" b\\ \n\r\t </script> \xE2\x80\xA8 \xE2\x80\xA9 🦞 𝄞 é \x01";
    const std::string js = to_page_json(Json(nasty));
    EXPECT_EQ(js.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(js.find("\xE2\x80\xA9"), std::string::npos);
    EXPECT_EQ(js.find('\n'), std::string::npos);
    // It is still JSON meaning exactly the same text.
    EXPECT_EQ(Json::parse(js).get<std::string>(), nasty);
    // Invalid UTF-8 from a child's output does not break the reply.
    EXPECT_EQ(Json::parse(to_page_json(Json(std::string("a\xff"
                                                        "b"))))
                  .get<std::string>(),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(reply_script(7, false, to_page_json(Json("x"))),
              "window.__RAVLIN__&&window.__RAVLIN__.__reply(7,false,\"x\");");
}

}  // namespace
}  // namespace ravlin
