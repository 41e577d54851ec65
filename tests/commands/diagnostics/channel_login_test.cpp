// The WhatsApp login wizard: the script file, the terminal it opens in, and
// the script's own steps (its Python step and a whole run with a stand-in tool).
#include "commands/diagnostics/channel_login.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "base/settings.h"
#include "commands/config/paths.h"
#include "commands/installer/fixture.h"
#include "commands/installer/terminal.h"
#include "commands/service/background_service.h"
#include "main/app_commands.h"
#include "utils/shell/process.h"

namespace ravlin::diagnostics {
namespace {

using test::Reply;
using test::Standin;

using EnvGuard = test::ScopedEnv;

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
}

class Login : public test::ToolchainTest {
protected:
    void SetUp() override {
        ToolchainTest::SetUp();
        ::mkdir(scripts.c_str(), 0700);
    }
    LoginOptions options() const { return {.script_dir = scripts, .enable_limit = std::chrono::milliseconds(5000)}; }

    std::string scripts = home.path() + "/scripts";
};

TEST_F(Login, OpensTheScriptInATerminalAndAnswersAtOnce) {
    test::PathGuard path(bin, true);
    EnvGuard display("DISPLAY", ":0");
    Standin ravlin(bin, "ravlin");
    ravlin.fallback(Reply{.err = "no plugin", .exit = 1});  // its failure does not stop the wizard
    Standin terminal(bin, "x-terminal-emulator");
    terminal.fallback(Reply{.sleep_ms = 60000});

    auto r = start_channel_login("whatsapp", options());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "已在新终端窗口中启动 WhatsApp 登录，请查看弹出的终端窗口并扫描二维码");
    EXPECT_EQ(ravlin.calls().at(0).args, (std::vector<std::string>{"plugins", "enable", "whatsapp"}));

    const auto made = files_in(scripts);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(std::regex_match(made[0], std::regex(scripts + "/ravlin_whatsapp_login-[0-9a-f]{16}\\.command")))
        << made[0];
    EXPECT_EQ(test::file_mode(made[0]), 0700u);
    const std::string script = test::read_file(made[0]);
    EXPECT_EQ(script, installer::terminal::self_removing(
                          whatsapp_login_script(config::get_env_path(), service::manager_program())));

    std::vector<test::Call> opened;
    for (int i = 0; i < 200 && opened.empty(); ++i) {
        opened = terminal.calls();
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].args, (std::vector<std::string>{"-e", made[0]}));
    // The terminal carries the manager's gateway token; the file never does.
    EXPECT_EQ(opened[0].token, settings::local_gateway_token());
    EXPECT_EQ(script.find(settings::local_gateway_token()), std::string::npos);
    ::kill(static_cast<pid_t>(opened[0].pid), SIGKILL);
}

TEST_F(Login, RefusalsAndFailuresNameWhatToDo) {
    test::PathGuard path(bin, true);
    Standin ravlin(bin, "ravlin");
    ravlin.fallback(Reply{});

    for (const char* other : {"WhatsApp", "telegram", ""}) {
        auto r = start_channel_login(other, options());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), fmt::format("不支持 {} 的登录向导", other));
    }
    EXPECT_TRUE(ravlin.calls().empty()) << "nothing runs for a refused channel";
    EXPECT_TRUE(files_in(scripts).empty());

    platform("windows");
    auto windows = start_channel_login("whatsapp", options());
    ASSERT_FALSE(windows.ok());
    EXPECT_EQ(windows.error(), "启动终端失败: 当前平台（windows）不支持打开登录终端");
    platform("linux");

    // No desktop, then a desktop without a terminal program: no script is
    // left behind, and the message says what to run by hand.
    EnvGuard no_display("DISPLAY", nullptr);
    EnvGuard no_wayland("WAYLAND_DISPLAY", nullptr);
    auto headless = start_channel_login("whatsapp", options());
    EnvGuard display("DISPLAY", ":0");
    auto no_terminal = start_channel_login("whatsapp", options());
    for (const auto* r : {&headless, &no_terminal}) {
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().rfind("启动终端失败: ", 0), 0u) << r->error();
        EXPECT_NE(r->error().find("请在终端中运行: ravlin plugins enable whatsapp && ravlin channels login"),
                  std::string::npos)
            << r->error();
    }
    EXPECT_TRUE(files_in(scripts).empty());
    EXPECT_NE(headless.error().find("DISPLAY"), std::string::npos) << headless.error();
    EXPECT_NE(no_terminal.error().find("找不到终端程序"), std::string::npos) << no_terminal.error();

    // With a terminal but a script folder that cannot be written.
    Standin terminal(bin, "x-terminal-emulator");
    auto unwritable = start_channel_login("whatsapp", {.script_dir = home.path() + "/missing"});
    ASSERT_FALSE(unwritable.ok());
    EXPECT_EQ(unwritable.error().rfind("创建脚本失败: ", 0), 0u) << unwritable.error();
}

TEST(LoginScript, TextAndQuotedPaths) {
    const std::string s = whatsapp_login_script("/home/o'neil/my dir/.ravlin/env", "/opt/it's/ravlin-manager");
    EXPECT_EQ(s.rfind("#!/bin/bash\n", 0), 0u) << s;
    for (const char* line :
         {"readonly RAVLIN_GATEWAY_TOKEN PATH\nsource '/home/o'\\''neil/my dir/.ravlin/env' 2>/dev/null\nclear\n",
          "ravlin plugins enable whatsapp 2>/dev/null || true\npython3 << 'PYEOF'\n",
          "\nPYEOF\necho \"✅ 插件已启用\"\necho \"\"\necho \"步骤 2/3: 重启 Gateway 使插件生效...\"\n"
          "if RAVLIN_MANAGER_LOG=off '/opt/it'\\''s/ravlin-manager' call restart_service >/dev/null; then\n"
          "    echo \"✅ Gateway 已重启\"\nelse\n"
          "    echo \"❌ Gateway 重启失败，请在 Ravlin Manager 中查看日志\"\nfi\n",
          "ravlin channels login --channel whatsapp --verbose\n",
          "echo \"║           📱 WhatsApp 登录向导                          ║\"\n"})
        EXPECT_NE(s.find(line), std::string::npos) << line;
    EXPECT_EQ(s.find("ravlin gateway"), std::string::npos) << "the gateway is restarted by the manager only";
    const std::string tail = "echo \"登录完成！\"\necho \"\"\nread -p \"按回车键关闭此窗口...\"\n";
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
}

// The script's Python step, run on its own against a document in HOME.
class PythonStep : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string s = whatsapp_login_script(config::get_env_path(), "ravlin-manager");
        const std::string open = "python3 << 'PYEOF'\n", close = "PYEOF\n";
        const auto from = s.find(open) + open.size();
        program = home.path() + "/step.py";
        test::write_file(program, s.substr(from, s.find("\n" + close, from) + 1 - from));
    }
    // What the step printed.
    std::string run() {
        // The system's python3 first: a version manager's shim can take a second to start.
        shell::Environment env = shell::Environment::current();
        env.set("PATH", "/usr/bin:/bin:" + env.get("PATH").value_or(""));
        auto r = shell::run_process("python3", {program}, {.env = env, .timeout = std::nullopt});
        EXPECT_TRUE(r.ok() && r->success()) << (r ? r->err : r.error());
        return r ? r->out : "";
    }

    test::TempHome home;
    std::string program;
};

TEST_F(PythonStep, EnablesThePluginAndKeepsEverythingElse) {
    struct Case {
        const char* name;
        const char* before;
        const char* after;  // compact, in the written order
    };
    const Case cases[] = {
        {"bare document", R"({"gateway":{"mode":"local"}})",
         R"({"gateway":{"mode":"local"},"plugins":{"allow":["whatsapp"],"entries":{"whatsapp":{"enabled":true}}},"channels":{"whatsapp":{"dmPolicy":"pairing","groupPolicy":"allowlist"}}})"},
        {"existing channel untouched, no second allow entry",
         R"({"channels":{"whatsapp":{"dmPolicy":"open"}},"plugins":{"allow":["whatsapp",1],"entries":{"whatsapp":false}}})",
         R"({"channels":{"whatsapp":{"dmPolicy":"open"}},"plugins":{"allow":["whatsapp",1],"entries":{"whatsapp":{"enabled":true}}}})"},
        {"the plugin's own settings kept",
         R"({"plugins":{"allow":[],"entries":{"whatsapp":{"enabled":false,"config":{"x":1}}}},"channels":{"whatsapp":{}}})",
         R"({"plugins":{"allow":["whatsapp"],"entries":{"whatsapp":{"enabled":true,"config":{"x":1}}}},"channels":{"whatsapp":{}}})"},
        {"missing lists added", R"({"plugins":{},"channels":{}})",
         R"({"plugins":{"allow":["whatsapp"],"entries":{"whatsapp":{"enabled":true}}},"channels":{"whatsapp":{"dmPolicy":"pairing","groupPolicy":"allowlist"}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::write_file(config::get_config_path(), c.before);
        EXPECT_EQ(run(), "配置已更新\n");
        EXPECT_EQ(Json::parse(test::read_file(config::get_config_path())).dump(), c.after);
    }

    // The written form: two-space indent, non-ASCII as it is, no final line break.
    test::write_file(config::get_config_path(),
                     R"({"名":"值","plugins":{"allow":["whatsapp"],"entries":{}},"channels":{"whatsapp":{}}})");
    ::chmod(config::get_config_path().c_str(), 0640);
    EXPECT_EQ(run(), "配置已更新\n");
    EXPECT_EQ(
        test::read_file(config::get_config_path()),
        "{\n  \"名\": \"值\",\n  \"plugins\": {\n    \"allow\": [\n      \"whatsapp\"\n    ],\n    \"entries\": {\n"
        "      \"whatsapp\": {\n        \"enabled\": true\n      }\n    }\n  },\n  \"channels\": {\n"
        "    \"whatsapp\": {}\n  }\n}");
    EXPECT_EQ(test::file_mode(config::get_config_path()), 0640u) << "permission bits kept";
    EXPECT_EQ(files_in(home.ravlin_dir()).size(), 2u) << "the document and its lock file, no temporary left";
}

TEST_F(PythonStep, AFailureWarnsAndChangesNothing) {
    struct Case {
        const char* name;
        const char* before;  // nullptr: no document
        const char* warning;
    };
    const Case cases[] = {
        {"no document", nullptr, "Warning: [Errno 2]"},
        {"not JSON", "{oops", "Warning: Expecting property name"},
        {"top level not an object", "[1]", "Warning: 配置文件格式无效: 顶层不是 JSON 对象"},
        {"allow not a list", R"({"plugins":{"allow":"whatsapp"}})",
         "Warning: 配置文件格式无效: plugins.allow 不是数组"},
        {"channels not an object", R"({"channels":[]})", "Warning: 配置文件格式无效: channels 不是 JSON 对象"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(config::get_config_path().c_str());
        ASSERT_EQ(::mkdir(home.ravlin_dir().c_str(), 0700) == 0 || errno == EEXIST, true);
        if (c.before) test::write_file(config::get_config_path(), c.before);
        EXPECT_EQ(run().rfind(c.warning, 0), 0u);
        if (c.before)
            EXPECT_EQ(test::read_file(config::get_config_path()), c.before);
        else
            EXPECT_FALSE(test::exists(config::get_config_path()));
    }
}

TEST_F(PythonStep, WaitsForTheManagersLockSoNoSaveIsLost) {
    test::write_file(config::get_config_path(), R"({"a":1})");
    std::future<std::string> step;
    {
        auto lock = files::FileLock::take(config::get_config_path());
        ASSERT_TRUE(lock.ok()) << lock.error();
        step = std::async(std::launch::async, [this] { return run(); });
        EXPECT_EQ(step.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout)
            << "the step must wait while the manager holds the lock";
        // A save the manager makes meanwhile...
        test::write_file(config::get_config_path(), R"({"a":1,"saved":true})");
    }
    EXPECT_EQ(step.get(), "配置已更新\n");
    // ...is read by the step after the lock is released, not overwritten.
    const Json d = Json::parse(test::read_file(config::get_config_path()));
    EXPECT_EQ(d["saved"], true);
    EXPECT_EQ(d["plugins"]["allow"], Json::array({"whatsapp"}));
}

// The whole script with a stand-in tool and manager: the env file (at a path
// with a space and a quote) is sourced, yet every run gets the manager's
// token and search path from the terminal; the steps run in order, the
// gateway is restarted by the manager, the document is updated.
TEST_F(Login, WholeScriptRunsItsStepsInOrder) {
    const std::string odd_home = home.path() + "/o'neil home";
    EnvGuard home_var("HOME", odd_home.c_str());
    test::write_file(config::get_config_path(), "{}");
    test::write_file(config::get_env_path(),
                     "export RAVLIN_FROM_ENV=\"seen\"\nexport RAVLIN_GATEWAY_TOKEN=\"from-the-file\"\n"
                     "export PATH=\"/nowhere\"\n");
    // Each step notes itself in one file, so their order shows.
    const std::string order = home.path() + "/order";
    const auto noting = [&](const char* step) {
        return nlohmann::json{{"append", {{{"path", order}, {"content", std::string(step) + "\n"}}}}};
    };
    Standin ravlin(bin, "ravlin");
    ravlin.on({"channels", "login", "**"}, Reply{.extra = noting("login")}).fallback(Reply{});
    Standin manager(bin, "ravlin-manager");
    manager.on({"call", "restart_service"}, Reply{.out = "\"服务已启动，PID: 7\"\n", .extra = noting("restart")});
    const std::string script = home.path() + "/login.command";
    test::write_file(script, whatsapp_login_script(config::get_env_path(), manager.path()));

    shell::Environment env = shell::Environment::current();
    env.set("PATH", bin + ":/usr/bin:/bin").set("TERM", "dumb").set("RAVLIN_GATEWAY_TOKEN", "the-managers");
    auto r = shell::run_process("bash", {script}, {.env = env, .timeout = std::chrono::milliseconds(60000)});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_NE(r->out.find("配置已更新"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("✅ Gateway 已重启"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("登录完成！"), std::string::npos) << r->out;

    std::vector<std::vector<std::string>> seen;
    auto calls = ravlin.calls();
    const auto restarts = manager.calls();
    calls.insert(calls.end(), restarts.begin(), restarts.end());
    for (const auto& c : calls) {
        seen.push_back(c.args);
        EXPECT_EQ(c.env.count("RAVLIN_FROM_ENV") ? c.env.at("RAVLIN_FROM_ENV") : "", "seen");
        EXPECT_EQ(c.token, "the-managers");
        EXPECT_EQ(c.env.at("PATH"), bin + ":/usr/bin:/bin");
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"plugins", "enable", "whatsapp"}));
    EXPECT_EQ(seen[1], (std::vector<std::string>{"channels", "login", "--channel", "whatsapp", "--verbose"}));
    EXPECT_EQ(seen[2], (std::vector<std::string>{"call", "restart_service"}));
    EXPECT_EQ(test::read_file(order), "restart\nlogin\n");
    EXPECT_EQ(Json::parse(test::read_file(config::get_config_path()))["plugins"]["entries"]["whatsapp"]["enabled"],
              true);

    // A restart that fails says so instead of claiming it worked.
    Standin broken(bin, "ravlin-manager");
    broken.on({"call", "restart_service"}, Reply{.out = "\"启动服务失败\"\n", .exit = 1});
    auto failed = shell::run_process("bash", {script}, {.env = env, .timeout = std::chrono::milliseconds(60000)});
    ASSERT_TRUE(failed.ok()) << failed.error();
    EXPECT_NE(failed->out.find("❌ Gateway 重启失败，请在 Ravlin Manager 中查看日志"), std::string::npos) << failed->out;
    EXPECT_EQ(failed->out.find("✅ Gateway 已重启"), std::string::npos) << failed->out;
}

}  // namespace
}  // namespace ravlin::diagnostics
