// check_port_in_use, check_ravlin_installed, get_ravlin_version, get_logs.
#include "commands/process/port_version_logs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/areas.h"
#include "commands/config/paths.h"
#include "utils/shell/discovery.h"
#include "utils/shell/runners.h"

namespace ravlin::process {
namespace {

constexpr auto log_target = log::target::process;

// A TCP connection to 127.0.0.1:port within 500 ms, closed at once.
bool connects(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        ok = poll(&p, 1, 500) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

bool check_port_in_use(std::uint16_t port) {
    log::info(log_target, "[进程检查] 检查端口 {} 是否被占用...", port);
    if (port == 18789) {
        log::debug(log_target, "[进程检查] 使用 ravlin health 检查端口 18789...");
        const bool in_use = shell::run_ravlin({"health", "--timeout", "2000"}).ok();
        log::info(log_target, "[进程检查] 端口 18789 状态: {}", in_use ? "被占用" : "空闲");
        return in_use;
    }
    log::debug(log_target, "[进程检查] 使用 TCP 连接检查端口 {}...", port);
    if (connects(port)) {
        log::info(log_target, "[进程检查] 端口 {} 被占用", port);
        return true;
    }
    log::info(log_target, "[进程检查] 端口 {} 空闲", port);
    return false;
}

bool check_ravlin_installed() {
    log::info(log_target, "[进程检查] 检查 Ravlin 是否已安装...");
    const bool installed = shell::find_ravlin_path().has_value();
    log::info(log_target, "[进程检查] Ravlin 安装状态: {}", installed ? "已安装" : "未安装");
    return installed;
}

std::optional<std::string> get_ravlin_version() {
    log::info(log_target, "[进程检查] 获取 Ravlin 版本...");
    auto out = shell::run_ravlin({"--version"});
    if (!out) {
        log::debug(log_target, "[进程检查] 获取版本失败: {}", out.error());
        return std::nullopt;
    }
    std::string version(text::trim(*out));
    log::info(log_target, "[进程检查] Ravlin 版本: {}", version);
    return version;
}

std::vector<std::string> log_sources() {
    const std::string dir = config::get_config_dir();
    return {dir + "/logs/gateway.log", dir + "/logs/gateway.err.log", dir + "/stderr.log", dir + "/stdout.log"};
}

std::vector<std::string> merge_log_lines(const std::vector<std::string>& tails, std::uint64_t n) {
    std::vector<std::string> all;
    for (const auto& tail : tails)
        for (auto line : text::lines(tail))
            if (auto t = text::trim(line); !t.empty()) all.emplace_back(t);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > n) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(n));
    return all;
}

std::vector<std::string> get_logs(std::optional<std::uint64_t> lines) {
    const std::uint64_t n = lines.value_or(100);
    std::vector<std::string> tails;
    for (const auto& path : log_sources()) {
        // Read from the end in-process: the cost does not grow with the file.
        if (auto tail = files::tail(path, n)) tails.push_back(text::decode_lossy(*tail));
    }
    return merge_log_lines(tails, n);
}

}  // namespace ravlin::process

namespace ravlin {

std::vector<Command> process_commands() {
    using namespace process;
    return {
        {"check_port_in_use", [](const Args& a) { return check_port_in_use(a.required<std::uint16_t>("port")); }},
        {"check_ravlin_installed", [](const Args&) { return check_ravlin_installed(); }},
        {"get_ravlin_version", [](const Args&) { return get_ravlin_version(); }},
        {"get_logs", [](const Args& a) { return get_logs(a.optional<std::uint64_t>("lines")); }},
    };
}

}  // namespace ravlin
