#include "commands/service/listener.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include "base/files.h"
#include "base/text.h"

namespace ravlin::service {
namespace {

constexpr std::string_view kListen = "0A";  // TCP_LISTEN in /proc/net/tcp

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

template <class T>
std::optional<T> parse_number(std::string_view s, int base = 10) {
    T v{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

bool is_pid_name(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// Does process `pid` hold one of the socket inodes? Its folder may vanish or
// be unreadable (another user's process): then it does not.
bool holds_socket(const std::string& pid, const std::vector<std::string>& targets) {
    const std::string dir = "/proc/" + pid + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    char link[64];
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const ssize_t n = readlinkat(dirfd(d), e->d_name, link, sizeof link);
        if (n <= 0) continue;
        const std::string_view target(link, static_cast<std::size_t>(n));
        if (std::find(targets.begin(), targets.end(), target) != targets.end()) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace

std::vector<std::uint64_t> listening_inodes(std::string_view table, std::uint16_t port) {
    std::vector<std::uint64_t> out;
    bool header = true;
    for (auto line : text::lines(table)) {
        if (header) {  // "  sl  local_address rem_address   st … inode"
            header = false;
            continue;
        }
        const auto f = fields(line);
        if (f.size() < 10 || f[3] != kListen) continue;
        const auto colon = f[1].rfind(':');
        if (colon == std::string_view::npos) continue;
        if (parse_number<std::uint32_t>(f[1].substr(colon + 1), 16) != port) continue;
        if (auto inode = parse_number<std::uint64_t>(f[9]); inode && *inode != 0) out.push_back(*inode);
    }
    return out;
}

namespace {

// The LISTEN sockets on `port` as fd link targets; nothing when /proc/net
// cannot be read.
// The inodes of the LISTEN sockets on `port` from the kernel's socket
// diagnostics (what `ss` uses). Asking for listening sockets only, the kernel
// never walks its table of connections; reading /proc/net/tcp walks all of
// it, however empty, and made most of an idle window's CPU time. Nothing
// when the kernel does not answer (then /proc is read).
std::optional<std::vector<std::uint64_t>> diag_listening_inodes(std::uint16_t port) {
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    std::vector<std::uint64_t> out;
    std::vector<char> buf(32768);
    bool ok = true;
    for (const std::uint8_t family : {AF_INET, AF_INET6}) {
        struct {
            nlmsghdr head;
            inet_diag_req_v2 req;
        } msg{};
        msg.head.nlmsg_len = sizeof msg;
        msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        msg.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        msg.req.sdiag_family = family;
        msg.req.sdiag_protocol = IPPROTO_TCP;
        msg.req.idiag_states = 1u << 10;  // TCP_LISTEN
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
            ok = false;
            break;
        }
        for (bool done = false; ok && !done;) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            int len = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    ok = false;
                    break;
                }
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                if (ntohs(m->id.idiag_sport) == port && m->idiag_inode != 0) out.push_back(m->idiag_inode);
            }
        }
        if (!ok) break;
    }
    close(fd);
    if (!ok) return std::nullopt;
    return out;
}

std::atomic<bool> proc_net_only{false};

std::optional<std::vector<std::string>> listening_targets(std::uint16_t port, std::vector<std::uint64_t>& inodes) {
    if (auto diag = proc_net_only ? std::nullopt : diag_listening_inodes(port)) {
        inodes = std::move(*diag);
    } else {
        bool readable = false;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            auto content = files::read(table);
            if (!content) continue;
            readable = true;
            for (auto inode : listening_inodes(*content, port)) inodes.push_back(inode);
        }
        if (!readable) return std::nullopt;
    }
    std::sort(inodes.begin(), inodes.end());
    std::vector<std::string> targets;
    for (auto inode : inodes) targets.push_back("socket:[" + std::to_string(inode) + "]");
    return targets;
}

std::vector<std::uint32_t> holders(const std::vector<std::string>& targets) {
    std::vector<std::uint32_t> pids;
    if (targets.empty()) return pids;  // the usual case while stopped: no process is walked
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = readdir(proc)) {
        if (!is_pid_name(e->d_name)) continue;
        if (holds_socket(e->d_name, targets))
            if (auto pid = parse_number<std::uint32_t>(e->d_name)) pids.push_back(*pid);
    }
    closedir(proc);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

// The lowest holder found last time and the sockets it held.
std::mutex known_mu;
std::vector<std::uint64_t> known_inodes;
std::uint32_t known_pid = 0;

void remember(const std::vector<std::uint64_t>& inodes, const std::vector<std::uint32_t>& pids) {
    std::lock_guard lock(known_mu);
    known_inodes = inodes;
    known_pid = pids.empty() ? 0 : pids.front();
}

}  // namespace

void read_proc_net_for_tests(bool only) { proc_net_only = only; }

std::optional<std::vector<std::uint32_t>> proc_listeners(std::uint16_t port) {
    std::vector<std::uint64_t> inodes;
    auto targets = listening_targets(port, inodes);
    if (!targets) return std::nullopt;
    auto pids = holders(*targets);
    remember(inodes, pids);
    return pids;
}

std::optional<std::optional<std::uint32_t>> proc_listener(std::uint16_t port) {
    using Answer = std::optional<std::optional<std::uint32_t>>;
    std::vector<std::uint64_t> inodes;
    auto targets = listening_targets(port, inodes);
    if (!targets) return std::nullopt;
    if (targets->empty()) return Answer(std::in_place, std::nullopt);
    // Walking every process's descriptors is most of a status poll's cost.
    // While the same sockets are held by the holder found last time, that
    // holder is still the lowest: a process that shares them later is its
    // child or gets a higher number.
    {
        std::lock_guard lock(known_mu);
        if (known_pid != 0 && inodes == known_inodes && holds_socket(std::to_string(known_pid), *targets))
            return Answer(std::in_place, known_pid);
    }
    const auto pids = holders(*targets);
    remember(inodes, pids);
    if (pids.empty()) return Answer(std::in_place, std::nullopt);
    return Answer(std::in_place, pids.front());
}

ProcessFacts process_facts(std::uint32_t pid) {
    ProcessFacts facts;
    const std::string base = "/proc/" + std::to_string(pid);
    // Field 22 of stat is the start time in clock ticks after boot; the
    // name (field 2) may hold blanks and parentheses, so count after its ')'.
    if (auto stat = files::read(base + "/stat"), up = files::read("/proc/uptime"); stat && up) {
        const auto close = stat->rfind(')');
        const auto f = close == std::string::npos ? std::vector<std::string_view>{}
                                                  : fields(std::string_view(*stat).substr(close + 1));
        const long ticks = sysconf(_SC_CLK_TCK);
        char* end = nullptr;
        const double since_boot = std::strtod(up->c_str(), &end);
        if (f.size() > 19 && ticks > 0 && end != up->c_str()) {
            if (auto start = parse_number<std::uint64_t>(f[19])) {
                const double started = static_cast<double>(*start) / static_cast<double>(ticks);
                if (since_boot >= started) facts.uptime_seconds = static_cast<std::uint64_t>(since_boot - started);
            }
        }
    }
    if (auto status = files::read(base + "/status")) {
        for (auto line : text::lines(*status)) {
            if (!text::starts_with(line, "VmRSS:")) continue;
            const auto f = fields(line.substr(6));
            if (!f.empty())
                if (auto kb = parse_number<std::uint64_t>(f[0]))
                    facts.memory_mb = std::round(static_cast<double>(*kb) / 1024.0 * 10.0) / 10.0;
            break;
        }
    }
    return facts;
}

}  // namespace ravlin::service
