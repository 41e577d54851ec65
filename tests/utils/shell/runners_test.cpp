#include "utils/shell/runners.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/settings.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/discovery.h"
#include "utils/shell/platform.h"
#include "utils/shell/process.h"

namespace ravlin::shell {
namespace {

using nlohmann::json;
using test::Reply;
using test::Standin;
using test::TempHome;

class RunRavlin : public ::testing::Test {
protected:
    TempHome home;
    Standin ravlin{test::nvm_default_bin(home.path()), "ravlin"};
};

TEST_F(RunRavlin, VersionUntrimmedAndVersionTextTrimmed) {
    ravlin.on({"--version"}, Reply{.out = "1.2.3\n"});
    EXPECT_EQ(run_ravlin({"--version"}).value(), "1.2.3\n");
    EXPECT_EQ(get_ravlin_version_text(), "1.2.3");
}

TEST_F(RunRavlin, ATimeLimitEndsAHungToolAndWhatItStarted) {
    ravlin.on({"agent"}, Reply{.out = "thinking\n", .sleep_ms = 60000});
    const auto started = std::chrono::steady_clock::now();
    auto r = run_ravlin({"agent"}, std::chrono::milliseconds(300));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(r.ok());
    // The message speaks in whole seconds, and 300 ms appears as 1. The "thinking" already printed
    // is not part of the error.
    EXPECT_EQ(r.error(), "命令超过 1 秒仍未结束，已终止");

    // A script whose own child holds the output open: both go.
    const std::string marker = home.path() + "/grandchild.pid";
    // $! is the process ID of the background sleep. It is written before the wait, so the test can
    // look for that grandchild after bash has been ended.
    auto b = run_bash("sleep 60 & echo $! > '" + marker + "'; wait", std::chrono::milliseconds(300));
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), timeout_message(std::chrono::milliseconds(300)));
    const std::string pid = test::read_file(marker);
    ASSERT_FALSE(pid.empty());
    bool gone = false;
    // An ended process keeps its /proc entry until it is reaped, which can be shortly after
    // run_bash returns. The loop allows up to 100 waits of 20 ms, about 2 seconds.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = !std::filesystem::exists("/proc/" + pid.substr(0, pid.find('\n')));
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(gone) << "the script's child outlived the limit";
}

TEST_F(RunRavlin, FailureMessages) {
    // When both streams have text they are joined by a newline and only the outer ends are
    // trimmed: " out " and " err\n" become "out \n err", with the inner blanks kept. With no
    // output at all the error is empty.
    struct Case {
        Reply reply;
        std::string message;
    } cases[] = {
        {{.err = "boom\n", .exit = 1}, "boom"},
        {{.out = "only out\n", .exit = 1}, "only out"},
        {{.out = " out ", .err = " err\n", .exit = 2}, "out \n err"},
        {{.exit = 1}, ""},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The index as second argument gives each case a command line, and so a reply, of its own.
        const std::vector<std::string> args{"case", std::to_string(i)};
        ravlin.on(args, cases[i].reply);
        auto r = run_ravlin(args);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), cases[i].message) << i;
    }
    // The output looks like a version, but the exit code 1 makes it count as none.
    ravlin.on({"--version"}, Reply{.out = "1.0.0", .exit = 1});
    EXPECT_EQ(get_ravlin_version_text(), std::nullopt);
}

TEST_F(RunRavlin, KilledBySignalFailsWithItsOutput) {
    // Signal 9 leaves no exit code, yet the text printed before it still becomes the error.
    ravlin.on({"doctor"}, json{{"stdout", "partial"}, {"signal", 9}});
    auto r = run_ravlin({"doctor"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "partial");
}

TEST_F(RunRavlin, ChildGetsTokenExtendedPathEmptyStdinAndNoStrayDescriptors) {
    ravlin.on({"plugins", "list"}, json{{"read_stdin", true}, {"stdout", "x"}});
    ASSERT_TRUE(run_ravlin({"plugins", "list"}).ok());
    const auto calls = ravlin.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"plugins", "list"}));
    ASSERT_TRUE(calls[0].token.has_value());
    EXPECT_EQ(*calls[0].token, settings::local_gateway_token());
    // The comparison above would also hold if both tokens were empty.
    EXPECT_FALSE(calls[0].token->empty());
    EXPECT_EQ(calls[0].env.at("PATH"), get_extended_path());
    // An empty string, as opposed to no value, means the child did read its input and met the end
    // at once.
    EXPECT_EQ(calls[0].stdin_text, std::optional<std::string>(""));
    // Only the three standard streams may be open in the child; files or pipes the parent holds
    // must not leak into it.
    EXPECT_EQ(calls[0].fds, (std::vector<int>{0, 1, 2}));
}

TEST_F(RunRavlin, ArgumentsArePassedUntouched) {
    // Shell metacharacters and spaces arrive as one argument each.
    const std::vector<std::string> args{"message", "send", "--message", "a b; rm -rf ~ $(id) `x` \"q\" 'p'", ""};
    ravlin.on({"message", "**"}, Reply{});
    ASSERT_TRUE(run_ravlin(args).ok());
    // The last argument is an empty string, so equality also requires that it is not dropped on
    // the way.
    EXPECT_EQ(ravlin.calls().at(0).args, args);
}

TEST_F(RunRavlin, BigOutputOnBothStreamsDoesNotDeadlock) {
    const std::string kb(1024, 'x');
    // That makes 3000 × 1024 = 3,072,000 bytes on each stream, far beyond what a pipe holds. A
    // runner that read one stream to its end before the other would wait forever on a child
    // blocked in writing.
    ravlin.on({"doctor"}, json{{"stdout", kb}, {"stderr", kb}, {"repeat", 3000}, {"exit", 0}});
    auto r = run_ravlin({"doctor"});
    ASSERT_TRUE(r.ok());
    // The size equals one stream's output, so on success stderr is left out of the result.
    EXPECT_EQ(r->size(), 3000u * 1024u);
}

TEST_F(RunRavlin, InvalidUtf8IsReplaced) {
    // The literal is split because a hex escape takes every hex digit that follows, and 'b' is
    // one.
    ravlin.on({"--version"}, Reply{.out = "a\xff"
                                          "b"});
    // The single invalid byte becomes U+FFFD, which is the three bytes EF BF BD in UTF-8.
    EXPECT_EQ(run_ravlin({"--version"}).value(),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(RunRavlin, CannotStart) {
    // Without execute permission the file still exists, so the lookup finds it and the failure
    // comes from starting it, not from a missing command.
    std::filesystem::permissions(ravlin.path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto r = run_ravlin({"--version"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "执行 ravlin 失败: Permission denied (os error 13)");
}

TEST(RunRavlinMissing, NotFoundMessage) {
    TempHome home;
    for (const auto& c : ravlin_candidates())
        if (test::exists(c)) GTEST_SKIP() << "a real ravlin is installed at " << c;
    auto r = run_ravlin({"--version"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "找不到 ravlin 命令，请确保已通过 npm install -g ravlin 安装");
    EXPECT_EQ(get_ravlin_version_text(), std::nullopt);
}

TEST(ToolCommandLine, CmdShimsGoThroughCmd) {
    // Only a path ending in ".cmd" is wrapped: "a.cmd" becomes cmd /c a.cmd followed by the
    // arguments, while plain "cmd" is run as it is.
    struct Case {
        std::string path;
        CommandLine expected;
    } cases[] = {
        {"C:\\npm\\ravlin.cmd", {"cmd", {"/c", "C:\\npm\\ravlin.cmd", "gateway", "--port", "18789"}}},
        {"/x/ravlin", {"/x/ravlin", {"gateway", "--port", "18789"}}},
        {"cmd", {"cmd", {"gateway", "--port", "18789"}}},
        {"a.cmd", {"cmd", {"/c", "a.cmd", "gateway", "--port", "18789"}}},
        {"ravlin", {"ravlin", {"gateway", "--port", "18789"}}},
    };
    for (const auto& c : cases) {
        const auto got = tool_command_line(c.path, {"gateway", "--port", "18789"});
        EXPECT_EQ(got.program, c.expected.program) << c.path;
        EXPECT_EQ(got.args, c.expected.args) << c.path;
    }
}

TEST(ToolCommandLine, CmdShimFoundThroughShellProfileRunsCmd) {
    TempHome home;
    for (const auto& c : ravlin_candidates())
        if (test::exists(c)) GTEST_SKIP();
    Standin shim(home.path() + "/npm", "ravlin.cmd");
    Standin cmd(home.path() + "/.volta/bin", "cmd");  // on the extended path
    cmd.on({"/c", shim.path(), "--version"}, Reply{.out = "9.9.9\n"});
    // The shim's folder is no candidate, so it can only be found through this start-up file.
    test::write_file(home.path() + "/.bashrc", "which() { echo \"" + shim.path() + "\"; }\n");
    EXPECT_EQ(get_ravlin_version_text(), "9.9.9");
    EXPECT_TRUE(shim.calls().empty());
}

TEST(RunBash, Messages) {
    TempHome home;
    // Trimmed stderr is the error text, and without it the exit code message is used. Unlike
    // run_ravlin, stdout is not reported on failure: "echo out; exit 3" gives the same message as
    // "exit 3". A script ended by a signal has no code, hence None.
    struct Case {
        std::string script;
        bool ok;
        std::string text;
    } cases[] = {
        {"echo '  hi  '", true, "hi"},
        {"exit 3", false, "Command failed with exit code: Some(3)"},
        {"echo out; exit 3", false, "Command failed with exit code: Some(3)"},
        {"echo ' bad ' >&2; exit 1", false, "bad"},
        {"kill -9 $$", false, "Command failed with exit code: None"},
        {"read -r line; echo \"[$line]\"", true, "[]"},  // stdin is empty
    };
    for (const auto& c : cases) {
        auto r = run_bash(c.script);
        EXPECT_EQ(r.ok(), c.ok) << c.script;
        EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.script;
    }
    // The child's own bash expands $PATH, so this shows the value it was really given.
    EXPECT_EQ(run_bash("printf %s \"$PATH\"").value(), get_extended_path());
}

TEST(RunWithPath, Messages) {
    TempHome home;
    Standin tool(home.path() + "/.asdf/shims", "tool");
    tool.on({"fail-quiet"}, Reply{.out = "ignored", .exit = 1});
    tool.on({"fail-loud"}, Reply{.out = "ignored", .err = " why \n", .exit = 1});
    tool.on({"ok"}, Reply{.out = "\n v1 \n"});
    EXPECT_EQ(run_with_path("tool", "ok").value(), "v1");
    // Neither stdout nor the exit code is reported here, so a tool that fails without stderr gives
    // an empty error.
    EXPECT_EQ(run_with_path("tool", "fail-quiet").error(), "");
    EXPECT_EQ(run_with_path("tool", "fail-loud").error(), "why");
    EXPECT_EQ(run_with_path(tool.path(), "ok").value(), "v1");
    EXPECT_EQ(run_with_path(home.path() + "/nothing", "x").error(), "No such file or directory (os error 2)");
    // A bare name found nowhere on the search path fails with the same text as a missing absolute
    // path.
    EXPECT_EQ(run_with_path("no-such-program-anywhere", "x").error(), "No such file or directory (os error 2)");
}

class WindowsScripts : public ::testing::Test {
protected:
    TempHome home;
    std::string dir_ = home.path() + "/win";
    Standin cmd{dir_, "cmd"};
    Standin powershell{dir_, "powershell"};
    test::ScopedPath path_{test::path_with_front(dir_)};
};

TEST_F(WindowsScripts, ArgumentsAndFallbackMessages) {
    cmd.on({"/c", "ok"}, Reply{.out = " done \r\n"});
    // These three cases fix the order of preference for the error: stderr, then stdout, then the
    // exit code message.
    cmd.on({"/c", "err"}, Reply{.out = "o", .err = " e ", .exit = 1});
    cmd.on({"/c", "out"}, Reply{.out = " o ", .exit = 1});
    cmd.on({"/c", "none"}, Reply{.exit = 5});
    EXPECT_EQ(run_cmd_script("ok").value(), "done");
    EXPECT_EQ(run_cmd_script("err").error(), "e");
    EXPECT_EQ(run_cmd_script("out").error(), "o");
    EXPECT_EQ(run_cmd_script("none").error(), "Command failed with exit code: Some(5)");

    powershell.on({"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", "Get-Thing"},
                  Reply{.out = "thing\n"});
    EXPECT_EQ(run_powershell_script("Get-Thing").value(), "thing");
    // The manager's own environment: no extended PATH, no token set for them.
    EXPECT_EQ(cmd.calls().at(0).env.at("PATH"), std::string(std::getenv("PATH")));
}

TEST(ShellOsName, BuildPlatformUnlessOverridden) {
    EXPECT_EQ(get_os_name(), "linux");
    set_os_name_for_tests("windows");
    EXPECT_EQ(get_os_name(), "windows");
    // The override outlives the test, so it must be cleared or later tests in the same program
    // would see "windows".
    set_os_name_for_tests(std::nullopt);
    EXPECT_EQ(get_os_name(), "linux");
}

TEST(ProcessRunner, TimeoutKillsAndReaps) {
    RunOptions o;
    o.timeout = std::chrono::milliseconds(200);
    const auto start = std::chrono::steady_clock::now();
    auto r = run_process("sleep", {"30"}, o);
    // At this level running out of time is not an error: the result is ok, with timed_out set and
    // no exit code. run_ravlin and run_bash report it as a failure.
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->exit_code, std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ProcessRunner, EnvironmentLaterSettingWins) {
    Environment env;
    env.set("A", "1").set("B", "2").set("A", "3");
    // Setting A again replaces its value in place, so A stays ahead of B and appears only once.
    EXPECT_EQ(env.entries(), (std::vector<std::string>{"A=3", "B=2"}));
    EXPECT_EQ(env.get("A"), "3");
    // The whole name must match; the entry "A=3" does not answer for "AB".
    EXPECT_EQ(env.get("AB"), std::nullopt);
    EXPECT_EQ(exit_code_text(3), "Some(3)");
    EXPECT_EQ(exit_code_text(std::nullopt), "None");
}

}  // namespace
}  // namespace ravlin::shell
