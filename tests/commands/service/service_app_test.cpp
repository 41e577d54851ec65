// The gateway started by `ravlin-manager call` as a whole process.
#include "commands/service/gateway_fixture.h"

namespace ravlin::service {
namespace {

TEST_F(GatewayService, OutlivesTheManagerProcess) {
    ravlin.gateway();
    const auto start = test::run_shell("'" + test::manager_bin() + "' call start_service 2>/dev/null");
    ASSERT_EQ(start.status, 0) << start.out;
    const long pid = gateway_pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(start.out.find("服务已启动，PID: " + std::to_string(pid)) != std::string::npos, true) << start.out;
    // The manager has exited; the gateway still listens, in a session of its own.
    EXPECT_TRUE(port_accepts());
    EXPECT_EQ(getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
    const auto stop = test::run_shell("'" + test::manager_bin() + "' call stop_service 2>/dev/null");
    EXPECT_EQ(stop.status, 0);
    EXPECT_NE(stop.out.find("服务已停止"), std::string::npos) << stop.out;
}

}  // namespace
}  // namespace ravlin::service
