#pragma once
// Who listens on a TCP port, and what the system knows of a process. On
// Linux the listening sockets come from the kernel's socket diagnostics (or
// /proc/net/tcp{,6} where those do not answer) and their processes from
// /proc, no child; where there is no /proc the caller asks lsof instead.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ravlin::service {

// PIDs (ascending, once each) of the processes holding a socket that listens
// on `port` (IPv4 or IPv6, any address). Nothing when /proc/net/tcp cannot
// be read at all (not Linux).
std::optional<std::vector<std::uint32_t>> proc_listeners(std::uint16_t port);

// The lowest PID of the processes holding a socket that listens on `port`
// (IPv4 or IPv6, any address): what `lsof -t` lists first. An empty inner
// value when nothing listens; nothing at all when /proc/net/tcp cannot be
// read (not Linux).
std::optional<std::optional<std::uint32_t>> proc_listener(std::uint16_t port);

// Tests: read /proc/net/tcp{,6} even where the socket diagnostics answer.
void read_proc_net_for_tests(bool only);

// The inodes of the LISTEN sockets on `port` in one /proc/net/tcp{,6} table.
std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port);

struct ProcessFacts {
    std::optional<std::uint64_t> uptime_seconds;  // since the process started
    std::optional<double> memory_mb;              // resident memory
};
// Empty facts when the process is gone or /proc is absent.
ProcessFacts process_facts(std::uint32_t pid);

}  // namespace ravlin::service
