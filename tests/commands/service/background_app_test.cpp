// The unit's command, `ravlin-manager run-gateway`, as systemd runs it.
#include "base/settings.h"
#include "commands/service/background.h"
#include "commands/service/gateway_fixture.h"

namespace ravlin::service {
namespace {

TEST_F(GatewayService, LauncherRunsTheGatewayWithItsEnvironmentAndLogs) {
    ravlin.gateway({.log_interval_ms = 50});
    // The token must reach the gateway without its quotes. The file's PATH must not win: the
    // gateway is expected to see shell::get_extended_path() instead.
    test::write_file(home.ravlin_dir() + "/env", "export RAVLIN_TELEGRAM_TOKEN=\"abc\"\nexport PATH=\"/evil\"\n");
    // The launcher becomes the gateway: run in the background, as systemd would.
    const auto run = test::run_shell("'" + test::manager_bin() + "' run-gateway >/dev/null 2>&1 & echo $!");
    // The launcher's own output is discarded so that `$!`, the background job's pid, is all that
    // stol has to parse.
    const long launcher = std::stol(run.out);
    // Waits at most 200 × 20 ms, about 4 s.
    for (int i = 0; i < 200 && !port_accepts(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(port_accepts());
    const auto gw = ravlin.calls_of({"gateway"}).at(0);
    EXPECT_EQ(gw.pid, launcher) << "replaced itself, so systemd watches the gateway";
    EXPECT_EQ(gw.args, (std::vector<std::string>{"gateway", "--port", "18789"}));
    EXPECT_EQ(gw.token, settings::local_gateway_token());
    EXPECT_EQ(gw.env.at("PATH"), shell::get_extended_path());
    EXPECT_EQ(gw.env.at("RAVLIN_TELEGRAM_TOKEN"), "abc");
    // With an interval of 50 ms, this leaves room for several ticks before the logs are read.
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(test::read_file(home.ravlin_dir() + "/logs/gateway.log").find("[gateway] tick"), std::string::npos);
    EXPECT_NE(test::read_file(home.ravlin_dir() + "/logs/gateway.err.log").find("[gateway] err tick"),
              std::string::npos);
}

TEST_F(GatewayService, LauncherRunsTheToolTheUnitNamesWithItsFolderFirst) {
    // Where only the desktop session's search path reaches (npm's ~/.local prefix).
    Standin local(home.path() + "/.local/bin", "ravlin");
    local.gateway();
    ravlin.gateway();
    // This PATH lacks ~/.local/bin, so only the argument can lead the launcher to `local`.
    const auto run = test::run_shell("PATH=/usr/bin:/bin '" + test::manager_bin() + "' run-gateway '" + local.path() +
                                     "' >/dev/null 2>&1 & echo $!");
    const long launcher = std::stol(run.out);
    for (int i = 0; i < 200 && !port_accepts(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(port_accepts());
    const auto calls = local.calls_of({"gateway"});
    ASSERT_EQ(calls.size(), 1u);
    kill(static_cast<pid_t>(calls[0].pid), SIGKILL);
    EXPECT_EQ(calls[0].pid, launcher);
    // rfind with position 0 matches only at the start, so the tool's folder must be the first
    // entry.
    EXPECT_EQ(calls[0].env.at("PATH").rfind(home.path() + "/.local/bin:", 0), 0u) << calls[0].env.at("PATH");
    EXPECT_TRUE(ravlin.calls_of({"gateway"}).empty()) << "the tool found by discovery was not asked";
}

TEST(GatewayLauncher, WithoutTheToolExitsWithTheStatusSystemdDoesNotRestartAndSaysWhy) {
    TempHome home;
    // TempHome does not hide system folders, so a real tool there would be found and run.
    for (const auto& c : shell::ravlin_candidates())
        if (c.rfind("/usr/", 0) == 0 || c.rfind("/opt/", 0) == 0)
            if (test::exists(c)) GTEST_SKIP() << "a real ravlin is installed at " << c;
    // None at all, and one the unit names that is gone since.
    for (const std::string tool : {"", " /gone/ravlin"}) {
        SCOPED_TRACE(tool);
        // The order of the redirections matters: stderr is sent to the captured output first, then
        // stdout alone is dropped.
        const auto run =
            test::run_shell("PATH=/usr/bin:/bin '" + test::manager_bin() + "' run-gateway" + tool + " 2>&1 >/dev/null");
        EXPECT_EQ(run.status, kLauncherToolMissing);
        EXPECT_NE(run.out.find("systemd 的搜索路径中找不到 ravlin 命令（status=127）"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace ravlin::service
