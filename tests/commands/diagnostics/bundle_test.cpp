// The diagnostics bundle: known secrets planted in the document, the env
// file, the manager's settings, log lines, a running tool's command line and
// the doctor's output are found nowhere in the archive; what a bug report
// needs is there.
#include "commands/diagnostics/bundle.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "base/settings.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

namespace ravlin::diagnostics {
namespace {

using test::TempHome;
namespace fs = std::filesystem;

// Every planted secret, with where it went.
const std::map<std::string, std::string> kPlanted = {
    {"sk-planted-doc-AAAA1111", "document apiKey"},
    {"planted-bot-token-2222", "document botToken"},
    {"planted-gw-3333", "document gateway token"},
    {"ghp_PLANTEDplanted0123456789", "document, secret-shaped under an ordinary name"},
    {"planted-env-key-4444", "env OPENAI_API_KEY"},
    {"planted-env-gw-5555", "env RAVLIN_GATEWAY_TOKEN"},
    {"planted-local-6666", "settings local_gateway_token"},
    {"planted-unknown-7777", "log: token=…"},
    {"planted-unknown-8888", "log: Authorization: Bearer …"},
    {"planted-unknown-9999", "log: URL credentials"},
    {"planted-cmd-unknown-AAAA", "command line: --token …"},
};

struct Planted {
    TempHome home;
    std::unique_ptr<test::Standin> ravlin;
    long sleeper = 0;

    Planted() {
        test::write_file(config::get_config_path(), R"({
          "gateway": {"auth": {"mode": "token", "token": "planted-gw-3333"}},
          "models": {"providers": {"p": {"apiKey": "sk-planted-doc-AAAA1111", "baseUrl": "https://planted.example/v1",
                                         "notes": "ghp_PLANTEDplanted0123456789"}}},
          "channels": {"telegram": {"enabled": true, "botToken": "planted-bot-token-2222"}}})");
        test::write_file(
            config::get_env_path(),
            "export OPENAI_API_KEY=\"planted-env-key-4444\"\nexport RAVLIN_GATEWAY_TOKEN='planted-env-gw-5555'\n"
            "export RAVLIN_TELEGRAM_USERID=\"424242\"\n");
        test::write_file(settings::settings_path(), R"({"local_gateway_token": "planted-local-6666"})");

        std::string log;
        for (int i = 0; i < 2500; ++i) log += fmt::format("2024-03-01T10:00:00Z marker-line-{:04}\n", i);
        log +=
            "calling provider with planted-env-key-4444 and sk-planted-doc-AAAA1111\n"
            "GET /hook?token=planted-unknown-7777&x=1\n"
            "header Authorization: Bearer planted-unknown-8888\n"
            "proxy http://user:planted-unknown-9999@proxy:8080/\n"
            "spawned: ravlin config set gateway.auth.token planted-gw-3333\n";
        test::write_file(home.ravlin_dir() + "/logs/gateway.log", log);
        test::write_file(home.ravlin_dir() + "/stderr.log", "boot with planted-local-6666\n");
        test::write_file(home.ravlin_dir() + "/logs/commands.log", "planted-bot-token-2222 ok\n");

        ravlin = std::make_unique<test::Standin>(test::nvm_default_bin(home.path()), "ravlin");
        ravlin->on({"--version"}, test::Reply{.out = "1.2.3\n"});
        ravlin->on({"doctor"},
                   test::Reply{.out = "config ok (key sk-planted-doc-AAAA1111, token planted-local-6666)\n"});
        ravlin->on({"agent", "**"}, test::Reply{.sleep_ms = 60000});
        ravlin->fallback(test::Reply{.exit = 1});
        const auto started = test::run_shell(
            "'" + ravlin->path() +
            "' agent run --token planted-cmd-unknown-AAAA --key=planted-env-key-4444 >/dev/null 2>&1 & echo $!");
        sleeper = std::stol(started.out);
    }
    ~Planted() {
        if (sleeper > 0) kill(static_cast<pid_t>(sleeper), SIGKILL);
    }
};

// Every file of the archive by its name inside.
std::map<std::string, std::string> unpack(const std::string& archive, const std::string& into) {
    fs::create_directories(into);
    EXPECT_EQ(test::run_shell("tar -xzf '" + archive + "' -C '" + into + "'").status, 0);
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(into))
        if (e.is_regular_file()) out[fs::relative(e.path(), into).string()] = test::read_file(e.path());
    return out;
}

TEST(Bundle, PlantedSecretsAreFoundNowhereAndTheReportIsThere) {
    Planted p;
    // The stand-in process must be up, so its command line is there to leak.
    for (int i = 0; i < 100 && !test::exists(fmt::format("/proc/{}/cmdline", p.sleeper)); ++i) usleep(10000);
    const std::string archive = p.home.path() + "/report.tar.gz";
    auto r = app_registry().invoke("create_diagnostics_bundle", {{"path", archive}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), archive);
    EXPECT_EQ(test::file_mode(archive), 0600u);

    const auto files = unpack(archive, p.home.path() + "/out");
    for (const auto& [name, content] : files)
        for (const auto& [secret, where] : kPlanted)
            EXPECT_EQ(content.find(secret), std::string::npos) << where << " leaked into " << name;

    for (const char* name : {"README.txt", "versions.json", "system.json", "doctor.json", "service.json",
                             "history.json", "config/ravlin.json", "config/env", "config/settings.json",
                             "logs/logs_gateway.log", "logs/logs_commands.log", "logs/stderr.log"})
        EXPECT_TRUE(files.contains(std::string("ravlin-diagnostics/") + name)) << name;
    const auto file = [&](const char* name) { return files.at(std::string("ravlin-diagnostics/") + name); };

    const std::string log = file("logs/logs_gateway.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2000);
    EXPECT_EQ(log.find("marker-line-0504"), std::string::npos);
    EXPECT_NE(log.find("marker-line-0505"), std::string::npos);
    EXPECT_NE(log.find("Authorization: Bearer ***"), std::string::npos);

    EXPECT_NE(file("config/ravlin.json").find("https://planted.example/v1"), std::string::npos);
    EXPECT_NE(file("config/env").find("RAVLIN_TELEGRAM_USERID=\"424242\""), std::string::npos);
    const Json service = Json::parse(file("service.json"));
    const std::string mine = fmt::format("{} agent run --token *** --key=***", p.ravlin->path());
    bool listed = false;
    for (const auto& proc : service["tool_processes"]) listed |= proc["command_line"] == mine;
    EXPECT_TRUE(listed) << service["tool_processes"].dump();
    EXPECT_EQ(Json::parse(file("versions.json"))["ravlin"], "1.2.3");
    EXPECT_NE(file("doctor.json").find("config ok (key ***, token ***)"), std::string::npos);
}

TEST(Bundle, GoesToTheDownloadFolderUnlessGivenAPath) {
    TempHome home;
    fs::create_directories(home.path() + "/Downloads");
    auto r = app_registry().invoke("create_diagnostics_bundle", Json::object());
    ASSERT_TRUE(r.ok()) << r.error();
    const std::string path = r.value();
    EXPECT_TRUE(path.starts_with(home.path() + "/Downloads/ravlin-diagnostics-")) << path;
    EXPECT_TRUE(path.ends_with(".tar.gz")) << path;
    const auto files = unpack(path, home.path() + "/out");
    EXPECT_EQ(files.at("ravlin-diagnostics/config/ravlin.json"), "(missing)\n");
}

}  // namespace
}  // namespace ravlin::diagnostics
