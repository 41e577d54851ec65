/*
 * Runs get_or_create_gateway_token and get_dashboard_url through the command registry, each test
 * in a temporary home whose ravlin.json is first written by the test or left missing. The token
 * lives in gateway.auth.token, and both commands must settle on the same one, so the tests check
 * the returned value as well as the file left behind. Raw text is compared where nothing may be
 * written, the parsed document where only the content matters.
 */
#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "base/registry.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::TempHome;

Result<Json> call(const char* name) { return app_registry().invoke(name, Json::object()); }

Document read_doc(const TempHome& home) { return Document::parse(test::read_file(home.ravlin_dir() + "/ravlin.json")); }

TEST(GatewayToken, CreatedOnceThenReused) {
    TempHome home;
    testing::internal::CaptureStderr();
    auto token = call("get_or_create_gateway_token");
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(token.ok()) << token.error();
    const std::string t = token->get<std::string>();
    // regex_match has to cover the whole string, so a longer token or an uppercase digit fails as
    // well.
    EXPECT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{48}"))) << t;
    // Eight characters are enough to catch a partly masked token, which a search for the whole one
    // would miss.
    EXPECT_EQ(log.find(t.substr(0, 8)), std::string::npos) << "token characters in the log";
    EXPECT_NE(log.find("[Gateway Token] 生成新 Token: ***..."), std::string::npos) << log;

    // A missing document is created holding only the gateway section.
    EXPECT_EQ(read_doc(home),
              Document::parse(R"({"gateway":{"auth":{"mode":"token","token":")" + t + R"("},"mode":"local"}})"));
    const std::string before = test::read_file(home.ravlin_dir() + "/ravlin.json");
    EXPECT_EQ(call("get_or_create_gateway_token").value(), t);
    EXPECT_EQ(test::read_file(home.ravlin_dir() + "/ravlin.json"), before);
    EXPECT_EQ(call("get_dashboard_url").value(), "http://localhost:18789?token=" + t);
}

TEST(GatewayToken, ExistingTokenUsedUnchanged) {
    TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json",
                     R"({"gateway":{"auth":{"token":"not hex!","mode":"password"},"mode":"remote"},"x":1})");
    const std::string before = test::read_file(home.ravlin_dir() + "/ravlin.json");
    // The stored value is neither hex nor 48 characters long: a non-empty string is taken as it
    // is, and the other modes beside it stay too.
    EXPECT_EQ(call("get_or_create_gateway_token").value(), "not hex!");
    EXPECT_EQ(call("get_dashboard_url").value(), "http://localhost:18789?token=not hex!");
    EXPECT_EQ(test::read_file(home.ravlin_dir() + "/ravlin.json"), before);  // not even rewritten
}

TEST(GatewayToken, EmptyOrNonStringTokenReplacedOtherMembersKept) {
    // Each entry is raw JSON spliced into the document, so the first is an empty string value, not
    // a gap.
    for (const char* token : {R"("")", "42", "null", "{}"}) {
        TempHome home;
        test::write_file(home.ravlin_dir() + "/ravlin.json", std::string(R"({"gateway":{"port":1,"auth":{"token":)") +
                                                                 token + R"(,"extra":true}},"models":{}})");
        const std::string t = call("get_or_create_gateway_token").value().get<std::string>();
        ASSERT_EQ(t.size(), 48u) << token;
        // The two missing modes are filled in, while port, extra and models survive.
        EXPECT_EQ(read_doc(home), Document::parse(R"({"gateway":{"port":1,"mode":"local","auth":{"token":")" + t +
                                                  R"(","mode":"token","extra":true}},"models":{}})"))
            << token;
    }
}

TEST(GatewayToken, UnusableDocumentsFailWithoutWriting) {
    // The first three parse but have the wrong shape; the last two do not parse at all. An empty
    // file is therefore an error, unlike a missing one, which is created.
    struct Case {
        const char* content;
        const char* prefix;
    } cases[] = {
        {R"({"gateway": "text"})", "配置文件格式无效"},
        {R"({"gateway": {"auth": []}})", "配置文件格式无效"},
        {R"([1, 2])", "配置文件格式无效"},
        {R"({"gateway": {},})", "解析配置文件失败: "},
        {"", "解析配置文件失败: "},
    };
    for (const auto& c : cases) {
        TempHome home;
        test::write_file(home.ravlin_dir() + "/ravlin.json", c.content);
        for (const char* cmd : {"get_or_create_gateway_token", "get_dashboard_url"}) {
            auto r = call(cmd);
            ASSERT_FALSE(r.ok()) << c.content;
            // rfind from position 0 is a starts-with check, leaving the parser's own detail after
            // the prefix free.
            EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
        }
        EXPECT_EQ(test::read_file(home.ravlin_dir() + "/ravlin.json"), c.content);
    }
}

TEST(GatewayToken, ConcurrentFirstCallsAgreeOnOneToken) {
    TempHome home;
    std::vector<std::future<Result<Json>>> calls;
    // launch::async forces real threads; the default policy could defer each call until get() and
    // run them one by one.
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async,
                                   [i] { return call(i % 2 ? "get_dashboard_url" : "get_or_create_gateway_token"); }));
    std::set<std::string> tokens;
    for (auto& c : calls) {
        std::string v = c.get().value().get<std::string>();
        // Both commands feed one set, so the URL is cut down to what follows the 7 characters of
        // the marker.
        if (auto q = v.find("?token="); q != std::string::npos) v = v.substr(q + 7);
        tokens.insert(v);
    }
    ASSERT_EQ(tokens.size(), 1u);
    // Agreeing among themselves is not enough: the shared token must also be the one that reached
    // the disk.
    EXPECT_EQ(read_doc(home)["gateway"]["auth"]["token"], *tokens.begin());
}

}  // namespace
}  // namespace ravlin
