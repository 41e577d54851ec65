#pragma once
// A temporary HOME with a stand-in `ravlin` whose gateway really listens on
// 18789, and helpers to watch the port and the processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/service/service.h"
#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/discovery.h"

namespace ravlin::service {

using namespace std::chrono_literals;
using nlohmann::json;
using test::GatewayOptions;
using test::Reply;
using test::Standin;
using test::TempHome;

inline bool port_accepts(int port = kGatewayPort) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

inline bool process_alive(long pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

inline Result<Json> call(const char* name, const Json& args = Json::object()) {
    return app_registry().invoke(name, args);
}

inline void expect_gone(long pid) {
    // The reaper thread collects the exit status a moment after the process ends.
    for (int i = 0; i < 100 && process_alive(pid); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(process_alive(pid)) << "pid " << pid << " still exists (zombie?)";
}

class GatewayService : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& c : shell::ravlin_candidates())
            if (c.rfind("/usr/", 0) == 0 || c.rfind("/opt/", 0) == 0)
                if (test::exists(c)) GTEST_SKIP() << "a real ravlin is installed at " << c;
        ASSERT_FALSE(port_accepts()) << "something already listens on 18789";
    }
    void TearDown() override {
        // Whatever the test left behind: every gateway the stand-in started.
        for (const auto& c : ravlin.calls_of({"gateway"})) kill(static_cast<pid_t>(c.pid), SIGKILL);
        for (int i = 0; i < 100 && port_accepts(); ++i) std::this_thread::sleep_for(20ms);
    }
    long gateway_pid() const {
        auto calls = ravlin.calls_of({"gateway"});
        return calls.empty() ? 0 : calls.back().pid;
    }

    test::PortLock port_lock;
    TempHome home;
    Standin ravlin{test::nvm_default_bin(home.path()), "ravlin"};
};

}  // namespace ravlin::service
