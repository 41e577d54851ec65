// The WhatsApp login script with the real manager program: its restart and
// its tool runs all get the manager's gateway token, whatever the env file
// says. Here, among the gateway's tests, so it never runs beside another
// test that binds 18789.
#include "base/settings.h"
#include "commands/config/paths.h"
#include "commands/diagnostics/channel_login.h"
#include "commands/service/gateway_fixture.h"
#include "utils/shell/process.h"

namespace ravlin::service {
namespace {

TEST_F(GatewayService, LoginScriptRestartsTheGatewayThroughTheManagerWithItsToken) {
    ravlin.gateway().fallback(Reply{});
    test::write_file(config::get_config_path(), "{}");
    test::write_file(config::get_env_path(), "export RAVLIN_GATEWAY_TOKEN=\"from-the-file\"\n");
    const std::string token = settings::local_gateway_token();  // the settings file the manager reads too
    const std::string script = home.path() + "/login.command";
    test::write_file(script, diagnostics::whatsapp_login_script(config::get_env_path(), test::manager_bin()));

    // As the terminal starts it: the manager's environment and token.
    shell::Environment env = shell::Environment::current();
    env.set("PATH", test::nvm_default_bin(home.path()) + ":/usr/bin:/bin").set("RAVLIN_GATEWAY_TOKEN", token);
    auto r = shell::run_process("bash", {script}, {.env = env, .timeout = 60s});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->out.find("✅ Gateway 已重启"), std::string::npos) << r->out << r->err;

    const auto gateways = ravlin.calls_of({"gateway"});
    ASSERT_EQ(gateways.size(), 1u);
    EXPECT_EQ(gateways[0].token, token);
    EXPECT_TRUE(port_accepts());
    const auto logins = ravlin.calls_of({"channels", "login"});
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].token, token);
}

}  // namespace
}  // namespace ravlin::service
