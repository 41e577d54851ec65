#include "commands/service/service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/logger.h"
#include "base/registry.h"
#include "base/settings.h"
#include "commands/service/gateway_fixture.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/discovery.h"

namespace ravlin::service {
namespace {

using test::Reply;
using test::Standin;
using test::TempHome;

TEST(ServiceStatus, NothingListening) {
    test::PortLock port_lock;
    TempHome home;
    ASSERT_FALSE(port_accepts());
    // Comparing the whole dump pins the key order too, and that unknown values are sent as null
    // instead of being left out.
    EXPECT_EQ(call("get_service_status").value().dump(),
              R"({"running":false,"pid":null,"port":18789,"uptime_seconds":null,"memory_mb":null,"cpu_percent":null,)"
              R"("failure":null})");
}

TEST(ListenerQuery, ParsesPidLines) {
    // Each line is read on its own: spaces, a leading plus and a carriage return are tolerated,
    // while text, blank lines and negatives are dropped. 4294967296 is 2^32 and does not fit, so
    // it is dropped as well; 4294967295 is the largest value kept.
    EXPECT_EQ(parse_pids("123\n+45\nabc\n\n 7 \r\n4294967296\n-3\n4294967295\n"),
              (std::vector<std::uint32_t>{123, 45, 7, 4294967295u}));
    // Only the first line counts here. The x makes the result empty although a valid 5 follows,
    // where parse_pids would skip to it.
    EXPECT_EQ(parse_first_pid("x\n5\n"), std::nullopt);
    EXPECT_EQ(parse_first_pid(" 99\n5\n"), 99u);
    EXPECT_EQ(parse_first_pid(""), std::nullopt);
    EXPECT_EQ(listener_query_args(), (std::vector<std::string>{"-t", "-n", "-P", "-i", ":18789", "-sTCP:LISTEN"}));
}

TEST_F(GatewayService, FullCycle) {
    // A tick every 50 ms leaves room for several in each log during the 300 ms sleep below.
    ravlin.gateway({.log_interval_ms = 50});
    ravlin.on({"--version"}, Reply{.out = "1.2.3\n"});

    auto started = call("start_service");
    ASSERT_TRUE(started.ok()) << started.error();
    const long pid = gateway_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(started->get<std::string>(), "服务已启动，PID: " + std::to_string(pid));

    auto status = call("get_service_status").value();
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["pid"], pid);
    // The listening process's own uptime and resident memory.
    EXPECT_TRUE(status["uptime_seconds"].is_number_unsigned()) << status.dump();
    EXPECT_GT(status["memory_mb"].get<double>(), 0.0) << status.dump();

    // A second start is an error while the port is served; it neither replaces the running gateway
    // nor reports success.
    auto again = call("start_service");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "服务已在运行中");

    // The gateway writes into the two log files, which get_logs reads.
    std::this_thread::sleep_for(300ms);
    auto logs = call("get_logs", {{"lines", 500}}).value();
    bool saw_out = false, saw_err = false;
    for (const auto& line : logs) {
        const auto s = line.get<std::string>();
        // rfind with position 0 matches only at the start of the line, and |= keeps a hit from any
        // earlier line, so the order of the two streams does not matter.
        saw_out |= s.rfind("[gateway] tick", 0) == 0;
        saw_err |= s.rfind("[gateway] err tick", 0) == 0;
    }
    EXPECT_TRUE(saw_out && saw_err) << logs.dump();
    // Standard output is the log file itself, not a pipe through the manager, so the gateway can
    // go on writing after the manager exits.
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1"),
              home.ravlin_dir() + "/logs/gateway.log");
    // The gateway's output can carry secrets: private files.
    EXPECT_EQ(test::file_mode(home.ravlin_dir() + "/logs/gateway.log"), 0600u);
    EXPECT_EQ(test::file_mode(home.ravlin_dir() + "/logs/gateway.err.log"), 0600u);

    // One token for the gateway and for every other ravlin child.
    ASSERT_EQ(call("get_ravlin_version").value(), "1.2.3");
    const auto gw = ravlin.calls_of({"gateway"}).at(0);
    EXPECT_EQ(gw.args, (std::vector<std::string>{"gateway", "--port", "18789"}));
    EXPECT_EQ(gw.token, settings::local_gateway_token());
    EXPECT_EQ(ravlin.calls_of({"--version"}).at(0).token, gw.token);
    // No descriptor of ours reached it: only stdin (/dev/null), stdout, stderr.
    EXPECT_EQ(gw.fds, (std::vector<int>{0, 1, 2}));

    auto stopped = call("stop_service");
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_EQ(stopped->get<std::string>(), "服务已停止");
    EXPECT_EQ(call("get_service_status").value()["running"], false);
    // A free port does not prove that the process ended, so that is checked separately.
    expect_gone(pid);

    // Stopping with nothing running succeeds with its own text, unlike a second start, which
    // fails.
    EXPECT_EQ(call("stop_service").value(), "服务未在运行");
}

TEST_F(GatewayService, EnvironmentFileCannotReplacePathOrToken) {
    ravlin.gateway();
    test::write_file(home.ravlin_dir() + "/env",
                     "export PATH=\"/evil\"\nexport RAVLIN_GATEWAY_TOKEN=\"evil\"\nexport OTHER_SETTING=\"kept\"\n");
    ASSERT_TRUE(call("start_service").ok());
    const auto gw = ravlin.calls_of({"gateway"}).at(0);
    EXPECT_EQ(gw.env.at("PATH"), shell::get_extended_path());
    EXPECT_EQ(gw.token, settings::local_gateway_token());
    // This shows that the file was read at all; without it the two checks above would also pass if
    // the file were ignored.
    EXPECT_EQ(gw.env.at("OTHER_SETTING"), "kept");
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
}

TEST_F(GatewayService, TermIgnoringGatewayIsKilled) {
    ravlin.gateway({.ignore_term = true});
    ASSERT_TRUE(call("start_service").ok());
    const long pid = gateway_pid();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 3s);  // 2 s of grace, then 9, then 1 s
    expect_gone(pid);
}

TEST_F(GatewayService, TwoListenersReportFirstAndStopBoth) {
    ravlin.gateway({.fork = true});
    ASSERT_TRUE(call("start_service").ok());
    // Time for the forked process to show up as a second holder of the socket.
    std::this_thread::sleep_for(200ms);
    const auto pids = get_gateway_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(call("get_service_status").value()["pid"], pids.front());
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
    // Both must be gone: ending only the first would leave the port held by the other.
    EXPECT_TRUE(get_gateway_pids().empty());
}

TEST_F(GatewayService, ClientConnectionIsNeverReportedOrSignalled) {
    ravlin.gateway();
    ASSERT_TRUE(call("start_service").ok());
    // This test process holds a client connection to the gateway.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kGatewayPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // A lookup matching every socket on the port would list this process too, and the stop below
    // would then signal the test itself.
    EXPECT_EQ(get_gateway_pids(), (std::vector<std::uint32_t>{static_cast<std::uint32_t>(gateway_pid())}));
    EXPECT_EQ(call("stop_service").value(), "服务已停止");  // and we are still here
    EXPECT_EQ(call("get_service_status").value()["running"], false);
    close(s);
}

TEST_F(GatewayService, ListensOnlyAfterDelay) {
    ravlin.gateway({.listen_delay_ms = 4000});
    // The waiting lines checked below are read from stderr, so the filter has to be set before the
    // start; it goes back to info afterwards.
    log::set_filter("ravlin_manager::commands::service=debug");
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = call("start_service");
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    const std::string log = testing::internal::GetCapturedStderr();
    log::set_filter("info");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_GE(elapsed, 4s);
    // With a delay of 4 s the 3 second line is due and the 6 second line is not, which shows that
    // waiting ends once the port answers.
    EXPECT_NE(log.find("[服务] 等待中... (3秒)"), std::string::npos) << log;
    EXPECT_EQ(log.find("[服务] 等待中... (6秒)"), std::string::npos) << log;
    EXPECT_EQ(r->get<std::string>(), "服务已启动，PID: " + std::to_string(gateway_pid()));
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
}

TEST_F(GatewayService, NeverListeningTimesOutAndLeavesChild) {
    ravlin.gateway({.never_listen = true});
    auto r = call("start_service");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "服务启动超时（15秒），请检查 ravlin 日志");
    // A timeout is reported as a failure, but the slow process is left running and may still come
    // up later.
    EXPECT_TRUE(process_alive(gateway_pid()));
}

TEST_F(GatewayService, ConcurrentStartsLaunchOneGateway) {
    // For 1.5 s the port stays closed, so a start that only looked at the port would launch a
    // second gateway.
    ravlin.gateway({.listen_delay_ms = 1500});
    auto a = std::async(std::launch::async, [] { return call("start_service"); });
    auto b = std::async(std::launch::async, [] { return call("start_service"); });
    auto ra = a.get(), rb = b.get();
    EXPECT_EQ(ravlin.calls_of({"gateway"}).size(), 1u);
    // Exactly one start succeeds, whichever thread wins; the next line picks the loser's error.
    EXPECT_NE(ra.ok(), rb.ok());
    EXPECT_EQ((ra.ok() ? rb : ra).error(), "服务已在运行中");
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
}

TEST_F(GatewayService, RestartWithNothingRunningStarts) {
    ravlin.gateway();
    auto r = call("restart_service");
    ASSERT_TRUE(r.ok()) << r.error();
    const long first = gateway_pid();
    EXPECT_EQ(r->get<std::string>(), "服务已启动，PID: " + std::to_string(first));
    r = call("restart_service");
    ASSERT_TRUE(r.ok()) << r.error();
    // A new PID alone could mean a second gateway beside the first, so the old process must also
    // be gone.
    EXPECT_NE(gateway_pid(), first);
    expect_gone(first);
    EXPECT_EQ(call("stop_service").value(), "服务已停止");
}

TEST_F(GatewayService, ToolThatCannotStart) {
    // The file still exists but has lost its execute permission, so it is found and then fails to
    // run with error 13.
    std::filesystem::permissions(ravlin.path(), std::filesystem::perms::owner_read);
    auto r = call("start_service");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "启动服务失败: 启动失败 (路径: " + ravlin.path() + "): Permission denied (os error 13)");
}

TEST(GatewayMissing, StartWithoutTool) {
    test::PortLock port_lock;  // a gateway of another test run would answer first
    TempHome home;
    // An installed ravlin would be found and started, so the test cannot run on such a machine.
    for (const auto& c : shell::ravlin_candidates())
        if (test::exists(c)) GTEST_SKIP();
    auto r = call("start_service");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "找不到 ravlin 命令，请先通过 npm install -g ravlin 安装");
}

// A stand-in lsof in front of the real one on the manager's own PATH.
// The path taken where there is no /proc (macOS): lsof answers.
class FakeLsof : public ::testing::Test {
protected:
    void SetUp() override { use_lsof_for_tests(true); }
    void TearDown() override { use_lsof_for_tests(false); }
    TempHome home;
    std::string dir_ = home.path() + "/sbin";
    Standin lsof{dir_, "lsof"};
    test::ScopedPath path_{test::path_with_front(dir_)};
};

TEST_F(FakeLsof, HungQueryCountsAsNoListenerAndPollsShareIt) {
    // The reply names a PID, so running being false below means that the hung query's answer was
    // not used.
    lsof.on({"**"}, Reply{.out = "4242\n", .sleep_ms = 30000});
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::future<Result<Json>>> polls;
    for (int i = 0; i < 5; ++i)
        polls.push_back(std::async(std::launch::async, [] { return call("get_service_status"); }));
    for (auto& p : polls) EXPECT_EQ(p.get().value()["running"], false);
    // Less than the 30 s sleep: the query is given up, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
    // Five polls at once cost a single lsof run.
    EXPECT_EQ(lsof.calls().size(), 1u);
}

TEST_F(FakeLsof, QueryArgumentsAndKillGuards) {
    lsof.on({"**"}, Reply{.out = "0\n"});
    // 0 parses as a number and counts as a found listener, so the guard has to sit where signals
    // are sent.
    EXPECT_EQ(get_gateway_pid(), 0u);
    EXPECT_EQ(lsof.calls().at(0).args, listener_query_args());
    // PID 0 would mean our own process group to kill: it is never signalled.
    EXPECT_EQ(call("stop_service").error(), "无法停止服务，仍有进程: [0]");
}

}  // namespace
}  // namespace ravlin::service
