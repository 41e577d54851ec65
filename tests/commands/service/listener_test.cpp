// Who listens on a port, read from /proc, and what /proc says of a process.
#include "commands/service/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ravlin::service {
namespace {

// A TCP socket of this process on a free loopback port; listening when asked.
struct Socket {
    int fd = -1;
    std::uint16_t port = 0;
    Socket(int family, bool listening) {
        fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return;
        sockaddr_storage addr{};
        socklen_t len;
        if (family == AF_INET6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            len = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&addr);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *a;
        }
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || (listening && listen(fd, 1) != 0)) {
            close(fd);
            fd = -1;
            return;
        }
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

// The lowest holder; /proc must be readable here.
std::optional<std::uint32_t> holder(std::uint16_t port) {
    auto answer = proc_listener(port);
    EXPECT_TRUE(answer.has_value()) << "/proc/net/tcp unreadable";
    return answer.value_or(std::nullopt);
}

// Both sources of listening sockets: the kernel's socket diagnostics and,
// where those do not answer, the /proc/net tables.
class Sources : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { read_proc_net_for_tests(GetParam()); }
    void TearDown() override { read_proc_net_for_tests(false); }
};
INSTANTIATE_TEST_SUITE_P(ProcListeners, Sources, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ProcNet" : "SocketDiagnostics"; });

TEST_P(Sources, FindsThisProcessOnIpv4AndIpv6AndNothingWithoutAListener) {
    const auto self = static_cast<std::uint32_t>(getpid());
    for (int family : {AF_INET, AF_INET6}) {
        Socket listening(family, true);
        if (listening.fd < 0) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;  // a machine without IPv6
        }
        EXPECT_EQ(holder(listening.port), self) << (family == AF_INET ? "IPv4" : "IPv6");

        // Bound but not listening is no listener; a closed one is gone.
        Socket bound(family, false);
        EXPECT_EQ(holder(bound.port), std::nullopt);
        const auto port = listening.port;
        close(listening.fd);
        listening.fd = -1;
        EXPECT_EQ(holder(port), std::nullopt);
    }
}

// The answer is remembered between polls; it must follow the socket.
TEST_P(Sources, TheLowestHolderFollowsTheSocketAcrossPolls) {
    const auto self = static_cast<std::uint32_t>(getpid());
    Socket first(AF_INET, true);
    ASSERT_GE(first.fd, 0);
    EXPECT_EQ(holder(first.port), self);

    // A child sharing the socket is newer: the parent stays the answer.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        (void)!write(ready[1], "x", 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    EXPECT_EQ(holder(first.port), self);
    // Stopping needs every holder.
    EXPECT_EQ(proc_listeners(first.port), (std::vector<std::uint32_t>{self, static_cast<std::uint32_t>(child)}));

    // The parent lets go: the child holding the same socket is the answer.
    close(first.fd);
    first.fd = -1;
    EXPECT_EQ(holder(first.port), static_cast<std::uint32_t>(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(holder(first.port), std::nullopt);

    // A new socket on another port is found afresh.
    Socket second(AF_INET, true);
    ASSERT_GE(second.fd, 0);
    EXPECT_EQ(holder(second.port), self);
}

TEST(ProcListeners, ReadsOnlyListeningRowsOfThePort) {
    // 0x4965 = 18789; states: 0A listen, 01 established.
    const char* table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1\n"
        "   1: 0100007F:4965 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 222 1\n"
        "   2: 00000000:4966 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 333 1\n"
        "   3: 00000000:4965 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 0 1\n"
        "   4: 00000000000000000000000000000000:4965 00000000000000000000000000000000:0000 0A 0:0 0:0 0 1000 0 444\n"
        "   5: garbage\n";
    EXPECT_EQ(listening_inodes(table, 18789), (std::vector<std::uint64_t>{111, 444}));
    EXPECT_EQ(listening_inodes("", 18789), std::vector<std::uint64_t>{});
}

TEST(ProcessFacts, UptimeAndResidentMemoryOfALiveProcessOnly) {
    const auto facts = process_facts(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(facts.uptime_seconds.has_value());
    EXPECT_LT(*facts.uptime_seconds, 24u * 3600u);
    ASSERT_TRUE(facts.memory_mb.has_value());
    EXPECT_GT(*facts.memory_mb, 0.0);
    const auto gone = process_facts(4194304 + 1);  // above the largest PID Linux gives
    EXPECT_FALSE(gone.uptime_seconds.has_value());
    EXPECT_FALSE(gone.memory_mb.has_value());
}

}  // namespace
}  // namespace ravlin::service
