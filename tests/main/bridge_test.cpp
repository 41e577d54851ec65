// The application's command table and the page bridge's encoding.
#include "main/bridge.h"

#include <gtest/gtest.h>

#include "main/app_commands.h"
#include "support/temp_home.h"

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

// A reply carries the codes of the catalogue texts in it (and of the texts
// inside those) beside the value or the message, which stay exactly what
// `call` prints.
TEST(PageJson, RepliesCarryTheCodesOfTheirTexts) {
    test::TempHome home;
    const auto refused = app_registry().invoke("save_env_value", Json{{"key", "1X"}, {"value", "v"}});
    ASSERT_FALSE(refused.ok());
    const std::string inner = "环境变量名无效: 1X（只能包含字母、数字和下划线，且不能以数字开头）";
    const std::string message = "保存环境变量失败: " + inner;
    EXPECT_EQ(refused.error(), message);
    const std::string texts = R"({")" + inner + R"(":{"code":"env.invalid_name","params":{"name":"1X"}},")" + message +
                              R"(":{"code":"env.save_failed","params":{"error":")" + inner + R"("}}})";
    EXPECT_EQ(page_answer(refused).dump(), R"({"ok":false,"error":")" + message + R"(","texts":)" + texts + "}");
    EXPECT_EQ(reply_script(3, false, to_page_json(Json(message)), reply_texts(Json(message))),
              "window.__RAVLIN__&&window.__RAVLIN__.__reply(3,false,\"" + message + "\"," + texts + ");");

    const auto saved = app_registry().invoke("save_env_value", Json{{"key", "X"}, {"value", "v"}});
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(page_answer(saved).dump(),
              R"({"ok":true,"value":"环境变量已保存","texts":{"环境变量已保存":{"code":"env.saved","params":{}}}})");
    // Nothing known, nothing added.
    EXPECT_EQ(page_answer(Json("http://localhost:18789")).dump(), R"({"ok":true,"value":"http://localhost:18789"})");
    EXPECT_EQ(reply_texts(Json::array({1, "x"})), "null");
}

}  // namespace
}  // namespace ravlin
