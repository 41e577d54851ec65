// The run history and the gateway log through the built program: the unit's
// stop hook as systemd runs it, and the `history` and `logs` command lines.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <time.h>

#include "base/files.h"
#include "commands/process/gateway_log.h"
#include "commands/service/history_fixture.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

namespace ravlin::service {
namespace {

using test::Reply;
using test::Standin;
using test::TempHome;
using test_events::ev;
using test_events::record;

// Runs the built manager binary through a shell and compares its output, its exit status and the
// run history with what each test prepared. The fixture provides a temporary home, which the test
// process and the program it launches must share: tests seed history with `record` and log files
// with `log`, then the command reads them from disk. For the stop hook the direction is reversed,
// and the test reads back what the program wrote. Seeding therefore has to come before
// `run_shell`.
std::string bin() { return "'" + test::manager_bin() + "'"; }

// Microseconds on CLOCK_MONOTONIC, the clock and unit of systemd's `...TimestampMonotonic`
// properties, so offsets from it can stand in a faked `systemctl show` reply. Wall clock time
// would not fit there.
std::int64_t mono_usec() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

class HistoryProgram : public ::testing::Test {
protected:
    // Gives the file an access and modification time one minute back, so it does not look freshly
    // written. The ASSERT leaves just this helper on failure; the calling test goes on.
    void log(std::size_t file, const std::string& content) {
        ASSERT_TRUE(files::make_dirs(home.ravlin_dir() + "/logs").ok());
        test::write_file(process::log_file_path(file), content);
        timeval old[2] = {{unix_now() - 60, 0}, {unix_now() - 60, 0}};
        utimes(process::log_file_path(file).c_str(), old);
    }

    TempHome home;
    // Declared after `home` and before `path` because members initialize in that order and each of
    // these initializers reads the one above it.
    std::string tools = home.path() + "/tools";
    test::ScopedPath path{test::path_with_front(tools)};
};

// ---- The unit's stop hook ----

TEST_F(HistoryProgram, TheUnitsStopHookRecordsSystemdsReasonAndTheRun) {
    Standin systemctl(tools, "systemctl");
    const std::int64_t now = mono_usec();
    // Started 125 s ago and ended 5 s ago, so the run lasted 120 s and the event belongs 5 s in
    // the past.
    systemctl.on(
        {"--user", "show", "ravlin-gateway.service", "**"},
        Reply{.out = "ExecMainPID=4242\nExecMainStartTimestampMonotonic=" + std::to_string(now - 125'000'000) +
                     "\nExecMainExitTimestampMonotonic=" + std::to_string(now - 5'000'000) + "\nNRestarts=0\n"});
    // The recorded start is 130 s old on purpose: a run length counted from it would be 125 s,
    // outside the tolerance of 2 below, so the check tells the two sources apart.
    record({ev(unix_now() - 130, RunKind::started, 4242, Caller::window)});
    // The three variables are the ones systemd sets for a unit's stop commands.
    const auto run = test::run_shell("SERVICE_RESULT=signal EXIT_CODE=killed EXIT_STATUS=KILL " + bin() +
                                     " gateway-stopped 2>/dev/null");
    EXPECT_EQ(run.status, 0);
    const auto events = read_history();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, RunKind::crashed);
    EXPECT_EQ(events[1].pid, 4242u);
    EXPECT_EQ(events[1].signal, "KILL");
    ASSERT_TRUE(events[1].ran_seconds);
    EXPECT_NEAR(static_cast<double>(*events[1].ran_seconds), 120, 2);
    EXPECT_NEAR(static_cast<double>(events[1].time), static_cast<double>(unix_now() - 5), 2);
    EXPECT_EQ(test::file_mode(history_path()), 0600u);
}

TEST_F(HistoryProgram, TheStopHookNamesTheManagerThatAskedAndNeverFailsTheUnit) {
    // No systemctl to ask: the stop is still recorded, from the environment alone.
    note_request(Lifecycle::stop, Caller::tray);
    // The hook is a separate process, so the tray request noted above has to reach it through
    // stored state. A TERM with result `success` counts as a stop, where the KILL with result
    // `signal` counted as a crash.
    auto run = test::run_shell("SERVICE_RESULT=success EXIT_CODE=killed EXIT_STATUS=TERM " + bin() +
                               " gateway-stopped 2>/dev/null");
    EXPECT_EQ(run.status, 0);
    auto events = read_history();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RunKind::stopped);
    EXPECT_EQ(events[0].by, Caller::tray);
    EXPECT_EQ(events[0].signal, "TERM");

    // A history that cannot be written: the hook says why on stderr, exits 0.
    ASSERT_EQ(::unlink(history_path().c_str()), 0);
    // A directory in the file's place makes the write fail even for root, which file permissions
    // would not.
    ASSERT_TRUE(files::make_dirs(history_path()).ok());
    // The order of redirections matters: stderr goes to the captured output first, then stdout is
    // dropped.
    run = test::run_shell("SERVICE_RESULT=exit-code EXIT_CODE=exited EXIT_STATUS=1 " + bin() +
                          " gateway-stopped 2>&1 >/dev/null");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("无法记录网关运行历史"), std::string::npos) << run.out;
}

// ---- history ----

TEST_F(HistoryProgram, HistoryPrintsTheRunsInTheUsersLanguageOrAsJson) {
    const std::int64_t now = unix_now();
    RunEvent crash = ev(now - 3600, RunKind::crashed, 42);
    crash.signal = "KILL";
    // 7260 s prints as `2h 1m`. The start and crash times lie just 3660 s apart, so the RAN column
    // must come from this stored value.
    crash.ran_seconds = 7260;
    record({ev(now - 7200 - 60, RunKind::started, 42, Caller::window), crash,
            ev(now - 3595, RunKind::restarted, 43, Caller::systemd)});
    // LC_ALL and LC_MESSAGES outrank LANG; emptying them lets LANG choose the language whatever
    // the caller's environment holds.
    const std::string env = "TZ=UTC LANG=C.UTF-8 LC_ALL= LC_MESSAGES= ";
    const auto english = test::run_shell(env + bin() + " history 2>/dev/null");
    ASSERT_EQ(english.status, 0);
    EXPECT_NE(english.out.find("TIME                 EVENT       BY            PID      HOW             RAN\n"),
              std::string::npos)
        << english.out;
    // The crash has no caller, so its BY column is blank but still padded.
    EXPECT_NE(english.out.find("crashed                   42       signal KILL     2h 1m\n"), std::string::npos)
        << english.out;
    EXPECT_NE(english.out.find("restarted   systemd       43\n"), std::string::npos) << english.out;
    EXPECT_NE(english.out.find("Last 24 h: up "), std::string::npos) << english.out;
    EXPECT_NE(english.out.find(", restarts 1, crashes 1\n"), std::string::npos) << english.out;

    const auto chinese = test::run_shell("TZ=UTC LANG=zh_CN.UTF-8 LC_ALL= " + bin() + " history 2>/dev/null");
    EXPECT_NE(chinese.out.find("崩溃"), std::string::npos) << chinese.out;
    EXPECT_NE(chinese.out.find("过去 24 小时: 运行 "), std::string::npos) << chinese.out;

    const auto json = test::run_shell(bin() + " history --json 2>/dev/null");
    ASSERT_EQ(json.status, 0);
    const auto parsed = nlohmann::json::parse(json.out);
    ASSERT_EQ(parsed["events"].size(), 3u);
    EXPECT_EQ(parsed["events"][1]["signal"], "KILL");
    EXPECT_EQ(parsed["restarts_24h"], 1);
    EXPECT_EQ(parsed["crashes_24h"], 1);

    EXPECT_EQ(test::run_shell(bin() + " history --wrong 2>/dev/null").status, 2);
}

TEST_F(HistoryProgram, HistoryWithNothingRecordedSaysSo) {
    const auto run = test::run_shell("LANG=C " + bin() + " history 2>/dev/null");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "No gateway runs recorded yet.\nLast 24 h: up unknown, restarts 0, crashes 0\n");
}

// ---- logs ----

TEST_F(HistoryProgram, LogsFiltersByPatternLevelAndRun) {
    log(0, "a1 info: old run\nb1 info: current\nb2 warn: slow\nb3 info: more\n");
    log(1, "a-err error: old\nb-err error: boom\n");
    RunEvent first = ev(100, RunKind::started, 1);
    first.log = LogMark{0, 0};
    RunEvent second = ev(200, RunKind::started, 2);
    // Each first line is 17 bytes with its newline, so the second run begins at offset 17 in both
    // files: `a...` lines belong to the first run, `b...` lines to the second.
    second.log = LogMark{17, 17};
    record({first, second});
    struct Case {
        const char* args;
        const char* out;
    };
    for (const auto& c : {
             // Without time stamps the files keep their order: gateway.log first.
             Case{"-n 2", "a-err error: old\nb-err error: boom\n"},
             Case{"--grep 'b[0-9] '", "b1 info: current\nb2 warn: slow\nb3 info: more\n"},
             Case{"--level warn --since-start", "b2 warn: slow\nb-err error: boom\n"},
             Case{"--previous-run", "a1 info: old run\na-err error: old\n"},
         }) {
        const auto run = test::run_shell(bin() + " logs " + c.args + " 2>/dev/null");
        EXPECT_EQ(run.status, 0) << c.args;
        EXPECT_EQ(run.out, c.out) << c.args;
    }
    auto bad = test::run_shell(bin() + " logs --grep '(' 2>&1");
    // A pattern that does not compile exits 1; wrong usage, such as two options that exclude each
    // other or a count that is no number, exits 2.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("无效的正则表达式: missing ): (\n"), std::string::npos) << bad.out;
    EXPECT_EQ(test::run_shell(bin() + " logs --since-start --previous-run 2>/dev/null").status, 2);
    EXPECT_EQ(test::run_shell(bin() + " logs -n x 2>/dev/null").status, 2);
}

TEST_F(HistoryProgram, LogsFollowPrintsLinesAsTheyAreWritten) {
    log(0, "first\nsecond\n");
    const std::string file = process::log_file_path(0);
    const std::string err = process::log_file_path(1);
    // Lines arrive while it follows: a match, a line the pattern drops, one on stderr.
    const auto run = test::run_shell("(sleep 1.2; printf 'third ok\\nnoise\\n' >> '" + file +
                                     "'; sleep 0.3; printf 'err ok\\n' >> '" + err + "') & timeout 3 " + bin() +
                                     " logs -f -n 1 --grep 'ok|second' 2>/dev/null; wait");
    EXPECT_EQ(run.out, "second\nthird ok\nerr ok\n");
}

}  // namespace
}  // namespace ravlin::service
