// Which names and values count as secret, and masking in documents, env
// files and free text.
#include "commands/config/secrets.h"

#include <gtest/gtest.h>

namespace ravlin::config {
namespace {

TEST(SecretNames, ByWhatTheyHoldNotByCounts) {
    for (const char* name : {"apiKey", "api_key", "botToken", "appSecret", "password", "appPassword", "accessToken",
                             "encryptKey", "privateKey", "credentials", "Authorization", "OPENAI_API_KEY",
                             "RAVLIN_GATEWAY_TOKEN", "RAVLIN_SKILL_GITHUB_TOKEN", "local_gateway_token", "SMTP_PASS"})
        EXPECT_TRUE(is_secret_name(name)) << name;
    for (const char* name : {"maxTokens", "contextTokens", "baseUrl", "userId", "RAVLIN_TELEGRAM_USERID", "model",
                             "primary", "auth", "mode", "keyboard"})
        EXPECT_FALSE(is_secret_name(name)) << name;
}

TEST(SecretShapes, KeysAndTokensButNotIdsDatesOrPaths) {
    for (const char* v :
         {"sk-ant-api03-abcdefgh", "ghp_0123456789abcdefABCDEF", "xoxb-123-456-abc", "AIzaSyA-1234567890abcdefgh",
          "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig", "0123456789abcdef0123456789abcdef",
          "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw", "Zx9Qw2Er4Ty6Ui8Op0As1Df3"})
        EXPECT_TRUE(looks_like_secret(v)) << v;
    for (const char* v :
         {"claude-3-5-sonnet-20241022", "anthropic/claude-3-5-sonnet", "https://api.openai.com/v1",
          "2024-03-01T10:00:01.500Z", "/usr/lib/node_modules/ravlin/ravlin.mjs", "550e8400-e29b-41d4-a716-446655440000",
          "RAVLIN_TELEGRAM_USERID", "short", "v22.12.0", "some words with sk-ant-inside",
          "/home/JohnSmith2024/.nvm/versions/node/v22.12.0/bin/ravlin"})
        EXPECT_FALSE(looks_like_secret(v)) << v;
}

TEST(MaskDocument, SecretMembersShapesAndUrlCredentialsWithTheirPaths) {
    const Document doc = Document::parse(R"({
      "models": {"providers": {"p": {"apiKey": "k", "baseUrl": "https://user:pw@host/v1", "maxTokens": 100,
                                     "headers": {"x": "sk-live-abcdef123456"}}}},
      "channels": {"slack": {"credentials": {"a": "1", "n": 2}, "list": ["ghp_0123456789abcdefABCDEF", "plain"]}}})");
    std::vector<Json> paths;
    EXPECT_EQ(Json(mask_document(doc, Redactor(), &paths)).dump(),
              R"({"channels":{"slack":{"credentials":{"a":"***","n":2},"list":["***","plain"]}},)"
              R"("models":{"providers":{"p":{"apiKey":"***","baseUrl":"https://user:***@host/v1",)"
              R"("headers":{"x":"***"},"maxTokens":100}}}})");
    EXPECT_EQ(Json(paths).dump(), R"([["channels","slack","credentials","a"],["channels","slack","list",0],)"
                                  R"(["models","providers","p","apiKey"],["models","providers","p","baseUrl"],)"
                                  R"(["models","providers","p","headers","x"]])");
}

TEST(MaskEnv, ValuesOfSecretNamesAndShapesKeepingEveryOtherByte) {
    const std::string env =
        "# keys\r\nexport OPENAI_API_KEY=\"sk-abc\"\r\n  export RAVLIN_TELEGRAM_USERID='7'\r\nTOKEN=plain\r\n"
        "export OTHER=\"ghp_0123456789abcdefABCDEF\"\r\n# old: ghp_9999999999abcdefABCDEF\r\nexport EMPTY=\nexport "
        "URL=\"https://u:p@h\"";
    std::vector<std::string> names;
    EXPECT_EQ(mask_env_text(env, Redactor(), &names),
              "# keys\r\nexport OPENAI_API_KEY=\"***\"\r\n  export RAVLIN_TELEGRAM_USERID='7'\r\nTOKEN=***\r\n"
              "export OTHER=\"***\"\r\n# old: ***\r\nexport EMPTY=\nexport URL=\"https://u:***@h\"");
    EXPECT_EQ(names, (std::vector<std::string>{"OPENAI_API_KEY", "TOKEN", "OTHER", "URL"}));
}

TEST(Redactor, FreeTextLogsAndCommandLines) {
    const Redactor r({"known-secret-value", "abc", "known-secret"});
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"sent known-secret-value and known-secret twice: known-secret", "sent *** and *** twice: ***"},
        {"short ones like abc stay", "short ones like abc stay"},
        {"ravlin gateway --port 18789 --token t0ps3cr3t --api-key=xyz",
         "ravlin gateway --port 18789 --token *** --api-key=***"},
        {"token=abc&user=me key: v1 password = hunter2", "token=***&user=me key: *** password = ***"},
        {R"({"apiKey": "plain-value", "maxTokens": 5})", R"({"apiKey": "***", "maxTokens": 5})"},
        {R"(body {\"botToken\":\"123\"})", R"(body {\"botToken\":\"***\"})"},
        {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
        {"GET https://api.telegram.org/bot123456:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/getMe 200",
         "GET https://api.telegram.org/***/getMe 200"},
        {"connect postgres://app:s3cret@db:5432/x", "connect postgres://app:***@db:5432/x"},
        {"using sk-proj-abcdefghijkl.", "using ***."},
        {"run /home/JohnSmith2024/bin/ravlin --token x", "run /home/JohnSmith2024/bin/ravlin --token ***"},
        {"cat /srv/Zx9Qw2Er4Ty6Ui8Op0As1Df3/key", "cat /srv/***/key"},
        {"[2024-03-01T10:00:01Z INFO] Gateway Token 已生成并保存\ntoken\nnext",
         "[2024-03-01T10:00:01Z INFO] Gateway Token 已生成并保存\ntoken\nnext"},
    };
    for (const auto& c : cases) EXPECT_EQ(r.text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace ravlin::config
