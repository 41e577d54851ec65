// Keep-alive against a real `systemd --user` (tests/support/user_manager):
// the unit the manager writes is loaded, started, restarted and given up by
// systemd itself; the gateway is the stand-in ravlin. Each test has a user
// manager of its own, whose user's HOME is this process's HOME.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/service/background.h"
#include "commands/service/crash_notices.h"
#include "commands/service/gateway_fixture.h"
#include "support/user_manager/user_manager.h"

namespace ravlin::service {
namespace {

using test::UserManager;
using test::wait_until;

constexpr const char* kUnit = "ravlin-gateway.service";

std::string dump(const Json& j) { return j.dump(); }

// Crash notices as the watch sends them, from real looks at the gateway;
// their clock may run faster than the real one (at 10, the 30 s wait for a
// loop to settle takes 3 s).
struct Watch {
    explicit Watch(int speed = 1) : speed(speed) { notices.observe(observe_gateway()); }
    // Looks every half second until `done` holds.
    bool until(const std::function<bool()>& done, std::chrono::seconds limit) {
        return wait_until(
            [&] {
                notices.observe(observe_gateway());
                return done();
            },
            limit, 500ms);
    }

    int speed;
    std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();
    std::vector<CrashNotice> sent;
    CrashNotices notices{[this] { return t0 + (std::chrono::steady_clock::now() - t0) * speed; },
                         [this](const CrashNotice& n) { sent.push_back(n); }};
};

class RealSystemd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(port_accepts()) << "something already listens on 18789";
        ravlin.gateway();
        install_manager(home + "/app");
    }
    void TearDown() override {
        (void)call("set_background_settings", {{"keepGatewayRunning", false}});
        (void)call("stop_service");
        set_manager_program(std::nullopt);
    }

    // The manager's program at `dir`/ravlin-manager (a link to the build's),
    // which the unit runs.
    std::string install_manager(const std::string& dir) {
        std::filesystem::create_directories(dir);
        program = dir + "/ravlin-manager";
        std::filesystem::remove(program);
        std::filesystem::create_symlink(test::manager_bin(), program);
        set_manager_program(program);
        return program;
    }

    std::string unit_file() const { return home + "/.config/systemd/user/" + kUnit; }
    std::string wants_link() const { return home + "/.config/systemd/user/default.target.wants/" + kUnit; }
    static std::string unit(const std::string& property) { return UserManager::property(kUnit, property); }
    static Json settings() { return call("get_background_settings").value(); }
    static Json status() { return call("get_service_status").value(); }
    static long listener() {
        const Json s = status();
        return s["pid"].is_number() ? s["pid"].get<long>() : 0;
    }
    // What listens is the process systemd runs for the unit.
    static bool under_unit() { return listener() != 0 && unit("MainPID") == std::to_string(listener()); }
    static Result<Json> keep(bool on) { return call("set_background_settings", {{"keepGatewayRunning", on}}); }

    // Off, and nothing of the unit left: no file, no link, nothing failed.
    void expect_no_unit() {
        EXPECT_FALSE(test::exists(unit_file()));
        struct stat st;
        EXPECT_NE(lstat(wants_link().c_str(), &st), 0) << "the enable link is left behind";
        EXPECT_EQ(unit("LoadState"), "not-found");
        EXPECT_EQ(UserManager::system_state(), "running");
        EXPECT_EQ(settings()["keep_gateway_running"], false);
    }

    std::string home = UserManager::home();
    // The desktop session's search path: ~/.profile adds ~/.local/bin (npm's
    // prefix there); the user's systemd never reads it.
    std::string local_bin = home + "/.local/bin";
    test::ScopedPath path{local_bin + ":/usr/local/bin:/usr/bin:/bin"};
    Standin ravlin{local_bin, "ravlin"};
    std::string program;
};

TEST_F(RealSystemd, OnAndOffWithTheGatewayStoppedAndRunning) {
    for (const bool running : {false, true}) {
        SCOPED_TRACE(running ? "gateway running" : "gateway stopped");
        long outside = 0;
        if (running) {
            ASSERT_TRUE(call("start_service").ok());
            outside = listener();
        }
        auto on = keep(true);
        ASSERT_TRUE(on.ok()) << on.error();
        EXPECT_EQ((*on)["keep_gateway_running"], true);
        EXPECT_EQ((*on)["gateway_failure"], Json());
        EXPECT_EQ(unit("LoadState"), "loaded");
        EXPECT_EQ(unit("UnitFileState"), "enabled");
        // The tool the manager found, by its full path.
        EXPECT_NE(test::read_file(unit_file()).find(" run-gateway \"" + local_bin + "/ravlin\"\n"), std::string::npos);
        if (running) {
            expect_gone(outside);
            EXPECT_TRUE(under_unit()) << "handed over to systemd";
        } else {
            EXPECT_FALSE(port_accepts()) << "a stopped gateway stays stopped";
            ASSERT_TRUE(call("start_service").ok());
            EXPECT_TRUE(under_unit());
        }

        EXPECT_EQ(call("stop_service").value(), "服务已停止");
        EXPECT_FALSE(port_accepts());
        EXPECT_EQ(unit("ActiveState"), "inactive");
        auto started = call("start_service");
        ASSERT_TRUE(started.ok()) << started.error();
        const long by_unit = listener();
        EXPECT_TRUE(under_unit());

        auto off = keep(false);
        ASSERT_TRUE(off.ok()) << off.error();
        expect_gone(by_unit);
        EXPECT_TRUE(port_accepts()) << "switching keep-alive off does not stop the gateway";
        EXPECT_NE(listener(), by_unit);
        expect_no_unit();
        ASSERT_TRUE(call("stop_service").ok());
    }
}

TEST_F(RealSystemd, TheToolOnlyTheSessionFindsStartsAtLoginAndAMissingOneIsNamed) {
    ASSERT_EQ(UserManager::systemctl("show-environment").out.find(local_bin), std::string::npos);
    ASSERT_TRUE(keep(true).ok());
    // The next login: default.target wants the unit.
    ASSERT_TRUE(UserManager::restart());
    ASSERT_TRUE(wait_until([] { return port_accepts(); }, 10s)) << unit("Result") << " " << unit("ExecMainStatus");
    EXPECT_TRUE(under_unit());

    // Uninstalled meanwhile: at the next login the launcher finds no tool,
    // and systemd does not try again.
    ASSERT_TRUE(call("stop_service").ok());
    const std::string hidden = home + "/hidden";
    std::filesystem::create_directories(hidden);
    for (const char* f : {"ravlin", "ravlin.rules"}) std::filesystem::rename(local_bin + "/" + f, hidden + "/" + f);
    ASSERT_TRUE(UserManager::restart());
    ASSERT_TRUE(wait_until([] { return unit("ActiveState") == "failed"; }, 10s)) << unit("ActiveState");
    EXPECT_EQ(dump(settings()["gateway_failure"]),
              R"({"result":"exit-code","last_exit":"status=127","restarts":0,"gave_up":false})");
    EXPECT_EQ(dump(status()["failure"]), dump(settings()["gateway_failure"]));
    EXPECT_EQ(crash_notice_text(1, unit_in_charge(), "status=127").body,
              "systemd 的搜索路径中找不到 ravlin 命令（status=127）。请确认 ravlin 已安装，再从 Ravlin Manager "
              "启动网关：管理器会把它找到的 ravlin 写入服务单元。");

    // Installed again elsewhere: Start names the new place in the unit.
    const std::string npm_global = home + "/.npm-global/bin";
    std::filesystem::create_directories(npm_global);
    for (const char* f : {"ravlin", "ravlin.rules"}) std::filesystem::rename(hidden + "/" + f, npm_global + "/" + f);
    auto started = call("start_service");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(under_unit());
    EXPECT_NE(test::read_file(unit_file()).find(" run-gateway \"" + npm_global + "/ravlin\"\n"), std::string::npos);
    EXPECT_EQ(settings()["gateway_failure"], Json());
}

TEST_F(RealSystemd, AKilledGatewayIsBroughtBackAndTheNoticeNamesTheSignal) {
    ASSERT_TRUE(keep(true).ok());
    ASSERT_TRUE(call("start_service").ok());
    const long first = listener();
    Watch watch(10);
    ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
    // systemd has forgotten the exit once the new gateway runs; the notice has not.
    ASSERT_TRUE(watch.until([&] { return !watch.sent.empty(); }, 20s));
    EXPECT_EQ(watch.sent[0].body, "网关退出（signal=KILL），systemd 已自动重启它。");
    EXPECT_TRUE(port_accepts());
    EXPECT_NE(listener(), first);
    EXPECT_TRUE(under_unit());
    EXPECT_EQ(unit("NRestarts"), "1");
    EXPECT_EQ(settings()["gateway_failure"], Json());
}

// The looks every few seconds share one answer about the unit, and ask
// systemd again only when the unit shows a sign of having moved: systemd's
// link to our unit's run is made at each start and removed at each end.
TEST_F(RealSystemd, TheSharedLookAsksSystemdOnlyWhenTheUnitMoved) {
    // Every systemctl the manager runs, counted on its way to the real one.
    const std::string spy = home + "/spy";
    test::write_file(spy + "/systemctl",
                     "#!/bin/sh\necho \"$*\" >> '" + spy + "/calls'\nexec /usr/bin/systemctl \"$@\"\n");
    ASSERT_EQ(chmod((spy + "/systemctl").c_str(), 0755), 0);
    test::ScopedPath spied{spy + ":" + local_bin + ":/usr/local/bin:/usr/bin:/bin"};
    const auto shows = [&] {
        const std::string calls = test::exists(spy + "/calls") ? test::read_file(spy + "/calls") : "";
        std::size_t n = 0;
        for (std::size_t at = 0; (at = calls.find("show ravlin-gateway.service", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    const auto state = [] {
        const auto unit = recent_unit_in_charge();
        return unit ? unit->active_state : std::string("not in charge");
    };
    ASSERT_TRUE(keep(true).ok());
    ASSERT_TRUE(call("start_service").ok());
    EXPECT_EQ(state(), "active");
    const auto before = shows();
    std::this_thread::sleep_for(3s);  // past the 2.5 s of a unit between states
    EXPECT_EQ(state(), "active");
    EXPECT_EQ(shows(), before) << "systemd asked again with nothing moved";

    // Stopped and started from a terminal: the next look tells it, at once.
    ASSERT_EQ(test::run_shell("/usr/bin/systemctl --user stop ravlin-gateway.service").status, 0);
    EXPECT_EQ(state(), "inactive");
    ASSERT_EQ(test::run_shell("/usr/bin/systemctl --user start ravlin-gateway.service").status, 0);
    EXPECT_EQ(state(), "active");
    EXPECT_EQ(shows(), before + 2);
}

// The unit's stop hook writes the run history while no manager looks.
TEST_F(RealSystemd, TheRunHistoryKeepsWhatSystemdDidWithTheGateway) {
    ASSERT_TRUE(keep(true).ok());
    ASSERT_TRUE(call("start_service").ok());
    const long first = listener();
    ASSERT_EQ(kill(static_cast<pid_t>(first), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return listener() != 0 && listener() != first && under_unit(); }, 30s))
        << unit("ActiveState") << " " << unit("SubState");
    auto stopped = call("stop_service");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(unit("ActiveState"), "inactive");

    // The hooks write as systemd runs them, a moment after the state changes.
    Json history;
    std::vector<std::string> seen;  // "kind by signal", oldest first
    const auto look = [&] {
        history = call("get_gateway_history").value();
        seen.clear();
        for (const auto& e : history["events"])
            seen.push_back(fmt::format("{} {} {}", e["kind"].get<std::string>(),
                                       e["by"].is_string() ? e["by"].get<std::string>() : "-",
                                       e["signal"].is_string() ? e["signal"].get<std::string>() : "-"));
        return !seen.empty() && seen.back().starts_with("stopped ");
    };
    (void)wait_until(look, 15s);
    // One past the first event from `from` on that begins with `want`.
    const auto at = [&](const std::string& want, std::size_t from) {
        for (std::size_t i = from; i < seen.size(); ++i)
            if (seen[i].starts_with(want)) return i + 1;
        return std::size_t{0};
    };
    const std::size_t crashed = at("crashed ", 0);
    ASSERT_NE(crashed, 0u) << fmt::format("{}", fmt::join(seen, " | "));
    EXPECT_TRUE(seen[crashed - 1].ends_with(" KILL")) << seen[crashed - 1];
    const std::size_t restarted = at("restarted systemd -", crashed);
    EXPECT_NE(restarted, 0u) << fmt::format("{}", fmt::join(seen, " | "));
    EXPECT_NE(at("stopped ", restarted), 0u) << fmt::format("{}", fmt::join(seen, " | "));
    EXPECT_EQ(history["crashes_24h"], 1);
}

TEST_F(RealSystemd, ACrashLoopIsToldAsGivenUpAndStartAnswersAtOnce) {
    ravlin = Standin(local_bin, "ravlin");
    ravlin.on({"gateway", "**"}, Reply{.err = "[gateway] cannot start\n", .exit = 1});
    ASSERT_TRUE(keep(true).ok());
    Watch watch;
    // Twice: from a stopped unit, and while systemd waits to restart it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto t0 = std::chrono::steady_clock::now();
        auto started = call("start_service");
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(),
                  "启动服务失败: 网关进程已退出（status=1），systemd 稍后会自动重试，请检查 ravlin 日志");
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "answers when systemd reports the exit";
        EXPECT_EQ(unit("SubState"), "auto-restart");
    }

    ASSERT_TRUE(watch.until([] { return unit("ActiveState") == "failed"; }, 60s));
    ASSERT_TRUE(watch.until([&] { return !watch.sent.empty(); }, 5s));
    const Json failure = settings()["gateway_failure"];
    ASSERT_TRUE(failure.is_object());
    EXPECT_EQ(failure["gave_up"], true);
    EXPECT_EQ(failure["last_exit"], "status=1");
    EXPECT_EQ(failure["result"], unit("Result"));
    const unsigned restarts = failure["restarts"].get<unsigned>();
    EXPECT_GE(restarts, 4u);
    EXPECT_EQ(dump(status()["failure"]), dump(failure));
    ASSERT_EQ(watch.sent.size(), 1u);
    EXPECT_EQ(watch.sent[0].body,
              fmt::format("网关反复退出（最后一次：status=1），systemd 重启 {} 次后已放弃。查看日志后可以在 Ravlin "
                          "Manager 中重新启动。",
                          restarts));

    // Mended: Start clears the failed state and systemd's count.
    ravlin = Standin(local_bin, "ravlin");
    ravlin.gateway();
    auto started = call("start_service");
    ASSERT_TRUE(started.ok()) << started.error();
    EXPECT_TRUE(under_unit());
    EXPECT_EQ(unit("NRestarts"), "0");
    EXPECT_EQ(settings()["gateway_failure"], Json());
}

TEST_F(RealSystemd, StoppingAGatewayThatIgnoresTermLeavesNothingToWarnAbout) {
    ravlin = Standin(local_bin, "ravlin");
    ravlin.gateway({.ignore_term = true});
    ASSERT_TRUE(keep(true).ok());
    ASSERT_TRUE(call("start_service").ok());
    const long pid = listener();
    // systemd waits out the unit's stop time-out, then kills it.
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
    expect_gone(pid);
    EXPECT_EQ(unit("ActiveState"), "inactive");
    EXPECT_EQ(settings()["gateway_failure"], Json());
    EXPECT_EQ(status()["failure"], Json());
    EXPECT_EQ(UserManager::system_state(), "running");
}

struct OddPath {
    const char* name;
    const char* program_dir;  // under HOME
    const char* tool_dir;     // under HOME; nullptr: ~/.local/bin
    const char* refused;      // part of the reason; nullptr: runs
};

TEST_F(RealSystemd, OddPathsRunOrAreRefusedWithTheReason) {
    const std::vector<OddPath> cases{
        {"space and CJK", "app/my apps/管理器", nullptr, nullptr},
        {"percent", "app/100%", nullptr, nullptr},
        {"dollar", "app/$HOME", nullptr, nullptr},
        {"tool with quote, backslash, dollar, percent", "app", R"(tools/a "b\c$d%e)", nullptr},
        {"double quote", R"(app/say "hi")", nullptr, "（\"）"},
        {"single quote", "app/it's", nullptr, "（'）"},
        {"backslash", R"(app/back\slash)", nullptr, "（\\）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_manager(home + "/" + c.program_dir);
        std::optional<test::ScopedPath> tool_path;
        std::optional<Standin> tool;
        if (c.tool_dir) {
            const std::string dir = home + "/" + c.tool_dir;
            tool_path.emplace(dir + ":/usr/bin:/bin");
            tool.emplace(dir, "ravlin").gateway();
        }
        auto on = keep(true);
        if (c.refused) {
            ASSERT_FALSE(on.ok());
            EXPECT_NE(on.error().find(c.refused), std::string::npos) << on.error();
            expect_no_unit();
            continue;
        }
        ASSERT_TRUE(on.ok()) << on.error();
        EXPECT_EQ(unit("LoadState"), "loaded");
        EXPECT_NE(unit("ExecStart").find("path=" + program + " ;"), std::string::npos) << unit("ExecStart");
        auto started = call("start_service");
        ASSERT_TRUE(started.ok()) << started.error() << test::read_file(unit_file());
        EXPECT_TRUE(under_unit());
        ASSERT_TRUE(call("stop_service").ok());
        ASSERT_TRUE(keep(false).ok());
        expect_no_unit();
    }
}

TEST_F(RealSystemd, AnUndoneSwitchLeavesNoFailedUnitBehind) {
    // A ravlin that runs from the desktop but not under systemd, as an npm
    // shim whose node only the session's search path reaches.
    Standin real(home + "/tool", "ravlin");
    real.gateway();
    test::write_file(local_bin + "/ravlin",
                     "#!/bin/sh\n"
                     "[ -n \"$INVOCATION_ID\" ] && { echo 'env: node: No such file or directory' >&2; exit 127; }\n"
                     "exec " +
                         real.path() + " \"$@\"\n");
    ASSERT_TRUE(call("start_service").ok());

    auto on = keep(true);
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error(),
              "由 systemd 启动网关失败: 启动服务失败: systemd 的搜索路径中找不到 ravlin 命令（status=127）。请确认 "
              "ravlin 已安装，再从 Ravlin Manager 启动网关：管理器会把它找到的 ravlin 写入服务单元");
    EXPECT_TRUE(wait_until([] { return port_accepts(); }, 5s)) << "the gateway runs again as before";
    EXPECT_FALSE(under_unit());
    expect_no_unit();
    EXPECT_EQ(UserManager::systemctl("--failed --plain --no-legend").out, "");
}

TEST_F(RealSystemd, TheUnitGoesWhereTheUserManagerReadsIt) {
    // Set for the manager, not for the user's systemd.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", home + "/xdg");
    auto on = keep(true);
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_TRUE(test::exists(unit_file()));
    EXPECT_FALSE(test::exists(home + "/xdg/systemd/user/" + kUnit));
    EXPECT_EQ(unit("FragmentPath"), unit_file());
    EXPECT_EQ((*on)["keep_gateway_running"], true);
    ASSERT_TRUE(call("start_service").ok());
    EXPECT_TRUE(under_unit());
    ASSERT_TRUE(keep(false).ok());
    expect_no_unit();
}

TEST_F(RealSystemd, AUnitSomeoneElseWroteIsLeftAlone) {
    const std::string theirs = "[Service]\nExecStart=/bin/sleep 1000\n";
    test::write_file(unit_file(), theirs);
    ASSERT_EQ(UserManager::systemctl("daemon-reload").status, 0);

    const Json s = settings();
    EXPECT_EQ(s["keep_gateway_running"], false);
    EXPECT_EQ(s["keep_gateway_running_available"], false);
    EXPECT_EQ(s["keep_gateway_running_unavailable"], "foreign_unit");
    EXPECT_NE(s["reason"].get<std::string>().find(unit_file() + " 不是 Ravlin Manager 写入的"), std::string::npos);
    auto on = keep(true);
    ASSERT_FALSE(on.ok());
    EXPECT_NE(on.error().find("不会覆盖或删除它"), std::string::npos) << on.error();
    ASSERT_TRUE(keep(false).ok());
    EXPECT_EQ(test::read_file(unit_file()), theirs);

    // Not in charge: the gateway starts the usual way, their unit stays idle.
    ASSERT_TRUE(call("start_service").ok());
    EXPECT_FALSE(under_unit());
    EXPECT_EQ(unit("ActiveState"), "inactive");
}

TEST_F(RealSystemd, TheLoginEntryIsRunBySystemdsAutostartGeneratorOrRefused) {
    const std::string generated = "app-app.ravlin.Manager@autostart.service";
    const std::vector<OddPath> cases{
        {"plain", "app/plain", nullptr, nullptr},
        {"space", "app/my apps", nullptr, nullptr},
        {"percent", "app/100%", nullptr, "%"},
        {"dollar", "app/a$b", nullptr, "$"},
        {"quote and backslash", R"(app/say "hi\")", nullptr, R"(" \)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        install_manager(home + "/" + c.program_dir);
        auto on = call("set_background_settings", {{"startManagerAtLogin", true}});
        ASSERT_EQ(UserManager::systemctl("daemon-reload").status, 0);  // generators run again
        if (c.refused) {
            ASSERT_FALSE(on.ok());
            EXPECT_NE(on.error().find(std::string("含有 ") + c.refused + "，"), std::string::npos) << on.error();
            EXPECT_FALSE(test::exists(autostart_entry_path()));
            continue;
        }
        ASSERT_TRUE(on.ok()) << on.error();
        EXPECT_EQ(UserManager::property(generated, "LoadState"), "loaded");
        EXPECT_NE(UserManager::property(generated, "ExecStart").find("path=" + program + " ;"), std::string::npos);
        ASSERT_TRUE(call("set_background_settings", {{"startManagerAtLogin", false}}).ok());
    }
}

}  // namespace
}  // namespace ravlin::service
