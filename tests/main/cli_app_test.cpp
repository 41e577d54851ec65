// The command line as a whole process against stand-in tools: each
// subcommand's output through a pipe and on a terminal, its JSON and its exit
// status, and the usage errors.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "base/json.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::Reply;
using test::Standin;

// Runs the manager binary as a user or script would and compares exit status, stdout and stderr
// with tables of expected results. The Cli fixture builds a temporary home with scripted node and
// npm, and prepare() adds a scripted ravlin and its configuration where a test needs them.
// Commands then go through run(), which keeps the two streams apart, or run_on_terminal(), which
// merges them in a pseudo-terminal. The parameterised suites cover subcommands, usage errors and
// terminal screens, and the plain tests cover JSON forms and a gateway's life from start to stop.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// What the machine has: nothing but Node.js, the tool too, or the tool
// with its configuration written.
enum class Machine { node_only, tool, configured };

// A fresh machine for each test: SetUp() scripts node and npm, the test calls prepare() if it
// needs more, and TearDown() ends gateways that were started. A test that skips prepare() runs as
// Machine::node_only.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // The node_only cases expect no ravlin at all, and one installed system-wide would spoil
        // that.
        if (test::exists("/usr/bin/ravlin") || test::exists("/usr/local/bin/ravlin"))
            GTEST_SKIP() << "a real ravlin is installed";
        node.on({"--version"}, Reply{.out = "v22.12.0\n"});
        npm.on({"view", "ravlin", "version"}, Reply{.out = "1.2.3\n"});
        // npm reports success but no ravlin appears, which is what
        // install_fails_when_npm_leaves_no_tool relies on: the manager must look for the tool and
        // not trust npm's status.
        npm.on({"install", "-g", "ravlin@latest", "**"}, Reply{.out = "added 1 package\n"});
    }
    // A gateway outlives the command that started it, so it is killed here by the pid its call
    // recorded. GoogleTest runs this after a failed or skipped test as well; the optional is then
    // empty if prepare() never added the tool.
    void TearDown() override {
        if (ravlin)
            for (const auto& c : ravlin->calls_of({"gateway"})) kill(static_cast<pid_t>(c.pid), SIGKILL);
    }

    // Each level includes the one before: node_only adds nothing, tool adds a scripted ravlin, and
    // configured also writes the two files the doctor looks for. Call it before run(), and at most
    // once with a tool, since emplace() would replace the Standin and TearDown() would ask only
    // the new one for its calls.
    void prepare(Machine setup) {
        if (setup == Machine::node_only) return;
        ravlin.emplace(bin, "ravlin");
        ravlin->on({"--version"}, Reply{.out = "1.2.3\n"});
        ravlin->on({"doctor"}, Reply{.out = "Doctor: all checks passed\n"});
        ravlin->gateway();
        ravlin->fallback(Reply{});
        if (setup == Machine::configured) {
            // Being there is enough for the doctor's checks, so an empty object and an empty env
            // file do.
            test::write_file(home.ravlin_dir() + "/ravlin.json", "{}");
            test::write_file(home.ravlin_dir() + "/env", "");
        }
    }

    // Through pipes: stdout and stderr apart.
    Outcome run(const std::string& args, const std::string& env = "") {
        // A file takes stderr because run_shell's output is needed for stdout alone. It is
        // overwritten by the next run, so it is read before returning. If args end in a filter, as
        // in "help status | head -1", the status is the filter's and not the manager's.
        const std::string err = home.path() + "/stderr.txt";
        // The redirections before the arguments: they may end in a pipe into a filter.
        auto r = test::run_shell("env -u RAVLIN_MANAGER_LOG " + env + " '" + test::manager_bin() + "' 2>'" + err +
                                 "' </dev/null " + args);
        return {r.status, r.out, test::read_file(err)};
    }

    // On a pseudo-terminal, as a person sees it: both streams in one.
    Outcome run_on_terminal(const std::string& args, const std::string& env) {
        // script -e passes on the command's exit status, and /dev/null takes the typescript.
        // NO_COLOR is removed first so the caller's setting cannot reach the test, and env may
        // then set it again, as "TERM=xterm NO_COLOR=1" does. The whole command stands in double
        // quotes, so args and env must not contain any.
        auto r = test::run_shell("script -qec \"env -u NO_COLOR -u RAVLIN_MANAGER_LOG " + env + " '" +
                                 test::manager_bin() + "' " + args + "\" /dev/null </dev/null");
        return {r.status, r.out, ""};
    }

    // Asks the binary itself, so expected texts need no change when the version does. This starts
    // one more process on each call.
    std::string version() { return Json::parse(run("version --json").out)["manager"].get<std::string>(); }

    test::PortLock port;  // status and start see the port: nobody else's gateway
    // Order matters from here on: bin is made from home, and node and npm are made from bin.
    // Members are destroyed in reverse, so the scripted tools go before the home they live in.
    test::TempHome home;
    std::string bin = test::nvm_default_bin(home.path());
    Standin node{bin, "node"};
    Standin npm{bin, "npm"};
    // Empty means the tool is not installed; tests that read its calls must have called prepare()
    // with more than node_only.
    std::optional<Standin> ravlin;
};

// "{version}" and "{home}" in an expected text stand for the manager's
// version and the temporary HOME.
std::string expand(std::string text, const std::string& version, const std::string& home) {
    // With version "1.0", "ravlin-manager {version}" becomes "ravlin-manager 1.0". The search goes
    // on behind the inserted value, so a value that contains its own key cannot loop forever.
    for (const auto& [key, value] : {std::pair{std::string("{version}"), version}, {"{home}", home}})
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    return text;
}

// One command line and all it must produce. args goes to the shell unquoted, so it can hold quotes
// and a pipe, and out may use the placeholders of expand().
struct Case {
    const char* name;
    Machine setup;
    const char* args;
    int status;
    const char* out;           // stdout, exactly
    const char* err_contains;  // nullptr: stderr empty
};

// GoogleTest finds this by the argument's type and prints the name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Cli is already a ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class Subcommands : public Cli, public ::testing::WithParamInterface<Case> {};

TEST_P(Subcommands, PrintTheirOutputAndExitStatus) {
    const Case& c = GetParam();
    prepare(c.setup);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // version() runs the manager again, but r is complete by then, stderr included, so that second
    // run cannot disturb it.
    EXPECT_EQ(r.out, expand(c.out, version(), home.path()));
    if (c.err_contains)
        EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    else
        EXPECT_EQ(r.err, "");
}

// Through a pipe: tab-separated lines, no colour, no header, no spinner.
INSTANTIATE_TEST_SUITE_P(
    Piped, Subcommands,
    ::testing::Values(
        Case{"version_flag", Machine::node_only, "--version", 0, "ravlin-manager {version}\n", nullptr},
        Case{"version", Machine::tool, "version", 0, "ravlin-manager\t{version}\nravlin\t1.2.3\nNode.js\tv22.12.0\n",
             nullptr},
        Case{"version_json", Machine::node_only, "version --json", 0,
             "{\n  \"manager\": \"{version}\",\n  \"ravlin\": null,\n  \"node\": \"v22.12.0\"\n}\n", nullptr},
        Case{"status", Machine::tool, "status", 0, "Gateway\tstopped\nPort\t18789\n", nullptr},
        Case{"status_json", Machine::tool, "status --json", 0,
             "{\n  \"running\": false,\n  \"pid\": null,\n  \"port\": 18789,\n  \"uptime_seconds\": null,\n"
             "  \"memory_mb\": null,\n  \"cpu_percent\": null,\n  \"failure\": null\n}\n",
             nullptr},
        Case{"doctor_failing", Machine::node_only, "doctor", 1,
             "fail\tRavlin 安装\tRavlin 未安装\t运行: npm install -g ravlin\n"
             "pass\tNode.js\tv22.12.0\t\n"
             "fail\t配置文件\t配置文件不存在\t运行 ravlin 初始化配置\n"
             "fail\t环境变量\t环境变量文件不存在\t请配置 AI API Key\n",
             nullptr},
        Case{"doctor_passing", Machine::configured, "doctor", 0,
             "pass\tRavlin 安装\tRavlin 已安装\t\n"
             "pass\tNode.js\tv22.12.0\t\n"
             "pass\t配置文件\t配置文件存在: {home}/.ravlin/ravlin.json\t\n"
             "pass\t环境变量\t环境变量文件存在: {home}/.ravlin/env\t\n"
             "pass\tRavlin Doctor\tDoctor: all checks passed\t\n",
             nullptr},
        Case{"start_without_the_tool", Machine::node_only, "start", 1, "",
             "ravlin-manager: start: 找不到 ravlin 命令，请先通过 npm install -g ravlin 安装\n"
             "Run 'ravlin-manager doctor'"},
        Case{"update_when_latest", Machine::tool, "update", 0, "ravlin 1.2.3 is the latest version.\n", nullptr},
        Case{"update_without_the_tool", Machine::node_only, "update", 1, "",
             "ravlin-manager: update: Ravlin 未安装\nInstall it first: 'ravlin-manager install'.\n"},
        Case{"install_only_what_is_missing", Machine::tool, "install", 0, "✓ 配置初始化成功！\n", nullptr},
        Case{"install_with_nothing_missing", Machine::configured, "install", 0,
             "Node.js v22.12.0 and ravlin 1.2.3 are installed; nothing to do.\n", nullptr},
        Case{"install_fails_when_npm_leaves_no_tool", Machine::node_only, "install", 1, "",
             "ravlin-manager: install: Ravlin 安装失败: "},
        Case{"commands_of_the_bridge", Machine::node_only,
             "commands | grep -E '^(get_config|save_env_value|get_logs)\t'", 0,
             "get_config\t\n"
             "get_logs\tlines?: integer, order?: string (bytes, written)\n"
             "save_env_value\tkey: string, value: string\n",
             nullptr},
        Case{"help_of_a_subcommand", Machine::node_only, "help status | head -1", 0,
             "Usage: ravlin-manager status [--json]\n", nullptr},
        Case{"help_of_a_bridge_command", Machine::node_only, "help save_env_value | tail -1", 0,
             "Example: ravlin-manager call save_env_value '{\"key\":\"\",\"value\":\"\"}'\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// err_contains is a part of stderr. Where it holds a "\n" it also fixes which line follows the
// message, as with the usage line after an unknown option.
struct Refusal {
    const char* name;
    const char* args;
    const char* err_contains;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public Cli, public ::testing::WithParamInterface<Refusal> {};

// A wrong command line is exit 2, nothing on stdout, and says what to type instead.
TEST_P(UsageErrors, ExitTwoAndSayWhatToDo) {
    // No prepare(), so ravlin is not there: a wrong command line has to be refused for its form,
    // before the lack of the tool can turn it into status 1.
    const auto r = run(GetParam().args);
    // 2 is for a command line that is wrong in itself; 1 is for a command that was understood and
    // failed.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().err_contains), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Refused, UsageErrors,
    ::testing::Values(
        Refusal{"no_command", "--nope", "ravlin-manager: unknown option `--nope`\nUsage: ravlin-manager [--host NAME] <command>"},
        Refusal{"mistyped_command", "stauts", "unknown command `stauts`\nDid you mean 'ravlin-manager status'?"},
        Refusal{"bridge_name_as_command", "get_config",
                "`get_config` is a command of the bridge: run 'ravlin-manager call get_config'."},
        Refusal{"mistyped_option", "status --jsn", "status: unknown option `--jsn` (did you mean `--json`?)"},
        Refusal{"option_before_its_command", "--json status",
                "options of a command go after it, as in 'ravlin-manager status --json'"},
        Refusal{"extra_operand", "status now",
                "status: unexpected argument `now`\nUsage: ravlin-manager status [--json]"},
        Refusal{"missing_operand", "completion", "completion: missing an argument"},
        Refusal{"operand_not_a_choice", "completion fish", "`fish` is not one of bash, zsh"},
        Refusal{"flag_with_a_value", "status --json=yes", "option `--json` takes no value"},
        Refusal{"help_of_nothing_known", "help stauts", "no command `stauts` (did you mean `status`?)"},
        Refusal{"call_without_a_command", "call", "usage: ravlin-manager call <command> [<json-args>]"},
        Refusal{"serve_with_a_bad_port", "serve --port x", "usage: ravlin-manager serve [--port N] [--open]"},
        Refusal{"local_files_on_a_host", "--host box backup /tmp/b.json",
                "`backup` works on this machine's files only; leave out --host"},
        Refusal{"run_gateway_with_arguments", "run-gateway /bin/true now", "run-gateway: takes at most the tool's path"}),
    [](const auto& info) { return std::string(info.param.name); });

// `call` stays what scripts know: JSON on stdout, the error as a JSON string.
TEST_F(Cli, CallKeepsItsForm) {
    // A variable that is not set is an answer, null with status 0. Leaving out the argument is an
    // error, and its text says "key key" because the parameter itself is called key.
    auto ok = run("call get_env_value '{\"key\":\"NOPE\"}'");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "null\n");
    auto missing = run("call get_env_value '{}'");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "\"command get_env_value missing required key key\"\n");
}

// Scripts read the doctor's checks as JSON and its verdict from the exit status.
TEST_F(Cli, DoctorJsonFailsWithItsChecks) {
    auto r = run("doctor --json");
    EXPECT_EQ(r.status, 1);
    const auto checks = Json::parse(r.out);
    // A node_only machine gets four checks; the fifth, "Ravlin Doctor", shows up in the
    // doctor_passing case, where the tool is installed.
    ASSERT_EQ(checks.size(), 4u);
    EXPECT_EQ(
        checks[0].dump(),
        R"({"name":"Ravlin 安装","passed":false,"message":"Ravlin 未安装","suggestion":"运行: npm install -g ravlin"})");
}

// The whole life of a gateway from the command line; starting what runs and
// stopping what does not are no errors.
TEST_F(Cli, StartStopRestartAndTheirStatus) {
    prepare(Machine::tool);
    auto started = run("start");
    ASSERT_EQ(started.status, 0) << started.err;
    // The pid comes from the gateway process's own record, so the manager's output is compared
    // with what really ran.
    const auto pid = std::to_string(ravlin->calls_of({"gateway"}).back().pid);
    // Compared as a prefix, since a running gateway's status may go on with figures that change
    // from run to run.
    EXPECT_EQ(started.out.rfind("服务已启动，PID: " + pid + "\nGateway\trunning\nPID\t" + pid + "\nPort\t18789\n", 0),
              0u)
        << started.out;

    auto again = run("start --json");
    EXPECT_EQ(again.status, 0);
    const auto answer = Json::parse(again.out);
    EXPECT_EQ(answer["message"], "The gateway already runs");
    EXPECT_EQ(answer["status"]["running"], true);
    EXPECT_EQ(answer["status"]["pid"].dump(), pid);
    // The message alone would not prove it: the count of recorded gateway calls shows that no
    // second process was launched.
    EXPECT_EQ(ravlin->calls_of({"gateway"}).size(), 1u) << "a second gateway was started";

    auto status = Json::parse(run("status --json").out);
    EXPECT_EQ(status["running"], true);
    EXPECT_TRUE(status["uptime_seconds"].is_number());

    auto restarted = Json::parse(run("restart --json").out);
    EXPECT_EQ(restarted["status"]["running"], true);
    // A different pid shows that the old process was replaced and not just reported as running.
    EXPECT_NE(restarted["status"]["pid"].dump(), pid);

    auto stopped = run("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "服务已停止\nGateway\tstopped\nPort\t18789\n");
    auto stopped_again = run("stop");
    EXPECT_EQ(stopped_again.status, 0) << stopped_again.err;
    // A different first line from the first stop, yet status 0 again: scripts can stop without
    // asking whether it runs.
    EXPECT_EQ(stopped_again.out.rfind("服务未在运行\n", 0), 0u) << stopped_again.out;
}

// Terminal output is checked by pieces: each text in shows must occur and each in never must not.
// The pieces carry their escape codes, so colour and padding are checked together.
struct Screen {
    const char* name;
    const char* env;
    const char* args;
    int status;
    std::vector<const char*> shows;
    std::vector<const char*> never;
};

void PrintTo(const Screen& c, std::ostream* os) { *os << c.name; }

class OnATerminal : public Cli, public ::testing::WithParamInterface<Screen> {};

// All screens use a machine without ravlin, so status shows a stopped gateway, the doctor fails 3
// of 4 checks and start fails.
TEST_P(OnATerminal, AlignsColoursAndShowsProgress) {
    prepare(Machine::node_only);
    const auto& c = GetParam();
    const auto r = run_on_terminal(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    for (const char* s : c.shows) EXPECT_NE(r.out.find(s), std::string::npos) << "missing " << s << " in\n" << r.out;
    for (const char* s : c.never) EXPECT_EQ(r.out.find(s), std::string::npos) << "unwanted " << s << " in\n" << r.out;
}

// The pseudo-terminal turns "\n" into "\r\n", hence the line ends below. Padding counts columns:
// "Ravlin 安装" is 7 + 2×2 = 11 wide, so "配置文件", 4×2 = 8, gets 3 spaces. In the next column
// "环境变量文件不存在" is the widest at 18, so "Ravlin 未安装", at 13, gets 5 spaces and "配置文件不存在", at 14,
// gets 4.
INSTANTIATE_TEST_SUITE_P(
    Screens, OnATerminal,
    ::testing::Values(
        Screen{"status_in_colour",
               "TERM=xterm",
               "status",
               0,
               {"\033[2mGateway\033[0m  \033[33mstopped\033[0m", "\033[2mPort   \033[0m  18789"},
               {"\t"}},
        Screen{"status_with_no_color",
               "TERM=xterm NO_COLOR=1",
               "status",
               0,
               {"Gateway  stopped\r\nPort     18789"},
               {"\033[", "\t"}},
        Screen{"status_on_a_dumb_terminal", "TERM=dumb", "status", 0, {"Gateway  stopped"}, {"\033["}},
        Screen{"doctor_with_its_progress",
               "TERM=xterm",
               "doctor",
               1,
               {"Running the checks…", "\r\033[K", "\033[1mCHECK", "\033[31m✗\033[0m", "\033[32m✓\033[0m",
                "\033[31m3 of 4 checks failed.\033[0m",
                // Columns by display width: a Chinese character takes two.
                "\033[1mRavlin 安装\033[0m  Ravlin 未安装     ", "\033[1m配置文件   \033[0m  配置文件不存在    "},
               {"fail\t"}},
        Screen{"errors_in_red", "TERM=xterm", "start", 1, {"ravlin-manager: \033[31mstart: 找不到 ravlin 命令"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravlin
