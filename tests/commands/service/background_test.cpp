// The background switches against stand-in systemctl, loginctl, dbus-send
// and notify-send, and the crash notices' rate limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/settings.h"
#include "commands/service/background_fixture.h"
#include "commands/service/crash_notices.h"

namespace ravlin::service {
namespace {

// Comparing serialized text checks the whole object at once, so an added or missing key fails a
// test just as a changed value does.
std::string dump(const Json& j) { return j.dump(); }

// `command -v` exits with 0 only if the shell finds the program. Tests use this to skip the part
// that needs an optional tool.
bool have(const char* program) {
    return test::run_shell(std::string("command -v ") + program + " >/dev/null").status == 0;
}

// ---- The files ----

struct UnitCase {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* program;
    const char* tool;
    const char* exec_start;  // nullptr: refused
    const char* refusal;     // part of the reason
};

class GatewayUnitText : public ::testing::TestWithParam<UnitCase> {};

// systemd takes "%" (doubled) and "$" (as it is) in the program's word, but
// no quote or backslash; later words take C escapes, "%%" and "$$".
TEST_P(GatewayUnitText, QuotesWhatSystemdTakesAndRefusesTheRest) {
    const auto& c = GetParam();
    const auto text = gateway_unit_text(c.program, c.tool);
    // A null exec_start selects the refusal branch, the only place that reads c.refusal. It has to
    // return here, because a refused result has no text to search below.
    if (!c.exec_start) {
        ASSERT_FALSE(text.ok()) << *text;
        EXPECT_NE(text.error().find(c.refusal), std::string::npos) << text.error();
        return;
    }
    ASSERT_TRUE(text.ok()) << text.error();
    // The line breaks at both ends make this a match of the complete line, so trailing arguments
    // or a second word would fail.
    EXPECT_NE(text->find(std::string("\nExecStart=") + c.exec_start + "\n"), std::string::npos) << *text;
    EXPECT_TRUE(written_by_manager(*text));
}

// In odd_tool, the tool's `r"a\b$c%d'e` becomes `r\"a\\b$$c%%d'e`, with the single quote
// untouched. In space_percent_dollar the program's `x%y$z` becomes `x%%y$z`: there the dollar sign
// stays single. A control character is refused in either path.
INSTANTIATE_TEST_SUITE_P(
    Paths, GatewayUnitText,
    ::testing::Values(UnitCase{"plain", "/usr/bin/ravlin-manager", "/usr/bin/ravlin",
                               R"("/usr/bin/ravlin-manager" run-gateway "/usr/bin/ravlin")", nullptr},
                      UnitCase{"space_percent_dollar", "/opt/a b/x%y$z", "/t/r",
                               R"("/opt/a b/x%%y$z" run-gateway "/t/r")", nullptr},
                      UnitCase{"odd_tool", "/p/m", R"(/h/.local/bin/r"a\b$c%d'e)",
                               R"("/p/m" run-gateway "/h/.local/bin/r\"a\\b$$c%%d'e")", nullptr},
                      UnitCase{"double_quote", "/opt/a\"b/m", "/t/r", nullptr, "（\"）"},
                      UnitCase{"single_quote_and_backslash", "/opt/it's\\m", "/t/r", nullptr, "（' \\）"},
                      UnitCase{"line_break", "/opt/a\nb/m", "/t/r", nullptr, "换行等控制字符"},
                      UnitCase{"line_break_in_tool", "/p/m", "/t/a\nb", nullptr, "换行等控制字符"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GatewayUnitFile, PassesSystemdAnalyze) {
    const std::string text = gateway_unit_text("/usr/bin/ravlin-manager", "/usr/bin/ravlin").value();
    // These lines are checked ahead of the skip below, so they are covered even on machines
    // without systemd-analyze.
    for (const char* line : {"Restart=on-failure\n", "RestartPreventExitStatus=127\n", "SuccessExitStatus=143\n",
                             "StartLimitBurst=5\n", "WantedBy=default.target\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed: the unit's text is not verified";
    TempHome home;
    // The space makes the verification depend on the quoting in ExecStart: unquoted, the path
    // would be split into two words.
    const std::string dir = home.path() + "/with space";
    // The verification also looks at whether the command exists and can be executed, so empty
    // scripts with mode 0755 stand at both paths.
    for (const char* name : {"ravlin-manager", "ravlin"}) {
        test::write_file(dir + "/" + name, "#!/bin/sh\n");
        chmod((dir + "/" + name).c_str(), 0755);
    }
    test::write_file(home.path() + "/ravlin-gateway.service",
                     gateway_unit_text(dir + "/ravlin-manager", dir + "/ravlin").value());
    // A user-mode run needs a runtime folder, and a private one keeps the result independent of
    // the session the tests run in.
    const std::string runtime = home.path() + "/runtime";
    test::run_shell("mkdir -m 700 '" + runtime + "'");
    const auto verify = test::run_shell("XDG_RUNTIME_DIR='" + runtime + "' systemd-analyze --user verify '" +
                                        home.path() + "/ravlin-gateway.service' 2>&1");
    EXPECT_EQ(verify.status, 0) << verify.out;
    // Checked apart from the status, because a warning can be printed by a run that still exits
    // with 0.
    EXPECT_EQ(verify.out, "");
}

struct EntryCase {
    const char* name;
    const char* program;
    const char* exec;
};

class AutostartEntry : public ::testing::TestWithParam<EntryCase> {};

// The Exec line is compared first, so a machine without the validator still checks the escaping
// before it skips the rest.
TEST_P(AutostartEntry, ValidatesAndNamesTheProgram) {
    const auto& c = GetParam();
    const std::string text = autostart_entry_text(c.program);
    EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << text;
    if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    TempHome home;
    test::write_file(home.path() + "/app.ravlin.Manager.desktop", text);
    const auto check = test::run_shell("desktop-file-validate '" + home.path() + "/app.ravlin.Manager.desktop' 2>&1");
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "");
}

// The reserved case passes through two layers. Quoting puts a backslash before `$`, `"` and `\`,
// and the entry's string escaping then doubles each backslash. So `$` ends as `\\$`, `"` as `\\"`
// and `\` as `\\\\`, while `%` is simply doubled.
INSTANTIATE_TEST_SUITE_P(Programs, AutostartEntry,
                         ::testing::Values(EntryCase{"plain", "/usr/bin/ravlin-manager", "/usr/bin/ravlin-manager"},
                                           EntryCase{"space", "/opt/my apps/rm", "\"/opt/my apps/rm\""},
                                           EntryCase{"reserved", "/o/a$b%c\"d\\e",
                                                     "\"/o/a\\\\$b%%c\\\\\"d\\\\\\\\e\""}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What the switches read back ----

TEST_F(Background, ReadsEverySwitchBackFromTheSystem) {
    // A fresh home has neither unit nor entry, so every switch reads off while both availability
    // flags are true and all reasons are null. The linger value comes from the fixture's loginctl,
    // which answers "no".
    EXPECT_EQ(dump(settings()),
              R"({"keep_gateway_running":false,"start_manager_at_login":false,"close_to_tray":false,)"
              R"("keep_gateway_running_available":true,"close_to_tray_available":true,"reason":null,)"
              R"("keep_gateway_running_unavailable":null,"close_to_tray_unavailable":null,"gateway_failure":null,)"
              R"("linger":false})");

    // Made or removed behind the manager's back: the page shows it as it is.
    test::write_file(autostart_entry_path(), autostart_entry_text("/usr/bin/ravlin-manager"));
    test::write_file(gateway_unit_path(), unit_text());
    set_unit({.file_state = "enabled"});
    ASSERT_TRUE(settings::set_close_to_tray(true));
    auto s = settings();
    EXPECT_EQ(s["keep_gateway_running"], true);
    EXPECT_EQ(s["start_manager_at_login"], true);
    EXPECT_EQ(s["close_to_tray"], true);

    set_unit({.file_state = "disabled"});
    // The entry file still exists, but Hidden=true disables it, so finding the file is not enough
    // for the switch to read on.
    test::write_file(autostart_entry_path(), autostart_entry_text("/x") + "Hidden=true\n");
    tray(false);  // the panel went away: the stored choice stays, the switch reads off
    s = settings();
    EXPECT_EQ(s["keep_gateway_running"], false);
    EXPECT_EQ(s["start_manager_at_login"], false);
    EXPECT_EQ(s["close_to_tray"], false);
    EXPECT_TRUE(settings::close_to_tray());
}

struct Missing {
    const char* name;
    std::function<void()> arrange;  // before the usual rules (rules are tried in order)
    // A null code means that the switch stays usable in this case. Otherwise it is the exact value
    // expected in the matching `_unavailable` field.
    const char* keep_code;
    const char* tray_code;
};

TEST_F(Background, SaysWhySwitchesCannotBeUsedAndRefusesThem) {
    const std::vector<Missing> cases{
        {"no systemctl, no dbus-send", [this] { setenv("PATH", (home.path() + "/empty").c_str(), 1); }, "no_systemd",
         "no_tray_host"},
        {"no user instance",
         [this] {
             systemctl.on({"--user", "is-system-running"}, Reply{.out = "offline\n", .exit = 1});
         },
         "no_user_instance", nullptr},
        {"no tray host", [this] { dbus_send->fallback(Reply{.exit = 1}); }, nullptr, "no_tray_host"},
        {"no session bus",
         [] {
             // The runtime folder is redirected too, since a session bus is commonly found at a
             // socket in that folder when no address is set.
             unsetenv("DBUS_SESSION_BUS_ADDRESS");
             setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
         },
         nullptr, "no_tray_host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These three set each variable to the value it already has. Their use is in the
        // destructor, which restores whatever arrange() overwrites before the next case begins.
        ScopedEnv path_again{"PATH", std::getenv("PATH")};
        ScopedEnv runtime{"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")};
        ScopedEnv bus_again{"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS")};
        systemctl = Standin(tools, "systemctl");
        tray(true);
        c.arrange();
        systemd_running();

        auto s = settings();
        EXPECT_EQ(s["keep_gateway_running_available"], c.keep_code == nullptr);
        EXPECT_EQ(s["keep_gateway_running_unavailable"], c.keep_code ? Json(c.keep_code) : Json());
        EXPECT_EQ(s["close_to_tray_available"], c.tray_code == nullptr);
        EXPECT_EQ(s["close_to_tray_unavailable"], c.tray_code ? Json(c.tray_code) : Json());
        EXPECT_TRUE(s["reason"].is_string()) << s.dump();

        // One unusable switch refuses the whole request. Start at login has no obstacle in these
        // cases, yet its entry must not be written either, and no systemctl verb that changes
        // something may run.
        const Json all = {{"keepGatewayRunning", true}, {"closeToTray", true}, {"startManagerAtLogin", true}};
        auto refused = call("set_background_settings", all);
        ASSERT_FALSE(refused.ok());
        // In the first case both switches are unusable, and the error is expected to name the
        // keep-running one.
        EXPECT_NE(refused.error().find(c.keep_code ? "保持网关运行" : "托盘"), std::string::npos) << refused.error();
        EXPECT_FALSE(test::exists(gateway_unit_path()));
        EXPECT_FALSE(test::exists(autostart_entry_path()));
        EXPECT_FALSE(settings::close_to_tray());
        EXPECT_TRUE(changes().empty());
    }
}

TEST_F(Background, OffWithoutSystemdRemovesTheUnitAndItsLink) {
    test::write_file(gateway_unit_path(), unit_text());
    const std::string wants = home.path() + "/.config/systemd/user/default.target.wants";
    test::run_shell("mkdir -p '" + wants + "' && ln -s '" + gateway_unit_path() + "' '" + wants +
                    "/ravlin-gateway.service'");
    // An empty search path hides systemctl, so the manager has to delete the unit and its link
    // without running `disable`.
    ScopedEnv no_tools{"PATH", (home.path() + "/empty").c_str()};
    auto off = call("set_background_settings", {{"keepGatewayRunning", false}});
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(test::exists(gateway_unit_path()));
    // With the unit gone, a leftover link would dangle, so the link itself is tested rather than
    // its target. Status 1 means there is none. `test` is built into the shell and works with the
    // empty PATH.
    EXPECT_EQ(test::run_shell("test -L '" + wants + "/ravlin-gateway.service'").status, 1);
}

TEST_F(Background, DegradedUserInstanceStillServes) {
    systemctl = Standin(tools, "systemctl");
    // The exit status is 1 here, as it is for "offline" in the test of unusable switches. The
    // printed word has to decide, not the status.
    systemctl.on({"--user", "is-system-running"}, Reply{.out = "degraded\n", .exit = 1});
    systemd_running();
    EXPECT_EQ(settings()["keep_gateway_running_available"], true);
}

// ---- Switching ----

TEST_F(Background, LoginAndTraySwitchesWriteAndRemoveTheirState) {
    // Requests use camelCase keys while the answer uses the snake_case keys of
    // get_background_settings, so the result can be checked without a second call.
    auto on = call("set_background_settings", {{"startManagerAtLogin", true}, {"closeToTray", true}});
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_EQ((*on)["start_manager_at_login"], true);
    EXPECT_EQ((*on)["close_to_tray"], true);
    EXPECT_NE(test::read_file(autostart_entry_path()).find("\nExec=" + home.path() + "/app/ravlin-manager\n"),
              std::string::npos);
    EXPECT_EQ(test::file_mode(autostart_entry_path()), 0644u);

    auto off = call("set_background_settings", {{"startManagerAtLogin", false}, {"closeToTray", false}});
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_EQ((*off)["start_manager_at_login"], false);
    EXPECT_EQ((*off)["close_to_tray"], false);
    EXPECT_FALSE(test::exists(autostart_entry_path()));
    // Neither of these switches may touch the gateway's unit, whether turned on or off.
    EXPECT_TRUE(changes().empty());
}

TEST_F(Background, KeepOnWritesAndEnablesTheUnitAndOffRemovesIt) {
    auto on = call("set_background_settings", {{"keepGatewayRunning", true}});
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_EQ((*on)["keep_gateway_running"], true);
    EXPECT_EQ(test::read_file(gateway_unit_path()),
              gateway_unit_text(home.path() + "/app/ravlin-manager", ravlin.path()).value());
    // The reload comes first so that systemd knows the new file before it is asked to enable it.
    EXPECT_EQ(changes(), (std::vector<std::string>{"daemon-reload", "enable"}));
    EXPECT_FALSE(port_accepts()) << "a stopped gateway stays stopped";

    auto off = call("set_background_settings", {{"keepGatewayRunning", false}});
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_EQ((*off)["keep_gateway_running"], false);
    EXPECT_FALSE(test::exists(gateway_unit_path()));
    // On the way back `disable` runs while the unit file still exists, and the reload follows so
    // that systemd forgets the removed file. There is no `stop`, because the gateway was not
    // running.
    EXPECT_EQ(changes(), (std::vector<std::string>{"daemon-reload", "enable", "disable", "daemon-reload"}));
}

TEST_F(Background, StartAndStopGoThroughSystemdAndAStopIsNotUndone) {
    ravlin.gateway();
    ASSERT_TRUE(call("set_background_settings", {{"keepGatewayRunning", true}}).ok());

    auto started = call("start_service");
    ASSERT_TRUE(started.ok()) << started.error();
    const long pid = gateway_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(started->get<std::string>(), "服务已启动，PID: " + std::to_string(pid));
    // Started by the service manager, not by us: still reported.
    auto status = call("get_service_status").value();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], pid);

    EXPECT_EQ(call("stop_service").value(), "服务已停止");
    expect_gone(pid);
    // The unit file did not change: no reload of the user's whole instance.
    EXPECT_EQ(changes(), (std::vector<std::string>{"daemon-reload", "enable", "start", "stop"}));
    // Stopped through systemctl (whose restart rule never undoes that), never by signal from here.
    EXPECT_EQ(test::read_file(gateway_unit_path()).find("Restart=always"), std::string::npos);
    // A second stop finds nothing to stop and still succeeds, with a different message.
    EXPECT_EQ(call("stop_service").value(), "服务未在运行");
}

// The crash watch and the page's change watcher each look every few
// seconds: with keep-alive on they share one systemctl between them.
TEST_F(Background, TheWatchersShareOneLookAtTheUnit) {
    ravlin.gateway();
    ASSERT_TRUE(call("set_background_settings", {{"keepGatewayRunning", true}}).ok());
    set_unit({.active = "failed", .sub = "failed", .result = "exit-code", .restarts = 2, .code = 1, .status = 1});
    const auto shows = [&] { return systemctl.calls_of({"--user", "show"}).size(); };
    // Taken after the switch was turned on, since that change may have run `show` itself.
    const auto before = shows();
    const auto first = recent_unit_in_charge();
    const auto second = recent_unit_in_charge();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->result, "exit-code");
    EXPECT_EQ(second->restarts, 2u);
    // Not two, because the second caller got the first one's answer, and not zero, because the
    // first caller really asked.
    EXPECT_EQ(shows() - before, 1u);
}

TEST(SharedUnitAnswer, IsAskedAgainWhenTheUnitShowsItMovedOrItsTimeIsUp) {
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        int age_ms;
        const char* then;
        const char* now;
        // False while the unit is between states. Unchanged signs then vouch for the answer only
        // briefly, because the unit is expected to move on.
        bool settled;
        bool stale;
    };
    // Changed signs make an answer stale at once, even after 10 ms. Unchanged signs keep a settled
    // one good at 30 s but not at 60 s. An unsettled unit, or one with no signs to read, still
    // counts as fresh at 1 s and is stale at 2.5 s.
    const Case cases[] = {
        {"nothing moved", 30'000, "run-a;", "run-a;", true, false},
        {"a new run", 10, "run-a;", "run-b;", true, true},
        {"the run ended", 10, "run-a;", "-;", true, true},
        {"between states, soon after", 1'000, "run-a;", "run-a;", false, false},
        {"between states, later", 2'500, "run-a;", "run-a;", false, true},
        {"no signs here, soon after", 1'000, "", "", true, false},
        {"no signs here, later", 2'500, "", "", true, true},
        {"a minute, whatever the signs", 60'000, "run-a;", "run-a;", true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unit_answer_stale(milliseconds(c.age_ms), c.then, c.now, c.settled), c.stale) << c.name;
}

TEST_F(Background, TheRunLinkAndOurVerbsAreSignsOfAMovedUnit) {
    const std::string runtime = home.path() + "/runtime";
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.c_str()};
    EXPECT_EQ(unit_signs(), "") << "no runtime folder: nothing to tell by";
    std::filesystem::create_directories(runtime + "/systemd/units");
    const std::string link = runtime + "/systemd/units/invocation:ravlin-gateway.service";
    // Stops here if the path differs, since the steps below would then move a link that
    // unit_signs() does not read.
    ASSERT_EQ(gateway_run_link(), link);
    // The first sample has the units folder but no link, which is the sign of a unit without a
    // run.
    std::vector<std::string> seen{unit_signs()};
    // The target need not exist: systemd stores the run's ID as the link's target text, so a
    // dangling link is the normal form.
    std::filesystem::create_symlink("0f1e", link);
    seen.push_back(unit_signs());
    std::filesystem::remove(link);
    std::filesystem::create_symlink("9a8b", link);
    seen.push_back(unit_signs());
    // The link still points to 9a8b, so only the manager's own systemctl verbs can make the next
    // sample differ.
    ASSERT_TRUE(call("set_background_settings", {{"keepGatewayRunning", true}}).ok());
    seen.push_back(unit_signs());
    // A set drops duplicates, so equal sizes mean that all four samples differ: no link, the first
    // run, the second run, and after our verbs.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
    // Signs that changed on their own would make every shared answer stale and bring back one
    // systemctl run per look.
    EXPECT_EQ(unit_signs(), seen.back()) << "read twice with nothing moved";
}

TEST_F(Background, FailedUnitIsShownAndStartClearsItFirst) {
    ravlin.gateway();
    ASSERT_TRUE(call("set_background_settings", {{"keepGatewayRunning", true}}).ok());
    // Code 1 means that the process exited by itself, so status 1 is shown as "status=1". The
    // result start-limit-hit is what turns gave_up on, and restarts is passed through as 4.
    set_unit({.active = "failed", .sub = "failed", .result = "start-limit-hit", .restarts = 4, .code = 1, .status = 1});
    EXPECT_EQ(dump(settings()["gateway_failure"]),
              R"({"result":"start-limit-hit","last_exit":"status=1","restarts":4,"gave_up":true})");
    EXPECT_EQ(dump(call("get_service_status").value()["failure"]), dump(settings()["gateway_failure"]));

    ASSERT_TRUE(call("start_service").ok());
    // systemd refuses to start a unit that has hit its start limit until the failed state is
    // reset, so `reset-failed` has to come before `start`.
    EXPECT_EQ(changes(), (std::vector<std::string>{"daemon-reload", "enable", "reset-failed", "start"}));
    EXPECT_EQ(settings()["gateway_failure"], Json());
    EXPECT_EQ(call("get_service_status").value()["failure"], Json());
}

TEST_F(Background, UnitThatFailsWhileStartingEndsTheWaitWithTheReason) {
    struct Case {
        const char* name;
        UnitFacts after_start;
        const char* error;
    };
    // Status 127 gets its own text about the missing tool. A pending auto-restart ends the wait
    // too, with a note that systemd will try again. Code 2 means killed by a signal, so status 9
    // reads as "signal=KILL" and not as an exit status.
    const std::vector<Case> cases{
        {"the launcher found no tool",
         {.active = "failed", .sub = "failed", .result = "exit-code", .code = 1, .status = 127},
         "启动服务失败: systemd 的搜索路径中找不到 ravlin 命令（status=127）。请确认 ravlin 已安装，再从 Ravlin "
         "Manager 启动网关：管理器会把它找到的 ravlin 写入服务单元"},
        {"a restart is pending",
         {.active = "activating", .sub = "auto-restart", .result = "exit-code", .code = 1, .status = 1},
         "启动服务失败: 网关进程已退出（status=1），systemd 稍后会自动重试，请检查 ravlin 日志"},
        {"killed",
         {.active = "failed", .sub = "failed", .result = "signal", .code = 2, .status = 9},
         "启动服务失败: 网关进程已退出（signal=KILL），请检查 ravlin 日志"},
    };
    // With the unit enabled, start_service goes through systemctl, where the rules below decide
    // what happens.
    ASSERT_TRUE(call("set_background_settings", {{"keepGatewayRunning", true}}).ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to enabled and inactive, so that the failure of the previous case is not taken for
        // this one's.
        set_unit({});
        systemctl = Standin(tools, "systemctl");
        // Added ahead of the usual `start` rule, so it wins. It writes the failed state and starts
        // no process, so the port never opens and only the unit's state can end the wait.
        systemctl.on({"--user", "start", "ravlin-gateway.service"},
                     json{{"files", {{{"path", state_file}, {"content", show_text(c.after_start)}}}}});
        systemd_running();
        const auto t0 = std::chrono::steady_clock::now();
        auto started = call("start_service");
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "answers once systemd reports the exit";
    }
}

TEST_F(Background, AFailedStepUndoesEveryEarlierOne) {
    systemctl = Standin(tools, "systemctl");
    // The refusal comes after the unit file was written and loaded, so there is something to undo:
    // the file, and with it the two other switches of the same request.
    systemctl.on({"--user", "enable", "ravlin-gateway.service"}, Reply{.err = "Access denied\n", .exit = 1});
    systemd_running();
    auto r = call("set_background_settings",
                  {{"startManagerAtLogin", true}, {"closeToTray", true}, {"keepGatewayRunning", true}});
    ASSERT_FALSE(r.ok());
    // The message is the tool's stderr with its line break removed, after the name of the failed
    // verb.
    EXPECT_EQ(r.error(), "systemctl --user enable 失败: Access denied");
    EXPECT_FALSE(test::exists(gateway_unit_path()));
    EXPECT_FALSE(test::exists(autostart_entry_path()));
    EXPECT_FALSE(settings::close_to_tray());
    // Undone: the unit removed, and its failed state too (else the user's
    // instance reads "degraded").
    EXPECT_EQ(changes(), (std::vector<std::string>{"daemon-reload", "enable", "daemon-reload", "reset-failed"}));

    // A hand-edited entry that a failed change removed comes back as it was.
    test::write_file(autostart_entry_path(), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
    // Switching the entry off deletes it before the unit's change fails. It must come back byte
    // for byte, not as newly generated text, which would lose the user's own Name and Exec.
    r = call("set_background_settings", {{"startManagerAtLogin", false}, {"keepGatewayRunning", true}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(test::read_file(autostart_entry_path()), "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\n");
}

TEST_F(Background, RunningGatewayMovesUnderTheUnitAndBack) {
    ravlin.gateway();
    // No unit is installed yet, so this gateway is started by the manager itself and runs outside
    // systemd.
    ASSERT_TRUE(call("start_service").ok());
    const long detached = gateway_pid();

    auto on = call("set_background_settings", {{"keepGatewayRunning", true}});
    ASSERT_TRUE(on.ok()) << on.error();
    expect_gone(detached);
    const long by_unit = gateway_pid();
    EXPECT_NE(by_unit, detached);
    EXPECT_TRUE(port_accepts());
    EXPECT_EQ(test::read_file(pid_file), std::to_string(by_unit) + "\n");

    auto off = call("set_background_settings", {{"keepGatewayRunning", false}});
    ASSERT_TRUE(off.ok()) << off.error();
    expect_gone(by_unit);
    // The unit's process is gone and the port still answers, so another gateway, outside the unit,
    // has taken over.
    EXPECT_TRUE(port_accepts()) << "switching keep-alive off does not stop the gateway";
    EXPECT_NE(gateway_pid(), by_unit);
    // On: written, enabled, the outside gateway stopped (the idle unit's stop
    // is part of every stop), started through the unit. Off: the reverse,
    // with the state a stop may leave cleared.
    EXPECT_EQ(changes(), (std::vector<std::string>{"daemon-reload", "enable", "stop", "start", "stop", "disable",
                                                   "reset-failed", "daemon-reload"}));
}

// ---- Crash notices ----

struct Clocked {
    // Time moves only when a test sets it, so five minutes pass without waiting. Both callbacks
    // hold `this`, so an object of this type must stay where it was created and not be copied or
    // moved.
    CrashNotices::Clock::time_point now{};
    std::vector<CrashNotice> sent;
    CrashNotices notices{[this] { return now; }, [this](const CrashNotice& n) { sent.push_back(n); }};
    // Times count from the clock's epoch and are passed in rising order.
    void at(std::chrono::seconds t, const GatewayObservation& o) {
        now = CrashNotices::Clock::time_point{} + t;
        notices.observe(o);
    }
};

// Without a unit, the port and the stop mark are all the watch has to judge by.
GatewayObservation up() { return {.listening = true, .pid = std::nullopt, .unit = std::nullopt, .stop_requested = false}; }
GatewayObservation down(bool asked = false) {
    return {.listening = false, .pid = std::nullopt, .unit = std::nullopt, .stop_requested = asked};
}
// As systemd shows it: the exit only while a restart is pending or the unit
// failed; a restarted gateway's state has none.
GatewayObservation unit(const char* active, unsigned restarts, const char* result = "success") {
    UnitState u;
    u.installed = u.enabled = true;
    u.active_state = active;
    const std::string a = active;
    // Gives each active state the sub-state it is paired with here; anything not listed, such as
    // "inactive", becomes "dead".
    u.sub_state = a == "activating" ? "auto-restart" : a == "failed" ? "failed" : a == "active" ? "running" : "dead";
    u.result = result;
    u.restarts = restarts;
    // Has to follow the assignments above, since exited() judges the state they set.
    if (u.exited()) u.last_exit = "status=1";
    return {.listening = a == "active", .pid = std::nullopt, .unit = u, .stop_requested = false};
}

TEST(CrashNotices, AtMostOnePerFiveMinutesCountingWhatWasHeldBack) {
    Clocked c;
    c.at(0s, up());
    c.at(3s, down(/*asked=*/true));  // stopped by a manager: no notice
    c.at(6s, up());
    c.at(9s, down());
    ASSERT_EQ(c.sent.size(), 1u);
    EXPECT_EQ(c.sent[0].title, "Ravlin 网关意外停止");
    EXPECT_EQ(c.sent[0].body,
              "网关不是由 Ravlin Manager 停止的。可以在管理器中重新启动它，或在设置中开启“保持网关运行”。");
    // Adds unexpected stops at 63, 123 and 183 s. All fall within five minutes of the notice at 9
    // s, so they are counted but not sent.
    for (int t = 60; t <= 180; t += 60) {
        c.at(std::chrono::seconds(t), up());
        c.at(std::chrono::seconds(t + 3), down());
    }
    EXPECT_EQ(c.sent.size(), 1u);
    // 308 s is 299 s after the first notice, still inside the limit, while 312 s is 303 s after
    // it. Neither look follows a new start, so the count stays at the three stops held back and no
    // further stop is needed to release the notice.
    c.at(308s, down());
    c.at(312s, down());
    ASSERT_EQ(c.sent.size(), 2u);
    EXPECT_NE(c.sent[1].body.find("网关 3 次意外停止"), std::string::npos) << c.sent[1].body;
}

TEST(CrashNotices, ACrashLoopIsOneNoticeThatCountsTheRestarts) {
    // systemd 252 ends such a loop with the last exit's result, not start-limit-hit.
    for (const char* result : {"exit-code", "start-limit-hit"}) {
        SCOPED_TRACE(result);
        Clocked c;
        c.at(0s, unit("active", 0));
        // Restarts 1 to 4 are seen pending at 6, 12, 18 and 24 s, and systemd gives up at 27 s.
        // The look at 60 s shows the same failed state and must not tell it again.
        for (unsigned n = 1; n <= 4; ++n) c.at(std::chrono::seconds(n * 6), unit("activating", n));
        c.at(27s, unit("failed", 4, result));
        c.at(60s, unit("failed", 4, result));
        ASSERT_EQ(c.sent.size(), 1u);
        EXPECT_EQ(c.sent[0].body,
                  "网关反复退出（最后一次：status=1），systemd 重启 4 次后已放弃。查看日志后可以在 Ravlin Manager "
                  "中重新启动。");
    }
    // A failure systemd did not restart at all is no loop.
    Clocked once;
    once.at(0s, unit("active", 0));
    once.at(3s, unit("failed", 0, "exit-code"));
    ASSERT_EQ(once.sent.size(), 1u);
    EXPECT_EQ(once.sent[0].body,
              "网关退出（status=1），systemd 没有再重启它。查看日志后可以在 Ravlin Manager 中重新启动。");
}

TEST(CrashNotices, ARestartThatHoldsIsToldOnceSettledAndManualStartsAreNotCrashes) {
    Clocked c;
    c.at(0s, unit("active", 0));
    c.at(3s, unit("activating", 1));
    c.at(9s, unit("active", 1));
    EXPECT_TRUE(c.sent.empty()) << "waits to see whether a loop follows";
    // Now 24 s after the restart was first seen to hold, with the restart count unchanged, so no
    // loop followed.
    c.at(33s, unit("active", 1));
    ASSERT_EQ(c.sent.size(), 1u);
    // An active unit's state carries no last exit, so "status=1" has to be remembered from the
    // look at 3 s.
    EXPECT_EQ(c.sent[0].body, "网关退出（status=1），systemd 已自动重启它。");
    // Start by hand (the count starts again), stop through systemctl: nothing to tell.
    c.at(400s, unit("active", 0));
    // This stop comes 370 s after the notice at 33 s, so the rate limit cannot be what keeps it
    // silent: a clean "inactive" is simply no crash.
    c.at(403s, unit("inactive", 0));
    c.at(406s, unit("active", 0));
    EXPECT_EQ(c.sent.size(), 1u);
    // A gateway that exits badly while stopped on purpose leaves the unit
    // failed: still no crash. A loop after that is one again.
    auto asked = unit("failed", 0, "exit-code");
    asked.stop_requested = true;
    c.at(409s, asked);
    EXPECT_EQ(c.sent.size(), 1u);
    // The earlier stop request must not cover this new run: the loop that ends at 712 s is
    // expected to bring the second notice.
    c.at(700s, unit("active", 0));
    c.at(706s, unit("activating", 1));
    c.at(712s, unit("failed", 1, "start-limit-hit"));
    EXPECT_EQ(c.sent.size(), 2u);
    // The unit taking charge of a running gateway is no stop either.
    Clocked d;
    d.at(0s, up());
    // From here the unit is what is observed, so its clean stop at 6 s counts as one made through
    // systemctl. Without a unit, the same closed port after up() would be a crash.
    d.at(3s, unit("active", 0));
    d.at(6s, unit("inactive", 0));
    EXPECT_TRUE(d.sent.empty());
}

TEST_F(Background, NoticeGoesToNotifySend) {
    send_desktop_notice({"Ravlin 网关意外停止", "网关退出（status=1），systemd 已自动重启它。"});
    // Read straight after the call, so the notifier must have run by the time
    // send_desktop_notice() returns.
    const auto calls = notify.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Title and body are separate arguments after the options, so spaces and punctuation in them
    // need no quoting.
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{"--app-name=Ravlin Manager", "--icon=app.ravlin.Manager", "--urgency=normal",
                                        "Ravlin 网关意外停止", "网关退出（status=1），systemd 已自动重启它。"}));
}

TEST_F(Background, StopsByAManagerAreMarkedForTheWatch) {
    EXPECT_FALSE(stop_requested_within(20s));
    // Nothing was running, yet the request still leaves its mark, so the watch does not depend on
    // whether the stop found a gateway.
    EXPECT_EQ(call("stop_service").value(), "服务未在运行");
    EXPECT_TRUE(stop_requested_within(20s));
}

}  // namespace
}  // namespace ravlin::service
