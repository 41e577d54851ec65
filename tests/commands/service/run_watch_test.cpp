// The run history as the manager fills it: its own starts and stops (with the
// stand-in gateway on 18789), the crash watch's looks, and readers closing
// runs nobody saw end.
#include "commands/service/run_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "commands/service/gateway_fixture.h"
#include "commands/service/history.h"
#include "commands/service/history_commands.h"
#include "utils/shell/process.h"

namespace ravlin::service {
namespace {

std::string kinds_of(const std::vector<RunEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        out += out.empty() ? "" : " ";
        out += std::string(kind_name(e.kind));
        if (e.by) out += "/" + std::string(caller_name(*e.by));
    }
    return out;
}

// A process standing in for a gateway nobody listens to: the watch is handed
// its number directly.
struct Sleeper {
    pid_t pid = 0;
    Sleeper() {
        auto p = shell::spawn_detached("sleep", {"60"}, shell::Environment::current(), {});
        if (p) pid = *p;
    }
    ~Sleeper() { ::kill(pid, SIGKILL); }
    std::uint32_t id() const { return static_cast<std::uint32_t>(pid); }
    void end(int sig) {
        ::kill(pid, sig);
        // Until the reaper has collected it.
        for (int i = 0; i < 200 && !shell::detached_exit(pid); ++i) std::this_thread::sleep_for(10ms);
    }
};

class Watch : public ::testing::Test {
protected:
    void look(std::optional<std::uint32_t> pid, std::optional<UnitState> unit = std::nullopt) {
        watch.observe({now, pid, unit});
        now += 3;
    }
    TempHome home;
    RunWatch watch;
    std::int64_t now = unix_now();
};

TEST_F(Watch, AGatewayKilledWithSigkillIsRecordedAsACrashWithItsSignal) {
    Sleeper gw;
    ASSERT_GT(gw.pid, 0);
    look(gw.id());  // already running when the watch began: nobody recorded its start
    gw.end(SIGKILL);
    look(std::nullopt);
    look(std::nullopt);
    const auto events = read_history();
    ASSERT_EQ(kinds_of(events), "started/other crashed");
    EXPECT_EQ(events[1].pid, gw.id());
    EXPECT_EQ(events[1].signal, "KILL");
    EXPECT_TRUE(events[1].ran_seconds.has_value());
    EXPECT_TRUE(events[1].log.has_value());
}

// Whenever the watch finds a gateway of ours gone, its end is known: the
// watch looked at once (told by the process's end) on a loaded machine and
// recorded a SIGKILL as a stop of unknown cause before the reaper came round.
TEST(DetachedChild, IsGoneOnlyOnceHowItEndedIsKnown) {
    for (int round = 0; round < 20; ++round) {
        auto p = shell::spawn_detached("sleep", {"60"}, shell::Environment::current(), {});
        ASSERT_TRUE(p.ok());
        const auto pid = static_cast<std::uint32_t>(*p);
        EXPECT_FALSE(process_gone(pid));
        ::kill(*p, SIGKILL);
        bool gone = false;
        for (int i = 0; i < 20000 && !gone; ++i) gone = process_gone(pid);
        ASSERT_TRUE(gone);
        const auto exit = shell::detached_exit(*p);
        ASSERT_TRUE(exit.has_value()) << "gone, and how it ended unknown";
        EXPECT_EQ(exit->signal, SIGKILL);
    }
}

TEST_F(Watch, HowAGatewayOfOursEndedSaysWhoEndedIt) {
    struct Case {
        int sig;
        const char* kinds;
    };
    for (auto c : {Case{SIGTERM, "started/other stopped/other"}, Case{SIGSEGV, "started/other crashed"}}) {
        TempHome fresh;
        RunWatch w;
        Sleeper gw;
        w.observe({now, gw.id(), std::nullopt});
        gw.end(c.sig);
        w.observe({now + 3, std::nullopt, std::nullopt});
        w.observe({now + 6, std::nullopt, std::nullopt});
        EXPECT_EQ(kinds_of(read_history()), c.kinds) << c.sig;
    }
}

TEST_F(Watch, LeavesAStopThatWasAskedForToWhoeverAsked) {
    Sleeper gw;
    look(gw.id());
    note_request(Lifecycle::stop, Caller::browser);
    gw.end(SIGTERM);
    look(std::nullopt);
    look(std::nullopt);
    EXPECT_EQ(kinds_of(read_history()), "started/other");
}

TEST_F(Watch, ASecondWatcherDoesNotRecordTheSameEndAgain) {
    Sleeper gw;
    RunWatch other;
    look(gw.id());
    other.observe({now, gw.id(), std::nullopt});
    gw.end(SIGKILL);
    look(std::nullopt);
    other.observe({now, std::nullopt, std::nullopt});
    look(std::nullopt);
    other.observe({now, std::nullopt, std::nullopt});
    EXPECT_EQ(kinds_of(read_history()), "started/other crashed");
}

TEST_F(Watch, TheUnitsGatewayIsStartedBySystemdAndAGiveUpIsRecordedOnce) {
    Sleeper gw;
    UnitState unit;
    unit.installed = unit.enabled = true;
    unit.active_state = "active";
    unit.main_pid = gw.id();
    look(std::nullopt, unit);
    look(gw.id(), unit);
    look(gw.id(), unit);
    unit.active_state = "failed";
    unit.result = "exit-code";
    unit.last_exit = "status=1";
    unit.main_pid = 0;
    look(gw.id(), unit);
    look(gw.id(), unit);
    const auto events = read_history();
    ASSERT_EQ(kinds_of(events), "started/systemd gave_up/systemd");
    EXPECT_EQ(events[1].exit_code, 1);
}

TEST_F(Watch, AStartBeingAskedForIsLeftToTheStarter) {
    Sleeper gw;
    look(std::nullopt);
    note_request(Lifecycle::start, Caller::window);
    look(gw.id());
    look(gw.id());
    look(gw.id());
    EXPECT_EQ(read_history().size(), 0u);
    // The starter recorded it (late); the watch then leaves it alone for good.
    ASSERT_TRUE(record_events([&](const auto&) {
                    RunEvent e;
                    e.time = now;
                    e.pid = gw.id();
                    e.by = Caller::window;
                    return std::vector{e};
                }).ok());
    now += RunWatch::kAskedFor;
    look(gw.id());
    EXPECT_EQ(kinds_of(read_history()), "started/window");
}

TEST_F(Watch, AStartAskedForThatNobodyRecordedGoesToWhoAsked) {
    // The start timed out and came up later: the starter had given up.
    note_request(Lifecycle::restart, Caller::window);
    Sleeper gw;
    look(std::nullopt);
    look(gw.id());
    look(gw.id());
    EXPECT_EQ(read_history().size(), 0u);
    now += RunWatch::kAskedFor;
    look(gw.id());
    EXPECT_EQ(kinds_of(read_history()), "restarted/window");
}

TEST_F(Watch, AReaderClosesARunWhoseProcessIsGone) {
    Sleeper gw;
    ASSERT_TRUE(record_events([&](const auto&) {
                    RunEvent e;
                    e.time = now - 100;
                    e.pid = gw.id();
                    e.by = Caller::window;
                    return std::vector{e};
                }).ok());
    reconcile_history({now, gw.id(), std::nullopt});  // still there: nothing to do
    EXPECT_EQ(read_history().size(), 1u);
    gw.end(SIGKILL);
    reconcile_history({now, std::nullopt, std::nullopt});
    reconcile_history({now, std::nullopt, std::nullopt});
    const auto events = read_history();
    ASSERT_EQ(kinds_of(events), "started/window crashed");
    EXPECT_EQ(events[1].signal, "KILL");  // this process reaped it
}

// ---- Through the manager's own start, stop and restart ----

class ManagerRuns : public GatewayService {
protected:
    std::vector<RunEvent> history() { return read_history(); }
};

TEST_F(ManagerRuns, StartsStopsAndRestartsRecordWhoAskedAndTheProcess) {
    ravlin.gateway();
    {
        CallerScope tray(Caller::tray);
        ASSERT_TRUE(call("start_service").ok());
    }
    const auto listener = get_gateway_pid();
    ASSERT_TRUE(listener);
    ASSERT_TRUE(call("restart_service").ok());
    const auto second = get_gateway_pid();
    ASSERT_TRUE(second);
    ASSERT_TRUE(call("stop_service").ok());

    const auto events = history();
    ASSERT_EQ(kinds_of(events), "started/tray stopped/command_line restarted/command_line stopped/command_line");
    EXPECT_EQ(events[0].pid, listener);
    EXPECT_EQ(events[1].pid, listener);
    EXPECT_EQ(events[2].pid, second);
    ASSERT_TRUE(events[1].ran_seconds);
    // The stand-in ends on SIGTERM with the signal; this process reaped it.
    EXPECT_EQ(events[3].signal, "TERM");
    // Each start knows where its lines begin in the logs.
    ASSERT_TRUE(events[0].log && events[2].log);
    EXPECT_LT(events[0].log->out, events[2].log->out);

    // Stopping what is not running records nothing.
    ASSERT_TRUE(call("stop_service").ok());
    EXPECT_EQ(history().size(), 4u);
}

TEST_F(ManagerRuns, AGatewayKilledUnderTheWatchAndTheHistoryCommand) {
    ravlin.gateway();
    ASSERT_TRUE(call("start_service").ok());
    const auto pid = get_gateway_pid();
    ASSERT_TRUE(pid);
    RunWatch watch;
    std::int64_t now = unix_now();
    watch.observe({now, get_gateway_pid(), std::nullopt});
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    expect_gone(*pid);
    watch.observe({now + 3, get_gateway_pid(), std::nullopt});
    watch.observe({now + 6, get_gateway_pid(), std::nullopt});

    auto reply = call("get_gateway_history", Json{{"limit", 1}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    const Json& h = *reply;
    ASSERT_EQ(h["events"].size(), 1u);
    EXPECT_EQ(h["events"][0]["kind"], "crashed");
    EXPECT_EQ(h["events"][0]["signal"], "KILL");
    EXPECT_EQ(h["events"][0]["pid"], *pid);
    EXPECT_EQ(h["crashes_24h"], 1);
    EXPECT_EQ(h["restarts_24h"], 0);
    EXPECT_TRUE(h["uptime_24h_percent"].is_number());
}

}  // namespace
}  // namespace ravlin::service
