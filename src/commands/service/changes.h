#pragma once
// What the page shows of the gateway, its logs and the background switches,
// watched in the core: the page waits for the next change (wait_for_change)
// instead of asking every few seconds, and nothing happens while nothing
// changes.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace ravlin::service {

// The kinds of change, as bits and by name ("gateway", "logs", "background").
enum Change : unsigned { kGatewayChange = 1, kLogsChange = 2, kBackgroundChange = 4, kEveryChange = 7 };

struct ChangeNews {
    std::uint64_t version = 0;
    // Empty when the wait ended without a change.
    std::vector<std::string> changed;
};
RAVLIN_JSON_RECORD(ChangeNews, version, changed)

// One thing that is looked at: its key differs when what is shown differs.
struct Probe {
    std::function<std::string()> key;
    unsigned changes = kGatewayChange;
    // Asked every `slow_every` ticks only (it may start a child process).
    bool slow = false;
    // The key is a process id (or empty): that process ending wakes the
    // watcher at once (a pidfd), so a stop needs no tick to be seen.
    bool pid = false;
};

struct WatchOptions {
    std::vector<Probe> probes;
    // Written to by the gateway: a write, creation, removal or rename in their
    // folders is a logs change, seen at once (inotify). A write also has the
    // probes that are not slow asked at once: a gateway that starts logs.
    std::vector<std::string> log_files;
    // Written to whenever a manager (this one, `call`, a tray, the unit's
    // hooks) starts or stops the gateway: a write has every probe asked.
    std::vector<std::string> look_files;
    // Starts and stops are told at once through the files and the pidfd
    // above; the tick catches the rest (a gateway started in a terminal)
    // within the 3 s the page's polls gave. Each wake-up costs, so it is
    // no more often than that.
    std::chrono::milliseconds tick{3000};
    int slow_every = 1;
    // Log changes closer together than this are told as one.
    std::chrono::milliseconds log_gap{250};
    // The watcher stops this long after the last waiter left (a page asks
    // again within a moment, so it rarely does while a page is open).
    std::chrono::milliseconds linger{60000};
};

class ChangeWatcher {
public:
    explicit ChangeWatcher(WatchOptions options);
    ~ChangeWatcher();  // answers every waiter, then stops
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    // Whether it has been destroyed (static destruction at exit): a thread
    // that waits in a loop ends then.
    bool closed() const;
    // Without `after`: the current version at once (and the watching starts).
    // With a version other than the current one (older, or from another run):
    // at once, with what changed since (everything when that is not known).
    // Else at the next change, or empty-handed after `timeout`.
    ChangeNews wait(std::optional<std::uint64_t> after, std::chrono::milliseconds timeout);
    // Every wait in progress answers now (a server that stops).
    void release();
    // Looks at everything now and returns once it has: called after the
    // app itself starts or stops the gateway, whose state the page reads
    // at once. Without this a gateway that dies within the tick after its
    // start would look unchanged to the watcher, and the page would show
    // it running.
    void look_now();
    // Watches from now on for as long as the watcher lives (no waiter
    // needed), calling `after_look` on its thread after every look: the
    // crash watch, which then needs no thread or timer of its own. Once.
    void keep_watching(std::function<void()> after_look);

    // The app's watcher: the gateway's listener and unit, its log files, the
    // run history, the background switches' files.
    static ChangeWatcher& shared();

private:
    void run();
    void start_locked();
    void publish(unsigned changes);
    std::vector<std::string> changed_since(std::uint64_t after) const;

    WatchOptions options_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t version_ = 1;
    // Each recent version and what it changed.
    std::vector<std::pair<std::uint64_t, unsigned>> history_;
    std::uint64_t releases_ = 0;
    int waiters_ = 0;
    std::chrono::steady_clock::time_point last_left_;
    bool watching_ = false;
    bool baseline_ = false;  // the thread has read every probe once
    bool closed_ = false;
    std::function<void()> after_look_;  // set once, before the thread reads it
    bool kept_ = false;
    // Looks asked for by look_now and looks done.
    std::uint64_t looks_asked_ = 0, looks_done_ = 0;
    int wake_fd_ = -1;
    std::thread thread_;
};

// Declared before the lock of something that may start or stop the
// gateway: once that is done and the lock released, the watcher looks before
// the answer goes out (see look_now), so a later change from what the page
// then reads is always told.
struct LookWhenDone {
    LookWhenDone() = default;
    LookWhenDone(const LookWhenDone&) = delete;
    LookWhenDone& operator=(const LookWhenDone&) = delete;
    ~LookWhenDone() { ChangeWatcher::shared().look_now(); }
};

// How long a wait is held unless the caller asks otherwise (a proxy or the
// browser may give up on a request that stays silent much longer), and the
// longest it may ask for (the window's page, which nothing cuts off).
inline constexpr auto kLongestChangeWait = std::chrono::milliseconds(25000);
inline constexpr auto kLongestAskedChangeWait = std::chrono::milliseconds(600000);

}  // namespace ravlin::service
