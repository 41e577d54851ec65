// Other machines through a real OpenSSH server (tests/support/real_sshd.sh):
// a throw-away user whose home is a temporary folder is "the other machine",
// with its own ravlin.json, and the built ravlin-manager on its PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "main/app_commands.h"
#include "main/host_bridge.h"
#include "main/host_link.h"
#include "main/hosts.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes one shell word of `s`. Nothing inside is escaped, so `s` must not contain a single quote.
std::string sh_quoted(const std::string& s) { return "'" + s + "'"; }

// Gives each test its own server, server folder and pair of homes. `box` is the saved name of the
// other machine, and the two homes differ in the `where` value of their configuration, which is
// how a test tells who answered.
class RealSshd : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ravlin-sshd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        const std::string script = RAVLIN_REAL_SSHD;
        const auto started = test::run_shell(sh_quoted(script) + " start " + sh_quoted(dir_) + " " +
                                             sh_quoted(test::manager_bin()) + " " + sh_quoted(home_.path()) + " 2>&1");
        // Exit status 77 from the script means the server cannot run on this machine. That skips
        // the test with a loud note, while other non-zero statuses fail it below.
        if (started.status == 77) {
            std::fprintf(stderr,
                         "\n**********\n*** THE SSH TESTS CANNOT RUN HERE: %s*** (they need root and Debian's "
                         "openssh-server, which scripts/setup.sh unpacks)\n**********\n",
                         started.out.c_str());
            GTEST_SKIP() << "NO REAL SSHD: " << started.out;
        }
        ASSERT_EQ(started.status, 0) << started.out;
        std::istringstream env(test::read_file(dir_ + "/sshd.env"));
        // Splits at the first `=`, so `A=b=c` gives `A` the value `b=c`; lines without one are
        // passed over.
        for (std::string line; std::getline(env, line);)
            if (auto eq = line.find('='); eq != std::string::npos) env_[line.substr(0, eq)] = line.substr(eq + 1);
        // Must follow the loop above: the path and the owner of this file come from `env_`.
        remote_file(".ravlin/ravlin.json", R"({"where":"remote"})");
        test::write_file(home_.ravlin_dir() + "/ravlin.json", R"({"where":"local"})");
        ASSERT_TRUE(hosts::save_host("box", "box").ok());
    }

    void TearDown() override {
        // The links are shared by the whole process, so one left open would reach into the next
        // test, whose server is another one. The options are reset for the same reason, since a
        // test may have shortened the idle time.
        hosts::HostLinks::shared().close_all();
        hosts::HostLinks::shared().set_options({});
        // `dir_` is empty when the temporary folder could not be made, and then there is no server
        // to stop. The removal below takes an error code, so a failed clean-up does not throw.
        if (!dir_.empty()) test::run_shell(sh_quoted(RAVLIN_REAL_SSHD) + " stop " + sh_quoted(dir_) + " 2>&1");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    std::string remote_home() { return env_["REMOTE_HOME"]; }
    // Files made by the test belong to the user running it. The throw-away user has to own what
    // lies in its home before commands there can write to it.
    void give_to_remote_user(const std::string& path) {
        test::run_shell("chown -R " + env_["SSHD_USER"] + " " + sh_quoted(path));
    }
    void remote_file(const std::string& rel, const std::string& content) {
        const std::string path = remote_home() + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        test::write_file(path, content);
        // The whole home changes owner, not just the file, because the line above may have created
        // parent folders as well.
        give_to_remote_user(remote_home());
    }
    std::string remote_manager() { return env_["REMOTE_BIN"] + "/ravlin-manager"; }

    // Connections sshd accepted so far.
    int logins() {
        // Counts log entries since the server started, so the number only grows within a test. Two
        // calls over one connection leave it at 1, and a reconnect makes it 2.
        const std::string log = test::read_file(dir_ + "/sshd.log");
        int n = 0;
        for (auto at = log.find("Accepted publickey"); at != std::string::npos;
             at = log.find("Accepted publickey", at + 1))
            ++n;
        return n;
    }

    // Ends every session (not the listener), as a network drop would.
    void drop_sessions() {
        // `pid=` suppresses the header, so the output is numbers only and the read loop ends at
        // its end. The listener is left out by its pid, which keeps the server ready for the next
        // connection.
        const auto ps = test::run_shell("ps -o pid= -u " + env_["SSHD_USER"]);
        std::istringstream pids(ps.out);
        for (long pid; pids >> pid;)
            if (std::to_string(pid) != env_["SSHD_PID"]) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    // The remote `ravlin --version` takes `ms`.
    void slow_remote_tool(int ms) {
        const auto bin = test::nvm_default_bin(remote_home());
        test::Standin ravlin(bin, "ravlin");
        ravlin.on({"--version"}, {.out = "9.9.9\n", .sleep_ms = ms});
        give_to_remote_user(remote_home());
    }

    // Runs in the test process and uses the shared links, so consecutive calls in a test can reuse
    // one connection, and TearDown can close it.
    Result<Json> on_box(std::string_view command, const Json& args = Json::object()) {
        return hosts::invoke_on(app_registry(), "box", command, args);
    }

    test::TempHome home_;  // this machine's HOME, with .ssh/config for `box`
    std::string dir_;
    // What the start script reported: user, pid, port, key and paths. Reading a name it did not
    // report gives an empty string, not an error.
    std::map<std::string, std::string> env_;
};

TEST_F(RealSshd, CallsOnAHostAnswerFromThatHostsHomeAndNothingCrossesOver) {
    auto remote = on_box("get_config");
    ASSERT_TRUE(remote.ok()) << remote.error();
    EXPECT_EQ(remote.value()["where"], "remote");
    auto local = hosts::invoke_on(app_registry(), "local", "get_config", Json::object());
    ASSERT_TRUE(local.ok()) << local.error();
    EXPECT_EQ(local.value()["where"], "local");

    // A write lands on the host alone.
    ASSERT_TRUE(on_box("save_env_value", {{"key", "ONLY_THERE"}, {"value", "x"}}).ok());
    EXPECT_NE(test::read_file(remote_home() + "/.ravlin/env").find("ONLY_THERE"), std::string::npos);
    EXPECT_FALSE(test::exists(home_.ravlin_dir() + "/env"));

    // The whole program: --host in front of call.
    const auto cli = test::run_shell("HOME=" + sh_quoted(home_.path()) + " " + sh_quoted(test::manager_bin()) +
                                     " --host box call get_config 2>/dev/null");
    EXPECT_EQ(cli.status, 0);
    EXPECT_NE(cli.out.find("\"where\": \"remote\""), std::string::npos) << cli.out;
}

// The gateway's history and log on the command line come from the host.
TEST_F(RealSshd, HistoryAndLogsWithAHostShowThatHostsGateway) {
    const std::string logs = remote_home() + "/.ravlin/logs";
    std::filesystem::create_directories(logs);
    test::write_file(logs + "/gateway.log", "only on box: one\nonly on box: two\n");
    give_to_remote_user(remote_home());
    const std::string program = "HOME=" + sh_quoted(home_.path()) + " " + sh_quoted(test::manager_bin());

    // The log has two lines, so `-n 1` must give the second one alone.
    const auto log = test::run_shell(program + " --host box logs -n 1 2>/dev/null");
    EXPECT_EQ(log.status, 0);
    EXPECT_EQ(log.out, "only on box: two\n");
    const auto history = test::run_shell(program + " --host box history --json 2>/dev/null");
    EXPECT_EQ(history.status, 0);
    // An absent `events` key would give null, which is not equal to an empty array, so the key
    // itself has to be there.
    EXPECT_EQ(Json::parse(history.out, nullptr, false).value("events", Json()), Json::array()) << history.out;
}

TEST_F(RealSshd, ConcurrentCallsShareOneConnection) {
    std::vector<std::future<Result<Json>>> calls;
    // `std::launch::async` forces a thread per call, so the eight may all arrive before a
    // connection exists. The single login expected below shows that they wait for one connection
    // and do not each open their own.
    for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return on_box("get_config"); }));
    for (auto& c : calls) {
        auto r = c.get();
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r.value()["where"], "remote");
    }
    EXPECT_EQ(logins(), 1);
}

TEST_F(RealSshd, ASlowCallDoesNotHoldUpAFastOne) {
    slow_remote_tool(6000);
    auto slow = std::async(std::launch::async, [&] { return on_box("get_ravlin_version"); });
    ASSERT_TRUE(on_box("get_config").ok());  // the connection is open; the slow call is on its way
    auto fast = on_box("get_hosts");
    ASSERT_TRUE(fast.ok()) << fast.error();
    EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout) << "the fast call waited for the slow one";
    auto done = slow.get();
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(logins(), 1);
}

TEST_F(RealSshd, ADroppedConnectionFailsTheRunningCallAndIsOpenedAgainNextTime) {
    slow_remote_tool(8000);
    // Opens the connection beforehand, so the slow call does not spend the pause below on
    // connecting. Half a second lets it get under way, far short of the eight seconds it needs to
    // finish.
    ASSERT_TRUE(on_box("get_config").ok());
    auto slow = std::async(std::launch::async, [&] { return on_box("get_ravlin_version"); });
    std::this_thread::sleep_for(500ms);
    drop_sessions();
    auto dropped = slow.get();
    ASSERT_FALSE(dropped.ok());
    EXPECT_NE(dropped.error().find("与主机 box 的连接已断开"), std::string::npos) << dropped.error();

    auto again = on_box("get_config");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value()["where"], "remote");
    // One login before the drop and one for the call after it. A silent retry of the broken call
    // would have shown up as a success above.
    EXPECT_EQ(logins(), 2);
}

TEST_F(RealSshd, AnIdleConnectionClosesAndTheNextCallOpensOne) {
    hosts::LinkOptions quick;
    quick.idle_timeout = 1s;
    // Set before the first call, so the link works with the short idle time from the start.
    hosts::HostLinks::shared().set_options(quick);
    ASSERT_TRUE(on_box("get_config").ok());
    auto link = hosts::HostLinks::shared().get("box", "box");
    // Polls for at most 100 times 100 ms, ten seconds, and stops as soon as the link closes, so a
    // slow machine does not fail the test.
    for (int i = 0; i < 100 && link->is_open(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(link->is_open());
    ASSERT_TRUE(on_box("get_config").ok());
    EXPECT_EQ(logins(), 2);
}

TEST_F(RealSshd, TestHostReportsVersionAndRoundTrip) {
    const auto t = hosts::test_host("box");
    EXPECT_TRUE(t.ok) << t.error.value_or("");
    EXPECT_TRUE(t.reachable);
    EXPECT_TRUE(t.authenticated);
    EXPECT_EQ(t.version, std::string(manager_version()));
    ASSERT_TRUE(t.rtt_ms.has_value());
    EXPECT_GT(*t.rtt_ms, 0.0);
}

// The SHA256 fingerprint as `ssh-keygen -l` prints it.
std::string fingerprint_of(const std::string& pub) {
    // From a line such as `256 SHA256:abc root@host (ED25519)` this cuts `SHA256:abc`, up to the
    // next space. The file must be a readable key, or the cut throws.
    const auto r = test::run_shell("ssh-keygen -l -f " + sh_quoted(pub));
    const auto at = r.out.find("SHA256:");
    return r.out.substr(at, r.out.find(' ', at) - at);
}

TEST_F(RealSshd, HostKeysAreNeverAcceptedSilently) {
    const std::string known = home_.path() + "/.ssh/known_hosts";
    const std::string real = fingerprint_of(env_["HOST_KEY"]);

    // With an empty file the server's key is unknown. The file must still be empty after both the
    // host test and an ordinary call have been refused.
    test::write_file(known, "");
    auto unknown = hosts::test_host("box");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error_code, "host_key_unknown");
    EXPECT_EQ(unknown.fingerprint, "ED25519 " + real);
    EXPECT_NE(unknown.error->find(real), std::string::npos) << *unknown.error;
    EXPECT_NE(unknown.error->find("ssh box"), std::string::npos) << *unknown.error;
    EXPECT_FALSE(on_box("get_config").ok());
    EXPECT_EQ(test::read_file(known), "") << "a key was written without the user";

    // Another key recorded for the same address.
    test::run_shell("ssh-keygen -q -t ed25519 -N '' -f " + sh_quoted(dir_ + "/other"));
    const std::string other = test::read_file(dir_ + "/other.pub");
    // OpenSSH records a host on a non-standard port as `[address]:port`. Cutting at the last space
    // drops the comment of the public key and leaves its type and key, the form the file expects.
    test::write_file(known, "[127.0.0.1]:" + env_["SSHD_PORT"] + " " + other.substr(0, other.rfind(' ')) + "\n");
    auto changed = hosts::test_host("box");
    EXPECT_EQ(changed.error_code, "host_key_changed");
    // The fingerprint reported is that of the key the server presents, not of the one on record.
    EXPECT_EQ(changed.fingerprint, "ED25519 " + real);
    EXPECT_NE(changed.error->find("ssh-keygen"), std::string::npos) << *changed.error;
    // Covers the whole test: the key is checked before the user logs in, so none of the refused
    // attempts may appear as a login.
    EXPECT_EQ(logins(), 0);
}

TEST_F(RealSshd, EachWayOfFailingHasItsOwnReason) {
    // `arrange` breaks one thing, and the two flags tell how far the attempt should get: a refused
    // key is reachable but not authenticated, while a missing program is both.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* code;
        const char* says;
        bool reachable, authenticated;
    };
    const std::vector<Case> cases = {
        {"no key accepted", [&] { test::write_file(dir_ + "/authorized_keys", ""); }, "auth", "ssh-agent", true, false},
        {"manager missing", [&] { fs::remove(remote_manager()); }, "missing", ".deb", true, true},
        {"manager without the bridge",
         [&] {
             fs::remove(remote_manager());  // a link to the built program: never write through it
             test::write_file(remote_manager(), "#!/bin/sh\necho 'usage: ravlin-manager call <command>' >&2\nexit 2\n");
             // This replaces the mode with 705. The test's user owns the new file, so the remote
             // user can read and run it only through the bits for others.
             fs::permissions(remote_manager(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         },
         "no_bridge", ".deb", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Read before `arrange`, which may empty the file, so that it can be restored below.
        const std::string keys = test::read_file(dir_ + "/authorized_keys");
        c.arrange();
        const auto t = hosts::test_host("box");
        EXPECT_FALSE(t.ok);
        EXPECT_EQ(t.error_code, c.code);
        EXPECT_EQ(t.reachable, c.reachable);
        EXPECT_EQ(t.authenticated, c.authenticated);
        EXPECT_NE(t.error.value_or("").find(c.says), std::string::npos) << t.error.value_or("");
        // Put things back for the next case.
        test::write_file(dir_ + "/authorized_keys", keys);
        // Removing a file that is already gone is no error, which the "manager missing" case
        // needs. The removal has to come first, because a link cannot be created over an existing
        // file.
        fs::remove(remote_manager());
        fs::create_symlink(test::manager_bin(), remote_manager());
    }

    // Port 1 on this machine is expected to have no listener, so the attempt fails before any key
    // or login is involved.
    ASSERT_TRUE(hosts::save_host("nowhere", "127.0.0.1:1").ok());
    const auto t = hosts::test_host("nowhere");
    EXPECT_EQ(t.error_code, "unreachable");
    EXPECT_FALSE(t.reachable);
}

}  // namespace
}  // namespace ravlin
