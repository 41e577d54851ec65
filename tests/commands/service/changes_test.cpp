// wait_for_change: a wait answers on a change, times out quietly, and many
// waiters hear the same change; log writes are seen through their folders.
#include "commands/service/changes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/service/gateway_fixture.h"

namespace ravlin::service {
namespace {

using namespace std::chrono_literals;

// A value a probe reads and a test changes.
struct Knob {
    std::mutex mu;
    std::string value = "a";
    std::atomic<int> asked{0};
    void set(std::string v) {
        std::lock_guard lock(mu);
        value = std::move(v);
    }
    Probe probe(unsigned changes, bool slow = false) {
        return {[this] {
                    ++asked;
                    std::lock_guard lock(mu);
                    return value;
                },
                changes, slow};
    }
};

WatchOptions fast(std::vector<Probe> probes, std::vector<std::string> logs = {}) {
    WatchOptions o;
    o.probes = std::move(probes);
    o.log_files = std::move(logs);
    o.tick = 20ms;
    o.slow_every = 5;
    o.log_gap = 20ms;
    o.linger = 1s;
    return o;
}

void append(const std::filesystem::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n";
}

TEST(ChangeWatcher, AnswersTheNextChangeWithWhatChanged) {
    Knob gateway, background;
    ChangeWatcher w(fast({gateway.probe(kGatewayChange), background.probe(kBackgroundChange)}));
    const auto start = w.wait(std::nullopt, 0ms);
    EXPECT_TRUE(start.changed.empty());

    auto waiting = std::async(std::launch::async, [&] { return w.wait(start.version, 10s); });
    std::this_thread::sleep_for(100ms);
    gateway.set("b");
    const auto news = waiting.get();
    EXPECT_EQ(news.version, start.version + 1);
    EXPECT_EQ(news.changed, std::vector<std::string>{"gateway"});
    EXPECT_EQ(Json(news).dump(), fmt::format(R"({{"version":{},"changed":["gateway"]}})", news.version));

    background.set("b");
    const auto next = w.wait(news.version, 10s);
    EXPECT_EQ(next.changed, std::vector<std::string>{"background"});
}

TEST(ChangeWatcher, TimesOutQuietlyWhenNothingChanges) {
    Knob gateway;
    ChangeWatcher w(fast({gateway.probe(kGatewayChange)}));
    const auto v = w.wait(std::nullopt, 0ms).version;
    const auto t0 = std::chrono::steady_clock::now();
    const auto news = w.wait(v, 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
    EXPECT_EQ(news.version, v);
    EXPECT_TRUE(news.changed.empty());
    EXPECT_GT(gateway.asked, 3) << "the probe is asked on every tick while someone waits";
}

TEST(ChangeWatcher, ManyWaitersHearTheSameChange) {
    Knob gateway;
    ChangeWatcher w(fast({gateway.probe(kGatewayChange)}));
    const auto v = w.wait(std::nullopt, 0ms).version;
    std::vector<std::future<ChangeNews>> waiters;
    for (int i = 0; i < 24; ++i) waiters.push_back(std::async(std::launch::async, [&] { return w.wait(v, 10s); }));
    std::this_thread::sleep_for(100ms);
    gateway.set("b");
    for (auto& f : waiters) {
        const auto news = f.get();
        EXPECT_EQ(news.version, v + 1);
        EXPECT_EQ(news.changed, std::vector<std::string>{"gateway"});
    }
}

// A page that was busy between two waits, or that comes from another run of
// the core, learns at once what it missed.
TEST(ChangeWatcher, AnOldOrForeignVersionAnswersAtOnce) {
    Knob gateway, background;
    ChangeWatcher w(fast({gateway.probe(kGatewayChange), background.probe(kBackgroundChange)}));
    const auto v = w.wait(std::nullopt, 0ms).version;
    gateway.set("b");
    const auto first = w.wait(v, 10s);
    background.set("b");
    const auto second = w.wait(first.version, 10s);

    struct Case {
        const char* name;
        std::uint64_t after;
        std::vector<std::string> changed;
    } cases[] = {
        {"missed two changes", v, {"gateway", "background"}},
        {"missed one", first.version, {"background"}},
        {"a version this run never had", second.version + 100, {"gateway", "logs", "background"}},
    };
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto news = w.wait(c.after, 10s);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.name;
        EXPECT_EQ(news.version, second.version) << c.name;
        EXPECT_EQ(news.changed, c.changed) << c.name;
    }
}

TEST(ChangeWatcher, SlowProbesAreAskedLessOften) {
    Knob quick, slow;
    ChangeWatcher w(fast({quick.probe(kGatewayChange), slow.probe(kGatewayChange, true)}));
    const auto v = w.wait(std::nullopt, 0ms).version;
    (void)w.wait(v, 500ms);
    EXPECT_GT(quick.asked, 10);
    EXPECT_LT(slow.asked, quick.asked / 3);
    EXPECT_GT(slow.asked, 1);
}

// Writes to the log files, also in a folder made after the watching began,
// are a logs change; other files in those folders are not.
TEST(ChangeWatcher, LogWritesAreChanges) {
    test::TempHome home;
    const std::filesystem::path top = home.ravlin_dir(), logs = top / "logs";
    std::filesystem::create_directories(top);
    ChangeWatcher w(fast({}, {(logs / "gateway.log").string(), (top / "stderr.log").string()}));
    auto v = w.wait(std::nullopt, 0ms).version;

    append(top / "ravlin.json", "{}");
    auto news = w.wait(v, 300ms);
    EXPECT_TRUE(news.changed.empty()) << "another file of the folder";

    append(top / "stderr.log", "oops");
    news = w.wait(v, 10s);
    EXPECT_EQ(news.changed, std::vector<std::string>{"logs"});
    v = news.version;

    // A folder that appears may already hold a log: told when it is seen.
    std::filesystem::create_directories(logs);
    append(logs / "gateway.log", "started");
    news = w.wait(v, 10s);
    EXPECT_EQ(news.changed, std::vector<std::string>{"logs"});
    v = news.version;
    std::this_thread::sleep_for(100ms);  // the folder is watched by now
    append(logs / "gateway.log", "more");
    news = w.wait(v, 10s);
    EXPECT_EQ(news.changed, std::vector<std::string>{"logs"});

    // A burst of lines is told as few changes, not one per line.
    v = news.version;
    for (int i = 0; i < 200; ++i) append(logs / "gateway.log", "line");
    std::this_thread::sleep_for(200ms);
    news = w.wait(v, 10s);
    EXPECT_LT(news.version - v, 20u);
}

// The tick is rare; what the watcher is told of is looked at at once: a run
// history write (a manager started or stopped the gateway), the watched
// process ending, a log write (a gateway that starts logs). The tick here
// never comes.
TEST(ChangeWatcher, StartsAndStopsAreSeenWithoutWaitingForTheTick) {
    test::TempHome home;
    const std::filesystem::path logs = home.ravlin_dir(), state = home.path() + "/state";
    std::filesystem::create_directories(logs);
    std::filesystem::create_directories(state);
    Knob listener, unit;
    auto pid_probe = listener.probe(kGatewayChange);
    pid_probe.pid = true;
    auto options = fast({pid_probe, unit.probe(kBackgroundChange, true)}, {(logs / "gateway.log").string()});
    options.look_files = {(state / "history.jsonl").string()};
    options.tick = 1h;
    ChangeWatcher w(options);
    auto v = w.wait(std::nullopt, 0ms).version;
    // Waits until `kind` is told (logs may be told first).
    const auto told = [&](const std::string& kind) {
        for (int i = 0; i < 5; ++i) {
            const auto news = w.wait(v, 5s);
            v = news.version;
            if (std::find(news.changed.begin(), news.changed.end(), kind) != news.changed.end()) return true;
        }
        return false;
    };

    // A history write asks every probe, slow ones too.
    unit.set("failed");
    append(state / "history.jsonl", "{}");
    EXPECT_TRUE(told("background"));

    // A process that is named by the pid probe wakes the watcher as it ends.
    const pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    listener.set(std::to_string(child));
    append(state / "history.jsonl", "{}");
    ASSERT_TRUE(told("gateway"));
    listener.set("");
    kill(child, SIGKILL);
    EXPECT_TRUE(told("gateway"));
    waitpid(child, nullptr, 0);

    // A log write asks the probes that are not slow.
    listener.set("4242");
    append(logs / "gateway.log", "listening");
    EXPECT_TRUE(told("gateway"));
    const int slow_asked = unit.asked;
    append(logs / "gateway.log", "more");
    EXPECT_TRUE(told("logs"));
    EXPECT_EQ(unit.asked, slow_asked);
}

// The app starts the gateway and the page reads it running at once; the
// gateway then dies before the next tick. Looking right after the start is
// what makes the death a change.
TEST(ChangeWatcher, ALookAskedForIsDoneBeforeItReturns) {
    Knob gateway, unit;
    auto options = fast({gateway.probe(kGatewayChange), unit.probe(kBackgroundChange, true)});
    options.tick = 1h;
    ChangeWatcher w(options);
    const auto v = w.wait(std::nullopt, 0ms).version;
    gateway.set("running");
    w.look_now();
    const auto started = w.wait(v, 0ms);
    EXPECT_EQ(started.changed, std::vector<std::string>{"gateway"});

    gateway.set("a");
    auto died = std::async(std::launch::async, [&] { return w.wait(started.version, 30s); });
    std::this_thread::sleep_for(50ms);
    w.look_now();
    ASSERT_EQ(died.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(died.get().changed, std::vector<std::string>{"gateway"});
}

// The crash watch rides on the watcher: with nobody waiting it keeps
// looking (no linger), and runs the hook after its looks.
TEST(ChangeWatcher, AKeptWatcherLooksWithNobodyWaiting) {
    Knob gateway;
    auto options = fast({gateway.probe(kGatewayChange)});
    options.linger = 0ms;
    ChangeWatcher w(options);
    std::atomic<int> looks{0};
    w.keep_watching([&] { ++looks; });
    std::this_thread::sleep_for(400ms);
    EXPECT_GT(looks, 5);
    EXPECT_GT(gateway.asked, 5);
}

TEST(ChangeWatcher, ALookWithoutWatchingReturnsAtOnce) {
    Knob gateway;
    ChangeWatcher w(fast({gateway.probe(kGatewayChange)}));
    w.look_now();
    EXPECT_EQ(gateway.asked, 0);
}

TEST(ChangeWatcher, ReleaseAndDestructionAnswerEveryWaiter) {
    Knob gateway;
    auto w = std::make_unique<ChangeWatcher>(fast({gateway.probe(kGatewayChange)}));
    const auto v = w->wait(std::nullopt, 0ms).version;
    auto released = std::async(std::launch::async, [&] { return w->wait(v, 30s); });
    std::this_thread::sleep_for(100ms);
    w->release();
    EXPECT_EQ(released.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(released.get().changed.empty());

    auto closing = std::async(std::launch::async, [&] { return w->wait(v, 30s); });
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    w.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_EQ(closing.wait_for(5s), std::future_status::ready);
}

// Through the registry: a gateway that starts listening is a change, and the
// arguments are checked like any command's.
class WaitForChange : public GatewayService {};

TEST_F(WaitForChange, AGatewayStartIsTold) {
    ravlin.gateway();
    auto v = call("wait_for_change").value().at("version").get<std::uint64_t>();
    auto told = std::async(std::launch::async, [&] {
        // The gateway's first log lines may be told first.
        for (int i = 0; i < 20; ++i) {
            const auto news = call("wait_for_change", {{"after", v}}).value();
            v = news.at("version").get<std::uint64_t>();
            for (const auto& c : news.at("changed"))
                if (c == "gateway") return true;
        }
        return false;
    });
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(call("start_service").ok());
    ASSERT_EQ(told.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(told.get());
    EXPECT_TRUE(call("stop_service").ok());

    const auto quiet = call("wait_for_change", {{"after", 0}, {"timeoutMs", "soon"}});
    ASSERT_FALSE(quiet.ok());
    EXPECT_NE(quiet.error().find("timeoutMs"), std::string::npos) << quiet.error();
}

}  // namespace
}  // namespace ravlin::service
