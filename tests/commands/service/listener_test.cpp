// Who listens on a port, read from /proc, and what /proc says of a process.
#include "commands/service/listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

TEST(ProcListeners, FindsThisProcessOnIpv4AndIpv6AndNothingWithoutAListener) {
    const auto self = static_cast<std::uint32_t>(getpid());
    for (int family : {AF_INET, AF_INET6}) {
        Socket listening(family, true);
        if (listening.fd < 0) {
            ASSERT_EQ(family, AF_INET6) << "no IPv4 loopback";
            continue;  // a machine without IPv6
        }
        auto pids = proc_listeners(listening.port);
        ASSERT_TRUE(pids.has_value());
        EXPECT_EQ(*pids, std::vector<std::uint32_t>{self}) << (family == AF_INET ? "IPv4" : "IPv6");

        // Bound but not listening is no listener; a closed one is gone.
        Socket bound(family, false);
        EXPECT_EQ(proc_listeners(bound.port), std::vector<std::uint32_t>{});
        const auto port = listening.port;
        close(listening.fd);
        listening.fd = -1;
        EXPECT_EQ(proc_listeners(port), std::vector<std::uint32_t>{});
    }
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
