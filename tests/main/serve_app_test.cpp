// `ravlin-manager serve` as a whole process, next to `ravlin-manager call`.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/task_limit.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

// The real program: `serve` answers with the same JSON as `call`.
class ServeProcess {
public:
    // `shell_first`: a shell line run in the child before it becomes the program.
    explicit ServeProcess(const std::string& home, std::vector<std::string> extra = {},
                          const std::string& shell_first = "") {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child keeps the pipe's write end only as its standard output. Both original
            // descriptors are closed, so they don't reach the program.
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const std::string err = home + "/serve.log";
            // Standard error goes to a file in the test's home, which a test can search once the
            // program has ended.
            freopen(err.c_str(), "w", stderr);
            const std::string bin = test::manager_bin();
            std::vector<std::string> args = {bin, "serve", "--port", "0"};
            args.insert(args.end(), extra.begin(), extra.end());
            // The shell takes the word "sh" as $0, so "$@" begins at the program's path and
            // carries its arguments unchanged. exec keeps the process id, so pid_ still names the
            // program and signals reach it. If the shell line fails, && keeps the program from
            // starting.
            if (!shell_first.empty())
                args.insert(args.begin(), {"/bin/sh", "-c", shell_first + " && exec \"$@\"", "sh"});
            // These pointers lead into the strings of args, so args must not change from here
            // until execv.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv fails. _exit leaves out the exit handlers and buffered output
            // the child copied from the test process.
            _exit(127);
        }
        // The parent must drop its own write end, or a child that dies before printing a line
        // would never bring end of file and the read below would hang.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        address_ = line;
    }
    // Runs when a test returns early on a failed ASSERT. A ServeProcess declared after its
    // TempHome is destroyed first, so the child is reaped before the home's destructor runs.
    ~ServeProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& address() const { return address_; }
    int port() const { return std::stoi(address_.substr(address_.find(':', 7) + 1)); }
    std::string token() const { return address_.substr(address_.find("#token=") + 7); }
    // Returns the raw waitpid status, to be read with WIFEXITED and its kin, not the exit code
    // itself.
    int stop() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        // Keeps the destructor from signalling a process id that is already reaped and may belong
        // to another process.
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST(ServeProgram, AnswersLikeCallAndRefusesWithoutTheSession) {
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"gateway":{"port":18789},"name":"🦞 \"x\""})");
    ServeProcess serve(home.path());
    const std::string& address = serve.address();
    ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
    const auto colon = address.find(':', 7);
    const int port = std::stoi(address.substr(colon + 1));
    // The secret is in the fragment, which a browser never sends to a server.
    ASSERT_NE(address.find("/#token="), std::string::npos) << address;
    const std::string token = address.substr(address.find("#token=") + 7);
    EXPECT_EQ(token.size(), 64u);

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60);
    auto page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_FALSE(page->has_header("Set-Cookie"));
    const httplib::Headers session = {{"X-Ravlin-Session", token}};

    struct Case {
        const char* cmd;
        const char* args;
    };
    const std::vector<Case> cases = {
        {"get_config", "{}"},
        {"get_env_value", R"({"key":"NOPE"})"},
        {"save_env_value", R"({"key":"ONLY"})"},  // bridge error
        {"getConfig", "{}"},                      // not registered
    };
    for (const auto& c : cases) {
        // Standard error is dropped so that only JSON is left to parse. The single quotes hold
        // because no case's arguments contain one.
        auto cli = test::run_shell("'" + test::manager_bin() + "' call " + c.cmd + " '" + c.args + "' 2>/dev/null");
        const Json expected = Json::parse(cli.out);
        auto answer =
            client.Post("/api/invoke", session, std::string(R"({"cmd":")") + c.cmd + R"(","args":)" + c.args + "}",
                        "application/json");
        ASSERT_TRUE(answer) << c.cmd;
        const Json got = Json::parse(answer->body);
        // The exit status of `call` picks the field: on 0 its output must equal "value", otherwise
        // "ok" is false and the output must equal "error".
        EXPECT_EQ(got["ok"], cli.status == 0) << c.cmd;
        EXPECT_EQ(got[cli.status == 0 ? "value" : "error"], expected) << c.cmd << "\n"
                                                                      << answer->body << "\n"
                                                                      << cli.out;
    }
    // Every registered command is refused without the session.
    for (auto name : app_registry().names()) {
        // Empty arguments do for every command, as the refusal must come whatever the command
        // needs.
        auto refused =
            client.Post("/api/invoke", R"({"cmd":")" + std::string(name) + R"(","args":{}})", "application/json");
        ASSERT_TRUE(refused) << name;
        EXPECT_EQ(refused->status, 401) << name;
    }
    // The session is right here and only the Host is foreign, so 403 shows a check separate from
    // the 401 above.
    auto rebound =
        client.Post("/api/invoke", {{"Host", "evil.example:" + std::to_string(port)}, {"X-Ravlin-Session", token}},
                    R"({"cmd":"get_config","args":{}})", "application/json");
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    // Stopped before the log is read, so the log covers the whole run, shutdown included. SIGTERM
    // must end in a normal exit with 0.
    const int status = serve.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = test::read_file(home.path() + "/serve.log");
    EXPECT_EQ(log.find(token), std::string::npos) << "the secret must not be logged";
}

TEST(ServeProgram, OpenHandsTheAddressToXdgOpenAsOneArgument) {
    test::TempHome home;
    const std::string tools = home.path() + "/tools";
    test::Standin opener(tools, "xdg-open");
    opener.fallback({});
    auto path = std::make_unique<test::ScopedPath>(test::path_with_front(tools));
    ServeProcess serve(home.path(), {"--open"});
    path.reset();
    ASSERT_EQ(serve.address().rfind("http://127.0.0.1:", 0), 0u) << serve.address();
    std::vector<test::Call> calls;
    // The opener may run after the address is printed, so its record is polled for up to 200 × 50
    // ms, about ten seconds.
    for (int i = 0; i < 200 && calls.empty(); ++i) {
        calls = opener.calls();
        if (calls.empty()) usleep(50 * 1000);
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, std::vector<std::string>{serve.address()});
    // The listening socket is not passed on to the browser.
    for (int fd : calls[0].fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " leaked into xdg-open";
}

TEST(ServeProgram, BadArgumentsAndATakenPortFail) {
    test::TempHome home;
    const std::string bin = "'" + test::manager_bin() + "'";
    const std::vector<std::pair<std::string, int>> cases = {
        {"serve --port", 2},    {"serve --port abc", 2}, {"serve --port 70000", 2},
        {"serve --port -1", 2}, {"serve --bogus", 2},    {"serve --port 80x", 2},
    };
    for (const auto& [args, status] : cases) {
        // Should the program accept the arguments and start serving, timeout ends it with 124,
        // which fails the check. 70000 is above the highest port, 65535, and "80x" must not pass
        // as 80.
        auto r = test::run_shell("timeout 20 " + bin + " " + args + " 2>/dev/null");
        EXPECT_EQ(r.status, status) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // A port the user chose that is taken is an error, not another port.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port lets the kernel pick a free one, which getsockname reads back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    auto r = test::run_shell("timeout 20 " + bin + " serve --port " + std::to_string(ntohs(addr.sin_port)) + " 2>&1");
    // Held open until the program has finished, so the port stays taken throughout its attempt.
    close(taken);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("无法监听"), std::string::npos) << r.out;
}

TEST(ServeProgram, IdleConnectionsUnderATaskLimitNeitherStopItNorLockOutCalls) {
    // As under systemd's TasksMax or a container's pids.max: a real limit of
    // six tasks for the whole program, and far more idle connections than that.
    std::string why;
    const auto limit = test::TaskLimit::make(why);
    if (!limit) GTEST_SKIP() << "NOT RUN: no task limit can be set here (" << why << ")";
    ASSERT_TRUE(limit->set_max(6));
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"gateway":{"port":18789}})");
    // The join command runs in the child's shell before exec, so the program is under the limit
    // from its first thread.
    ServeProcess serve(home.path(), {}, limit->join_command());
    ASSERT_EQ(serve.address().rfind("http://127.0.0.1:", 0), 0u) << serve.address();
    EXPECT_GE(limit->current(), 2) << "the program runs under the limit";

    std::vector<int> idle;
    // These connections never send a byte. A thread for each would need 63 tasks where six are
    // allowed.
    for (int i = 0; i < 63; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(serve.port()));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        idle.push_back(fd);
    }
    httplib::Client client("127.0.0.1", serve.port());
    client.set_read_timeout(60);
    // All 63 idle connections are still open during these calls. The client does not keep
    // connections alive by default, so each call must get a new one accepted.
    for (int i = 0; i < 10; ++i) {
        auto r = client.Post("/api/invoke", {{"X-Ravlin-Session", serve.token()}}, R"({"cmd":"get_config","args":{}})",
                             "application/json");
        ASSERT_TRUE(r) << "call " << i;
        EXPECT_EQ(r->status, 200) << "call " << i;
    }
    for (int fd : idle) close(fd);
    const int status = serve.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended by signal " << WTERMSIG(status);
}

}  // namespace
}  // namespace ravlin
