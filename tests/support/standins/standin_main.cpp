// A stand-in for the programs the manager runs (ravlin, node, npm, npx, brew,
// curl, sudo, apt-get ...). One binary, copied under each name; what it does is
// read from a JSON rules file: $RAVLIN_STANDIN_RULES when set, otherwise
// "<own path>.rules" beside the copy. Tests write the rules through
// tests/support/standins/standins.h; the format:
//
//   {"record": "<file>",            every call appends one JSON line: name, args,
//                                    token (RAVLIN_GATEWAY_TOKEN or null), pid, env,
//                                    fds (open descriptors at start)
//    "rules": [ {rule}, ... ],       first rule whose "args" match answers
//    "fallback": {rule}}             when none matches (default: exit 64)
//
//   rule: "args": ["gateway", "--port", "*", "**"]  fnmatch per argument; "**" last = any rest
//         "stdout", "stderr" (or "stdout_hex", "stderr_hex" for raw bytes), "exit", "sleep_ms", "signal" (end by this
//         signal), "repeat": n (stdout and stderr written n times, interleaved), "read_stdin": true (stdin's bytes go
//         into the record as "stdin"), "files": [{"path", "content", "mode"}], "copy": [{"from", "to", "mode"}],
//         "remove": ["path"], "append": [{"path", "content"}] (added to the end, file created when missing),
//         "stdout_from": "path" (that file's bytes written after "stdout", nothing when missing: state that an
//         earlier call changed, such as a plugin list an install extended), "exec_from": i (exec argument i onwards,
//         as sudo does),
//         "health_port": p (exit 0 when 127.0.0.1:p accepts a connection, else 1),
//         "spawn": {"argv": [...], "pid_file": "path"} (argv started detached: own session, stdio on /dev/null, not
//         waited for; its PID appended to pid_file, as a service manager starts a service),
//         "kill_pid_file": {"path": "...", "signal": 15} (each PID listed in that file signalled, then the file
//         removed, as a service manager stops one),
//         "gateway": {"port": 18789, "listen_delay_ms": 0, "never_listen": false,
//                     "ignore_term": false, "log_interval_ms": 200,
//                     "max_lifetime_ms": 600000, "fork": false}
//           listens on 127.0.0.1:port, accepts and closes connections, appends
//           "[gateway] tick <n>" to stdout and "[gateway] err tick <n>" to stderr
//           until ended (or, so a leaked one never lingers, until
//           max_lifetime_ms has passed).
#include <arpa/inet.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;
extern char** environ;

namespace {

std::string self_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string slurp(std::istream& in) {
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

bool matches(const json& pattern, const std::vector<std::string>& args) {
    if (!pattern.is_array()) return true;  // no "args": matches everything
    std::size_t i = 0;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        const std::string p = pattern[k].get<std::string>();
        if (p == "**" && k + 1 == pattern.size()) return true;
        if (i >= args.size() || fnmatch(p.c_str(), args[i].c_str(), 0) != 0) return false;
        ++i;
    }
    return i == args.size();
}

void record(const json& rules, const std::string& name, const std::vector<std::string>& args, const json& extra) {
    if (!rules.contains("record")) return;
    json line = {{"name", name}, {"args", args}, {"pid", getpid()}};
    const char* token = std::getenv("RAVLIN_GATEWAY_TOKEN");
    line["token"] = token ? json(token) : json(nullptr);
    json env = json::object();
    for (char** p = environ; *p; ++p) {
        std::string e = *p;
        auto eq = e.find('=');
        if (eq != std::string::npos) env[e.substr(0, eq)] = e.substr(eq + 1);
    }
    line["env"] = env;
    json fds = json::array();  // descriptors we were started with (leak checks)
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const std::string n = e.path().filename().string();
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) != "/proc/" + std::to_string(getpid()) + "/fd")
            fds.push_back(std::stoi(n));
    }
    line["fds"] = fds;
    line.update(extra);
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    const std::string path = rules["record"].get<std::string>();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, text);  // one write with O_APPEND: lines of concurrent calls never mix
    ::close(fd);
}

// "<key>" as text, or "<key>_hex" for bytes that are not UTF-8.
std::string bytes_of(const json& rule, const std::string& key) {
    if (!rule.contains(key + "_hex")) return rule.value(key, "");
    const std::string hex = rule[key + "_hex"].get<std::string>();
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

int health(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (!ok) std::fputs("gateway not reachable\n", stderr);
    return ok ? 0 : 1;
}

void spawn(const json& sp) {
    std::vector<std::string> argv = sp.value("argv", std::vector<std::string>{});
    if (argv.empty()) return;
    const pid_t first = fork();
    if (first == 0) {
        setsid();
        const pid_t second = fork();
        if (second == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            std::vector<char*> av;
            for (auto& a : argv) av.push_back(a.data());
            av.push_back(nullptr);
            execvp(av[0], av.data());
            _exit(127);
        }
        if (second > 0 && sp.contains("pid_file")) {
            std::ofstream(sp["pid_file"].get<std::string>(), std::ios::app) << second << "\n";
        }
        _exit(0);
    }
    if (first > 0) waitpid(first, nullptr, 0);
}

void kill_pid_file(const json& k) {
    const std::string path = k.value("path", "");
    std::ifstream in(path);
    for (long pid = 0; in >> pid;)
        if (pid > 0) kill(static_cast<pid_t>(pid), k.value("signal", SIGTERM));
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

[[noreturn]] void gateway(const json& g) {
    const int port = g.value("port", 18789);
    const int delay = g.value("listen_delay_ms", 0);
    const bool never = g.value("never_listen", false);
    const int interval = std::max(10, g.value("log_interval_ms", 200));
    const auto lifetime = std::chrono::milliseconds(g.value("max_lifetime_ms", 600000));
    if (g.value("ignore_term", false)) signal(SIGTERM, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("[gateway] starting on port %d\n", port);

    const auto start = std::chrono::steady_clock::now();
    int listener = -1;
    for (long tick = 1;; ++tick) {
        if (listener < 0 && !never && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(delay)) {
            listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            int one = 1;
            setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
                std::fprintf(stderr, "[gateway] cannot listen on %d\n", port);
                std::exit(1);
            }
            std::printf("[gateway] listening on 127.0.0.1:%d\n", port);
            if (g.value("fork", false)) fork();  // two processes share the listener
        }
        if (std::chrono::steady_clock::now() - start > lifetime) std::exit(0);
        std::printf("[gateway] tick %ld\n", tick);
        std::fprintf(stderr, "[gateway] err tick %ld\n", tick);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval);
        while (std::chrono::steady_clock::now() < until) {
            if (listener < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    write_all(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                    ::close(c);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const std::string self = self_path();
    const std::string name = std::filesystem::path(self.empty() ? argv[0] : self).filename().string();
    const char* rules_env = std::getenv("RAVLIN_STANDIN_RULES");
    const std::string rules_path = rules_env && *rules_env ? rules_env : self + ".rules";

    json rules = json::object();
    if (std::ifstream in(rules_path); in) rules = json::parse(slurp(in), nullptr, false);
    if (!rules.is_object()) rules = json::object();

    json rule;
    for (const auto& r : rules.value("rules", json::array()))
        if (matches(r.value("args", json()), args)) {
            rule = r;
            break;
        }
    if (rule.is_null()) {
        rule = rules.value(
            "fallback", json{{"exit", 64}, {"stderr", name + " (stand-in): no rule for " + json(args).dump() + "\n"}});
    }

    json extra = json::object();
    if (rule.value("read_stdin", false)) extra["stdin"] = slurp(std::cin);
    record(rules, name, args, extra);

    if (int ms = rule.value("sleep_ms", 0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    for (const auto& f : rule.value("files", json::array())) {
        const std::filesystem::path p = f["path"].get<std::string>();
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << f.value("content", "");
        chmod(p.c_str(), f.value("mode", 0644));
    }
    for (const auto& c : rule.value("copy", json::array())) {
        const std::filesystem::path to = c["to"].get<std::string>();
        std::filesystem::create_directories(to.parent_path());
        std::filesystem::copy_file(c["from"].get<std::string>(), to, std::filesystem::copy_options::overwrite_existing);
        chmod(to.c_str(), c.value("mode", 0755));
    }
    for (const auto& r : rule.value("remove", json::array())) {
        std::error_code ec;
        std::filesystem::remove_all(r.get<std::string>(), ec);
    }
    for (const auto& a : rule.value("append", json::array())) {
        const std::filesystem::path p = a["path"].get<std::string>();
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::app) << a.value("content", "");
    }
    if (rule.contains("kill_pid_file")) kill_pid_file(rule["kill_pid_file"]);
    if (rule.contains("spawn")) spawn(rule["spawn"]);
    if (rule.contains("gateway")) gateway(rule["gateway"]);
    if (rule.contains("exec_from")) {
        const std::size_t from = rule["exec_from"].get<std::size_t>();
        if (from < args.size()) {
            std::vector<char*> av;
            for (std::size_t i = from; i < args.size(); ++i) av.push_back(args[i].data());
            av.push_back(nullptr);
            execvp(av[0], av.data());
            std::perror("exec");
            return 127;
        }
    }

    std::string out = bytes_of(rule, "stdout");
    const std::string err = bytes_of(rule, "stderr");
    if (rule.contains("stdout_from"))
        if (std::ifstream in(rule["stdout_from"].get<std::string>(), std::ios::binary); in) out += slurp(in);
    const int repeat = std::max(1, rule.value("repeat", 1));
    for (int i = 0; i < repeat; ++i) {
        write_all(1, out);
        write_all(2, err);
    }
    if (int sig = rule.value("signal", 0); sig > 0) {
        signal(sig, SIG_DFL);
        raise(sig);
    }
    if (rule.contains("health_port")) return health(rule["health_port"].get<int>());
    return rule.value("exit", 0);
}
