// The run history's file (lines, damage, bound, locking), its figures and
// the unit's stop hook decisions.
#include "commands/service/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "base/files.h"
#include "commands/service/background_service.h"
#include "commands/service/history_fixture.h"
#include "commands/service/unit_stop.h"
#include "support/temp_home.h"

namespace ravlin::service {
namespace {

using test::TempHome;
using test_events::ev;

// Drives the run history from encoding up to the reply scripts read, using fixed event times so
// that results can be compared as literal text. Events built with `ev` are encoded to JSON lines,
// written through `record_events`, read back, cleaned of superseded entries and summarized over a
// day. Tests that touch the disk first create a `TempHome`, which must outlive their file calls
// because the history path is derived from the home folder or `XDG_STATE_HOME`. Table-driven
// suites cover line decoding, the day's figures and the stop hook, whose decision is a list of
// events worked out from its arguments. The default caller is shared by the whole process, so the
// test that changes it sets it again at its end.
void append(const std::vector<RunEvent>& events) { test_events::record(events); }

constexpr std::int64_t T0 = 1'700'000'000;  // 2023-11-14T22:13:20Z

// Joins the kind names in list order with single spaces, so one string comparison checks count,
// order and kinds together. An empty list gives an empty string, and the separator is added only
// once something precedes it.
std::string kinds_of(const std::vector<RunEvent>& events) {
    std::string out;
    for (const auto& e : events) out += std::string(out.empty() ? "" : " ") + std::string(kind_name(e.kind));
    return out;
}

// ---- Lines ----

TEST(HistoryLine, KeepsEveryMemberAndLeavesOutWhatIsUnknown) {
    // Every optional member is set here, so the literal below also pins the order in which members
    // are written.
    RunEvent full = ev(T0, RunKind::crashed, 4321, Caller::systemd);
    full.exit_code = 1;
    full.signal = "KILL";
    full.ran_seconds = 3600;
    full.log = LogMark{100, 20};
    full.inferred = true;
    const std::string line = encode_event(full);
    EXPECT_EQ(line, R"({"time":"2023-11-14T22:13:20Z","kind":"crashed","by":"systemd","pid":4321,"exit_code":1,)"
                    R"("signal":"KILL","ran_seconds":3600,"log":{"out":100,"err":20},"inferred":true})");
    // The round trip is judged by encoding again and comparing text, so a member lost or changed
    // in decoding shows up as a different line.
    auto back = decode_event(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(encode_event(*back), line);

    // Unset members are left out rather than written as null, and `inferred` does not appear when
    // it is false.
    EXPECT_EQ(encode_event(ev(T0, RunKind::gave_up)), R"({"time":"2023-11-14T22:13:20Z","kind":"gave_up"})");
}

struct LineCase {
    const char* name;
    const char* line;
    // True when `decode_event` must return an event, false when it must return nothing.
    bool readable;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// output instead of the struct's bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class HistoryLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(HistoryLines, AreWholeEventsOrDamage) {
    EXPECT_EQ(decode_event(GetParam().line).has_value(), GetParam().readable) << GetParam().line;
}

// A null member counts as absent, and an unknown member such as `note`, odd spacing, another
// member order or a time with a zone offset is accepted. A member that is present with a wrong
// type or value makes the whole line unreadable, even an optional one: `"pid":"4"` and `"pid":-4`
// both fail instead of yielding an event without a pid. `deep` is a long run of unclosed brackets,
// which must come back as unreadable like the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLines,
    ::testing::Values(
        LineCase{"minimal", R"({"time":"2023-11-14T22:13:20Z","kind":"started"})", true},
        LineCase{"nulls", R"({"time":"2023-11-14T22:13:20Z","kind":"stopped","by":null,"pid":null})", true},
        LineCase{"edited_by_hand", R"(  { "kind" : "restarted", "time":"2023-11-14T23:13:20+01:00", "note":"x" } )",
                 true},
        LineCase{"torn", R"({"time":"2023-11-14T22:13:20Z","kind":"sta)", false},
        LineCase{"not_json", "started at noon", false}, LineCase{"array", R"(["started"])", false},
        LineCase{"unknown_kind", R"({"time":"2023-11-14T22:13:20Z","kind":"exploded"})", false},
        LineCase{"bad_time", R"({"time":"yesterday","kind":"started"})", false},
        LineCase{"no_time", R"({"kind":"started"})", false},
        LineCase{"unknown_caller", R"({"time":"2023-11-14T22:13:20Z","kind":"started","by":"cat"})", false},
        LineCase{"negative_pid", R"({"time":"2023-11-14T22:13:20Z","kind":"started","pid":-4})", false},
        LineCase{"text_pid", R"({"time":"2023-11-14T22:13:20Z","kind":"started","pid":"4"})", false},
        LineCase{"deep", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The file ----

TEST(HistoryFile, LivesInTheStateFolderPrivately) {
    TempHome home;
    EXPECT_EQ(history_path(), home.path() + "/.local/state/ravlin-manager/gateway-history.jsonl");
    append({ev(T0, RunKind::started, 1)});
    // Owner-only access is expected on both the file and its folder, and both were created by the
    // `append` just above.
    EXPECT_EQ(test::file_mode(history_path()), 0600u);
    EXPECT_EQ(test::file_mode(state_dir()), 0700u);
    {
        // This override is still alive when the relative one is set below, so the last check shows
        // that a relative value falls back to the folder under the home, not to the earlier
        // absolute value.
        test::ScopedEnv state("XDG_STATE_HOME", home.path() + "/state");
        EXPECT_EQ(history_path(), home.path() + "/state/ravlin-manager/gateway-history.jsonl");
        // A relative value is ignored, as the base directory rules say.
        test::ScopedEnv relative("XDG_STATE_HOME", "state");
        EXPECT_EQ(history_path(), home.path() + "/.local/state/ravlin-manager/gateway-history.jsonl");
    }
}

TEST(HistoryFile, DamageIsSkippedAndTheNextEventGetsALineOfItsOwn) {
    TempHome home;
    append({ev(T0, RunKind::started, 1)});
    // A writer that died mid-line, then a hand edit.
    std::string content = test::read_file(history_path());
    content += "garbage line\n";
    content += encode_event(ev(T0 + 5, RunKind::stopped, 1)) + "\n";
    // The fragment has no closing newline. Unless the next write starts a new line first, its
    // event would be glued to the fragment and both would read as damage.
    content += R"({"time":"2023-11-14T22:13:30Z","kind":"rest)";
    test::write_file(history_path(), content);

    EXPECT_EQ(kinds_of(read_history()), "started stopped");
    append({ev(T0 + 20, RunKind::started, 2)});
    EXPECT_EQ(kinds_of(read_history()), "started stopped started");
    // The limit counts lines, damaged ones included: the last two lines are the torn fragment and
    // the new start, so one event comes back, not two.
    EXPECT_EQ(kinds_of(recent_history(2)), "started");
}

TEST(HistoryFile, AnUnreadableFileReadsAsEmptyAndRefusesWritesWithAReason) {
    TempHome home;
    ASSERT_TRUE(files::make_dirs(history_path()).ok());  // a folder in its place
    EXPECT_TRUE(read_history().empty());
    // The callback receives the recent events and returns those to add. Reading from the blocked
    // path gives an empty list, but recording must report failure, with the path in the message.
    auto s = record_events([](const auto&) { return std::vector{ev(T0, RunKind::started, 1)}; });
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().find(history_path()), std::string::npos) << s.error();
}

TEST(HistoryFile, KeepsTheLastTenThousandEvents) {
    TempHome home;
    std::string content;
    // Fills the file directly, past the bound, with pids counting up from 0 so that the survivors
    // can be identified. With a bound of 10,000 this writes 11,000 lines, pids 0 to 10,999.
    for (std::uint32_t i = 0; i < kHistoryMaxEvents + kHistoryMaxEvents / 10; ++i)
        content += encode_event(ev(T0 + i, RunKind::started, i)) + "\n";
    ASSERT_TRUE(files::make_dirs(state_dir()).ok());
    test::write_file(history_path(), content);
    append({ev(T0 + 20000, RunKind::stopped, 99999)});
    const auto events = read_history();
    ASSERT_EQ(events.size(), kHistoryMaxEvents);
    // The append brings the total to 11,001, so the oldest 1,001 go and the first one kept has pid
    // 1,001, which is a tenth of the bound plus one.
    EXPECT_EQ(events.front().pid, kHistoryMaxEvents / 10 + 1);
    EXPECT_EQ(events.back().pid, 99999u);
    // Checked again because this file was first created by the test's own `write_file`, and
    // trimming must leave it private.
    EXPECT_EQ(test::file_mode(history_path()), 0600u);
}

TEST(HistoryFile, TwoProcessesAndTheirThreadsWritingAtOnceLoseNothing) {
    TempHome home;
    constexpr int kPerWriter = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        // Each child starts its threads only after the fork, so the two processes contend with
        // each other while the two threads inside each contend as well.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<std::thread> threads;
            for (int t = 0; t < 2; ++t)
                threads.emplace_back([p, t] {
                    for (int i = 0; i < kPerWriter; ++i) {
                        // Gives each write a pid of its own: `i` stays below 10,000 and `t` below
                        // 10, so the parts cannot overlap. Process 1, thread 1, write 99 gives
                        // 110,099.
                        const auto pid = static_cast<std::uint32_t>(p * 100000 + t * 10000 + i);
                        (void)record_events(
                            [&](const auto&) { return std::vector{ev(T0 + i, RunKind::started, pid)}; });
                    }
                });
            for (auto& t : threads) t.join();
            // Leaves the child without returning from the test body. Returning would run the
            // destructor of `home` in the child and carry on with the test run there.
            _exit(0);
        }
        children.push_back(child);
    }
    // Both children must have ended before the file is read, otherwise events still being written
    // would be counted as lost.
    for (pid_t c : children) {
        int status = 0;
        waitpid(c, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // A set catches lost events, since 2 processes times 2 threads times 100 writes must give 400
    // distinct pids. It would hide duplicates, which the line count below catches.
    std::set<std::uint32_t> pids;
    for (const auto& e : read_history()) pids.insert(*e.pid);
    EXPECT_EQ(pids.size(), 4u * kPerWriter);
    // Every line whole: nothing was skipped as damage.
    EXPECT_EQ(test::run_shell("wc -l < '" + history_path() + "'").out, "400\n");
}

TEST(HistoryFile, DecisionsAreTakenAgainUnderTheLock) {
    TempHome home;
    // Two watchers seeing the same end: the second finds it recorded.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(record_events([](const std::vector<RunEvent>& recent) -> std::vector<RunEvent> {
                        // On the first pass no end of pid 7 is known and a crash is returned; on
                        // the second the callback is handed that crash and returns nothing.
                        // Recording an empty list still counts as success.
                        if (end_recorded(recent, 7)) return {};
                        return {ev(T0, RunKind::crashed, 7)};
                    }).ok());
    EXPECT_EQ(kinds_of(read_history()), "crashed");
}

// ---- Reading events ----

TEST(HistoryEvents, AnExactRecordReplacesWhatWasOnlySeenFromOutside) {
    auto seen_end = ev(T0 + 10, RunKind::crashed, 5);
    seen_end.inferred = true;
    auto seen_start = ev(T0 + 30, RunKind::started, 6, Caller::other);
    seen_start.inferred = true;
    // The inferred crash of pid 5 gives way to the exact stop after it, and the inferred start of
    // pid 6 to the exact one. The last `seen_end` has no exact end after it, so it stays, and it
    // stays last although its time is T0 + 10: list order decides, not time.
    const auto events = without_superseded({
        ev(T0, RunKind::started, 5, Caller::window), seen_end,
        ev(T0 + 11, RunKind::stopped, 5, Caller::browser),  // the stopper was a moment late
        seen_start, ev(T0 + 31, RunKind::started, 6, Caller::command_line),
        seen_end,  // a later run of the same number keeps its own
    });
    EXPECT_EQ(kinds_of(events), "started stopped started crashed");
    EXPECT_EQ(events[2].by, Caller::command_line);

    // The same pid is started again between the inferred crash and the exact stop. The stop
    // belongs to the second run, so the first run's inferred crash must survive and all four
    // events remain.
    const auto kept = without_superseded(
        {ev(T0, RunKind::started, 5), seen_end, ev(T0 + 40, RunKind::started, 5), ev(T0 + 50, RunKind::stopped, 5)});
    EXPECT_EQ(kinds_of(kept), "started crashed started stopped");
}

TEST(HistoryEvents, OpenRunIsTheLastStartWithoutItsEnd) {
    EXPECT_EQ(open_run({}), nullptr);
    const std::vector<RunEvent> ended{ev(T0, RunKind::started, 1), ev(T0 + 1, RunKind::stopped, 1)};
    EXPECT_EQ(open_run(ended), nullptr);
    // Pid 1 is closed by its crash, while the restart opens pid 2. The final `gave_up` carries no
    // pid and does not close that run.
    const std::vector<RunEvent> open{ev(T0, RunKind::started, 1), ev(T0 + 1, RunKind::crashed, 1),
                                     ev(T0 + 6, RunKind::restarted, 2, Caller::systemd), ev(T0 + 7, RunKind::gave_up)};
    ASSERT_NE(open_run(open), nullptr);
    EXPECT_EQ(open_run(open)->pid, 2u);
    // A `restarted` event counts as a recorded start, just as `started` does.
    EXPECT_TRUE(start_recorded(open, 2));
    EXPECT_TRUE(end_recorded(open, 1));
    EXPECT_FALSE(start_recorded(open, 3));
}

// ---- The figures ----

struct FigureCase {
    const char* name;
    std::vector<RunEvent> events;
    // Empty means nothing is known, which is distinct from 0.0 for a gateway known to have been
    // down all day.
    std::optional<double> uptime;
    unsigned restarts, crashes;
};

void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }

class HistoryFigures : public ::testing::TestWithParam<FigureCase> {};

// A fixed present keeps the 24-hour window independent of the real clock.
constexpr std::int64_t NOW = T0 + 10 * 86400;
constexpr std::int64_t H = 3600;

TEST_P(HistoryFigures, CountTheLastDay) {
    const auto& c = GetParam();
    // The limit of 100 is above the length of every case, so no event is cut from the list here.
    const auto h = summarize(c.events, NOW, 100);
    // The doubles are compared exactly, which works only because `summarize` rounds to two
    // decimals: 5.5 / 24 is 22.9166… percent and must come out as 22.92.
    EXPECT_EQ(h.uptime_24h_percent, c.uptime);
    EXPECT_EQ(h.restarts_24h, c.restarts);
    EXPECT_EQ(h.crashes_24h, c.crashes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryFigures,
    ::testing::Values(FigureCase{"nothing_known", {}, std::nullopt, 0, 0},
                      FigureCase{"running_for_days", {ev(NOW - 5 * 86400, RunKind::started, 1)}, 100.0, 0, 0},
                      FigureCase{"stopped_for_days",
                                 {ev(NOW - 5 * 86400, RunKind::started, 1), ev(NOW - 4 * 86400, RunKind::stopped, 1)},
                                 0.0,
                                 0,
                                 0},
                      FigureCase{"six_hours_then_crash_and_restart",
                                 {ev(NOW - 6 * H, RunKind::started, 1), ev(NOW - 3 * H, RunKind::crashed, 1),
                                  ev(NOW - 3 * H + 1800, RunKind::restarted, 2, Caller::systemd)},
                                 22.92,  // 5.5 h of 24
                                 1,
                                 1},
                      FigureCase{"older_crashes_do_not_count",
                                 {ev(NOW - 30 * H, RunKind::started, 1), ev(NOW - 26 * H, RunKind::crashed, 1),
                                  ev(NOW - 25 * H, RunKind::restarted, 2), ev(NOW - 12 * H, RunKind::stopped, 2)},
                                 50.0,
                                 0,
                                 0},
                      FigureCase{"missed_end_closes_at_the_next_start",
                                 {ev(NOW - 12 * H, RunKind::started, 1), ev(NOW - 6 * H, RunKind::started, 2),
                                  ev(NOW - 3 * H, RunKind::stopped, 2)},
                                 37.5,
                                 0,
                                 0},
                      FigureCase{"gave_up",
                                 {ev(NOW - 2 * H, RunKind::started, 1), ev(NOW - H, RunKind::crashed, 1),
                                  ev(NOW - H + 5, RunKind::restarted, 2), ev(NOW - H + 6, RunKind::crashed, 2),
                                  ev(NOW - H + 7, RunKind::gave_up)},
                                 4.17,
                                 1,
                                 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryReply, IsTheRecordScriptsReadInItsExactForm) {
    auto crash = ev(T0 + 60, RunKind::crashed, 42);
    crash.signal = "KILL";
    crash.ran_seconds = 60;
    crash.log = LogMark{1, 2};
    // Four events go in with a limit of 3, so the oldest, the stop of pid 41, is missing from the
    // reply.
    const auto h =
        summarize({ev(T0 - 10, RunKind::stopped, 41, Caller::tool), ev(T0, RunKind::started, 42, Caller::tray), crash,
                   ev(T0 + 65, RunKind::restarted, 43, Caller::systemd)},
                  T0 + 65, 3);
    // Unlike the lines in the file, the reply writes unknown members as null and leaves out `log`,
    // although the crash has one. Uptime is 60 s of 86,400, or 0.07 percent: the restart happens
    // at the very moment of asking and adds nothing.
    EXPECT_EQ(
        Json(h).dump(),
        R"({"events":[)"
        R"({"time":"2023-11-14T22:13:20Z","kind":"started","by":"tray","pid":42,"exit_code":null,"signal":null,"ran_seconds":null},)"
        R"({"time":"2023-11-14T22:14:20Z","kind":"crashed","by":null,"pid":42,"exit_code":null,"signal":"KILL","ran_seconds":60},)"
        R"({"time":"2023-11-14T22:14:25Z","kind":"restarted","by":"systemd","pid":43,"exit_code":null,"signal":null,"ran_seconds":null}],)"
        R"("uptime_24h_percent":0.07,"restarts_24h":1,"crashes_24h":1})");
}

// ---- Who asked ----

TEST(HistoryCaller, IsTheProcessDefaultUnlessAScopeSaysOtherwise) {
    set_default_caller(Caller::browser);
    EXPECT_EQ(current_caller(), Caller::browser);
    {
        CallerScope tray(Caller::tray);
        EXPECT_EQ(current_caller(), Caller::tray);
        // A scope holds only for the thread that opened it; a new thread sees the process default
        // even while the scope is alive.
        std::thread([] { EXPECT_EQ(current_caller(), Caller::browser); }).join();
    }
    EXPECT_EQ(current_caller(), Caller::browser);
    set_default_caller(Caller::command_line);
}

TEST(HistoryRequest, CountsOnlyWhileRecent) {
    TempHome home;
    EXPECT_FALSE(recent_request(unix_now(), 30));
    note_request(Lifecycle::stop, Caller::window);
    auto r = recent_request(unix_now(), 30);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->action, Lifecycle::stop);
    EXPECT_EQ(r->by, Caller::window);
    // The request is now at least 31 seconds old against a limit of 30. A clock tick between the
    // calls only makes it older, so the check does not depend on timing.
    EXPECT_FALSE(recent_request(unix_now() + 31, 30));
    EXPECT_EQ(test::file_mode(state_dir() + "/gateway-request.json"), 0600u);
}

// ---- The unit's stop hook ----

TEST(UnitStopHook, IsInTheUnitAndCannotFailIt) {
    // "-": whatever the hook does, the unit's own result stands.
    EXPECT_NE(gateway_unit_text("/opt/a b/ravlin-manager", "/usr/bin/ravlin")
                  .value()
                  .find("\nExecStopPost=-\"/opt/a b/ravlin-manager\" gateway-stopped\n"),
              std::string::npos);
}

struct StopCase {
    const char* name;
    // The three strings take the forms systemd gives an `ExecStopPost` command: the service
    // result, how the main process ended, and its exit status or signal name.
    UnitStop stop;
    // Who asked for the stop, or empty when no request is on record.
    std::optional<Caller> asked;
    std::vector<RunEvent> recent;
    const char* expected;  // the events added, encoded, one a line
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class UnitStopEvents : public ::testing::TestWithParam<StopCase> {};

TEST_P(UnitStopEvents, SayHowTheGatewayEnded) {
    const auto& c = GetParam();
    UnitRun run;
    run.pid = 900;
    run.started = T0;
    run.ended = T0 + 120;
    run.restarts = 1;
    std::optional<Request> asked;
    // The request is dated one second before the run's end and two before the hook's present of T0
    // + 121. The expected events carry the end time, T0 + 120, not the time at which the hook ran.
    if (c.asked) asked = Request{Lifecycle::stop, *c.asked, T0 + 119};
    std::string out;
    for (const auto& e : unit_stop_events(c.stop, run, asked, T0 + 121, LogMark{10, 5}, c.recent))
        out += encode_event(e) + "\n";
    EXPECT_EQ(out, c.expected);
}

// The matching start of pid 900. Cases that include it expect no added start event, unlike
// `a_restart_nobody_recorded`.
const RunEvent kStarted = ev(T0, RunKind::started, 900, Caller::window);

// With a `success` result the stop is credited to the requester if there is one, otherwise to the
// tool when it exited by itself and to systemd when a signal ended it. Other results become
// crashes with no caller. Status 127 also adds `gave_up`, and a run whose start is not in the
// recent events first gets an inferred `restarted` dated at its start. When the end is already
// recorded, nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnitStopEvents,
    ::testing::Values(
        StopCase{
            "asked_by_the_window",
            {"success", "killed", "TERM"},
            Caller::window,
            {kStarted},
            R"({"time":"2023-11-14T22:15:20Z","kind":"stopped","by":"window","pid":900,"signal":"TERM","ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"},
        StopCase{
            "ended_itself",
            {"success", "exited", "0"},
            std::nullopt,
            {kStarted},
            R"({"time":"2023-11-14T22:15:20Z","kind":"stopped","by":"tool","pid":900,"exit_code":0,"ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"},
        StopCase{
            "stopped_by_systemd",
            {"success", "killed", "TERM"},
            std::nullopt,
            {kStarted},
            R"({"time":"2023-11-14T22:15:20Z","kind":"stopped","by":"systemd","pid":900,"signal":"TERM","ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"},
        StopCase{
            "crashed_with_a_status",
            {"exit-code", "exited", "3"},
            std::nullopt,
            {kStarted},
            R"({"time":"2023-11-14T22:15:20Z","kind":"crashed","pid":900,"exit_code":3,"ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"},
        StopCase{
            "killed",
            {"signal", "killed", "KILL"},
            std::nullopt,
            {kStarted},
            R"({"time":"2023-11-14T22:15:20Z","kind":"crashed","pid":900,"signal":"KILL","ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"},
        StopCase{
            "tool_missing_is_not_restarted",
            {"exit-code", "exited", "127"},
            std::nullopt,
            {kStarted},
            R"({"time":"2023-11-14T22:15:20Z","kind":"crashed","pid":900,"exit_code":127,"ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"
            R"({"time":"2023-11-14T22:15:20Z","kind":"gave_up","by":"systemd","exit_code":127})"
            "\n"},
        StopCase{
            "a_restart_nobody_recorded",
            {"core-dump", "dumped", "SEGV"},
            std::nullopt,
            {ev(T0 - 30, RunKind::started, 800, Caller::window), ev(T0 - 5, RunKind::crashed, 800)},
            R"({"time":"2023-11-14T22:13:20Z","kind":"restarted","by":"systemd","pid":900,"inferred":true})"
            "\n"
            R"({"time":"2023-11-14T22:15:20Z","kind":"crashed","pid":900,"signal":"SEGV","ran_seconds":120,"log":{"out":10,"err":5}})"
            "\n"},
        StopCase{"already_recorded",
                 {"success", "killed", "TERM"},
                 Caller::tray,
                 {kStarted, ev(T0 + 120, RunKind::stopped, 900, Caller::tray)},
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravlin::service
