#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/registry.h"
#include "commands/process/port_version_logs.h"
#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/discovery.h"

namespace ravlin::process {
namespace {

using test::Reply;
using test::Standin;
using test::TempHome;

Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }

bool real_ravlin_installed() {
    for (const auto& c : shell::ravlin_candidates())
        if ((c.rfind("/usr/", 0) == 0 || c.rfind("/opt/", 0) == 0) && test::exists(c)) return true;
    return false;
}

// A listening socket on 127.0.0.1 (port 0: any free one).
struct Listener {
    int fd = -1;
    int port = 0;
    explicit Listener(int want) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(want));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() { close(fd); }
};

class ProcessWithTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (real_ravlin_installed()) GTEST_SKIP();
    }
    TempHome home;
    Standin ravlin{test::nvm_default_bin(home.path()), "ravlin"};
};

TEST_F(ProcessWithTool, PortInUseFor18789AsksTheTool) {
    test::PortLock port_lock;
    ravlin.health();
    EXPECT_EQ(call("check_port_in_use", {{"port", 18789}}).value(), false);
    {
        Listener gateway(18789);
        ASSERT_EQ(gateway.port, 18789);
        EXPECT_EQ(call("check_port_in_use", {{"port", 18789}}).value(), true);
    }
    const auto calls = ravlin.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"health", "--timeout", "2000"}));
}

TEST_F(ProcessWithTool, OtherPortsUseAConnectionNotTheTool) {
    Listener other(0);
    ASSERT_GT(other.port, 0);
    EXPECT_EQ(call("check_port_in_use", {{"port", other.port}}).value(), true);
    const int free_port = other.port;
    close(other.fd);
    other.fd = -1;
    EXPECT_EQ(call("check_port_in_use", {{"port", free_port}}).value(), false);
    EXPECT_TRUE(ravlin.calls().empty());
    EXPECT_FALSE(call("check_port_in_use", {{"port", 70000}}).ok());
}

TEST_F(ProcessWithTool, InstalledAndVersion) {
    ravlin.on({"--version"}, Reply{.out = "  2026.1.5 \n"});
    EXPECT_EQ(call("check_ravlin_installed").value(), true);
    EXPECT_EQ(call("get_ravlin_version").value(), "2026.1.5");
}

TEST_F(ProcessWithTool, VersionFailureIsNull) {
    ravlin.on({"--version"}, Reply{.out = "x", .exit = 1});
    EXPECT_EQ(call("get_ravlin_version").value(), nullptr);
}

TEST(ProcessNoTool, NotInstalledNoVersionPortFree) {
    test::PortLock port_lock;
    TempHome home;
    if (real_ravlin_installed()) GTEST_SKIP();
    EXPECT_EQ(call("check_ravlin_installed").value(), false);
    EXPECT_EQ(call("get_ravlin_version").value(), nullptr);
    EXPECT_EQ(call("check_port_in_use", {{"port", 18789}}).value(), false);
}

TEST(ProcessNoTool, BareNameCountsAsInstalled) {
    TempHome home;
    if (real_ravlin_installed()) GTEST_SKIP();
    Standin ravlin(home.path() + "/elsewhere", "ravlin");
    test::ScopedPath path(test::path_with_front(home.path() + "/elsewhere"));
    EXPECT_EQ(call("check_ravlin_installed").value(), true);
}

class GetLogs : public ::testing::Test {
protected:
    void put(const std::string& rel, const std::string& content) {
        test::write_file(home.ravlin_dir() + "/" + rel, content);
    }
    Json logs(const Json& args = Json::object()) { return call("get_logs", args).value(); }
    TempHome home;
};

TEST_F(GetLogs, MergeRules) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        Json args;
        Json expected;
    } cases[] = {
        {"last n by byte order",
         {{"logs/gateway.log", "10:00:01 a\n10:00:02 b\n10:00:03 c\n10:00:04 d\n10:00:05 e\n"}},
         {{"lines", 3}},
         {"10:00:03 c", "10:00:04 d", "10:00:05 e"}},
        {"same line in two files once",
         {{"logs/gateway.log", "x same\n"}, {"stdout.log", "x same\n"}, {"stderr.log", "w other\n"}},
         Json::object(),
         {"w other", "x same"}},
        {"repeats, blanks and white space",
         {{"logs/gateway.err.log", "b\nb\n\n   \n\t\n  a  \r\n"}},
         Json::object(),
         {"a", "b"}},
        {"each file contributes at most n before the merge",
         {{"logs/gateway.log", "1\n9\n"}, {"logs/gateway.err.log", "8\n7\n6\n5\n"}},
         {{"lines", 2}},
         {"6", "9"}},
        {"zero lines", {{"logs/gateway.log", "a\n"}}, {{"lines", 0}}, Json::array()},
        {"null means 100", {{"logs/gateway.log", "a\n"}}, {{"lines", nullptr}}, {"a"}},
        {"invalid UTF-8 replaced", {{"logs/gateway.log", "ok \xff\n"}}, Json::object(), {"ok \xEF\xBF\xBD"}},
        {"no files", {}, Json::object(), Json::array()},
    };
    for (const auto& c : cases) {
        TempHome fresh;
        for (const auto& [rel, content] : c.files) test::write_file(fresh.ravlin_dir() + "/" + rel, content);
        EXPECT_EQ(call("get_logs", c.args).value(), c.expected) << c.what;
    }
}

TEST_F(GetLogs, DefaultIsHundredAndBytewiseSort) {
    std::string many;
    for (int i = 0; i < 150; ++i) many += "line " + std::to_string(1000 + i) + "\n";
    put("logs/gateway.log", many);
    put("stdout.log", "Z upper\né accent\n");
    const auto got = logs();
    ASSERT_EQ(got.size(), 100u);
    // byte order: "Z" (0x5A) < "l" (0x6C) < "é" (0xC3 ...)
    EXPECT_EQ(got.back(), "é accent");
    EXPECT_EQ(got.front(), "line 1051");
    EXPECT_FALSE(call("get_logs", {{"lines", -1}}).ok());
}

TEST(MergeLogLines, KeepsTheGreatestLines) {
    EXPECT_EQ(merge_log_lines({"c\na\n", "b\na\n"}, 2), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(merge_log_lines({}, 5), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravlin::process
