// wait_for_change: one watcher thread per process, started by the first
// waiter and ended a while after the last one.
#include "commands/service/changes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "base/files.h"
#include "base/settings.h"
#include "base/thread_name.h"
#include "commands/process/port_version_logs.h"
#include "commands/service/background.h"
#include "commands/service/background_service.h"
#include "commands/service/history.h"
#include "commands/service/listener.h"
#include "commands/service/service.h"

namespace ravlin::service {
namespace {

using Clock = std::chrono::steady_clock;

// Versions remembered with what they changed; an older `after` gets everything.
constexpr std::size_t kHistory = 64;

constexpr std::array<std::pair<unsigned, const char*>, 3> kNames{
    {{kGatewayChange, "gateway"}, {kLogsChange, "logs"}, {kBackgroundChange, "background"}}};

std::vector<std::string> names_of(unsigned changes) {
    std::vector<std::string> out;
    for (auto [bit, name] : kNames)
        if (changes & bit) out.emplace_back(name);
    return out;
}

// What a batch of file events asks for.
enum FileHit : unsigned { kLogHit = 1, kLookHit = 2 };

// The watched files' folders under inotify; a folder that does not exist
// yet is tried again on every tick.
class WatchedFolders {
public:
    WatchedFolders(const std::vector<std::string>& logs, const std::vector<std::string>& looks)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& f : logs) add(f, kLogHit);
        for (const auto& f : looks) add(f, kLookHit);
    }
    ~WatchedFolders() {
        if (fd_ >= 0) close(fd_);
    }
    WatchedFolders(const WatchedFolders&) = delete;
    WatchedFolders& operator=(const WatchedFolders&) = delete;

    int fd() const { return fd_; }

    // The hits of the folders added after the first call (they may already
    // hold what is watched for).
    unsigned add_missing() {
        if (fd_ < 0) return 0;
        unsigned hits = 0;
        for (const auto& [dir, names] : names_) {
            if (std::any_of(wds_.begin(), wds_.end(), [&](const auto& w) { return w.second == dir; })) continue;
            const int wd = inotify_add_watch(fd_, dir.c_str(),
                                             IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
            if (wd >= 0) {
                wds_[wd] = dir;
                if (!first_)
                    for (const auto& [name, hit] : names) hits |= hit;
            }
        }
        first_ = false;
        return hits;
    }

    // Drains the events; the hits of those that concerned a watched file.
    unsigned read_events() {
        unsigned hits = 0;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return hits;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const auto w = wds_.find(e->wd);
                if (w == wds_.end()) continue;
                const auto& names = names_[w->second];
                if (e->mask & IN_IGNORED) {  // the folder went away
                    wds_.erase(w);
                    for (const auto& [name, hit] : names) hits |= hit;
                    continue;
                }
                if (e->len == 0) continue;
                if (const auto f = names.find(e->name); f != names.end()) hits |= f->second;
            }
        }
    }

private:
    void add(const std::string& file, FileHit hit) {
        names_[files::parent_of(file)][file.substr(file.find_last_of('/') + 1)] |= hit;
    }

    int fd_;
    bool first_ = true;
    std::map<std::string, std::map<std::string, unsigned>> names_;  // folder -> file name -> hits
    std::map<int, std::string> wds_;
};

// A pidfd of the process a pid probe names: readable once it has ended.
class ProcessEnd {
public:
    ProcessEnd() = default;
    ~ProcessEnd() { reset(); }
    ProcessEnd(const ProcessEnd&) = delete;
    ProcessEnd& operator=(const ProcessEnd&) = delete;

    int fd() const { return fd_; }
    // Watches the process `key` names; an empty key (or a process already
    // gone) watches nothing.
    void watch(const std::string& key) {
        reset();
        if (key.empty()) return;
        char* end = nullptr;
        const long pid = std::strtol(key.c_str(), &end, 10);
        if (*end == '\0' && pid > 0) fd_ = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// The listener's PID, as the last look found it: the facts probe, asked
// right after it in the same look, reads it instead of asking the kernel again.
using SeenPid = std::shared_ptr<std::optional<std::uint32_t>>;

// Whether the listener runs, and which process it is (no child process).
std::string listener_key(const SeenPid& seen) {
    *seen = get_gateway_pid();
    return *seen ? std::to_string(**seen) : std::string();
}

// The status card's other tiles as they are shown: memory to a tenth of a
// MB, uptime to the minute.
std::string listener_facts_key(const SeenPid& seen) {
    if (!*seen) return {};
    const auto f = process_facts(**seen);
    return fmt::format("{:.1f} {}", f.memory_mb.value_or(-1), f.uptime_seconds ? *f.uptime_seconds / 60 : -1);
}

// The keep-alive unit's failure (systemctl, so not on every tick).
std::string unit_key() {
    const auto unit = recent_unit_in_charge();
    if (!unit) return "-";
    const auto failure = failure_of(*unit);
    return failure ? Json(*failure).dump() : "ok";
}

// The files behind the background switches.
std::string background_files_key() {
    std::string key;
    for (const auto& p : likely_gateway_unit_paths()) key += files::stamp(p);
    return key + files::stamp(autostart_entry_path()) + files::stamp(settings::settings_path());
}

}  // namespace

ChangeWatcher::ChangeWatcher(WatchOptions options)
    : options_(std::move(options)), wake_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ChangeWatcher::~ChangeWatcher() {
    std::unique_lock lock(mu_);
    closed_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return waiters_ == 0; });
    lock.unlock();
    if (wake_fd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    if (wake_fd_ >= 0) close(wake_fd_);
}

ChangeWatcher& ChangeWatcher::shared() {
    static ChangeWatcher watcher([] {
        WatchOptions o;
        const auto seen = std::make_shared<std::optional<std::uint32_t>>();
        // The facts are a slow probe: asked only in a look that asks the listener first.
        o.probes = {{[seen] { return listener_key(seen); }, kGatewayChange, false, true},
                    {[seen] { return listener_facts_key(seen); }, kGatewayChange, true},
                    {unit_key, kGatewayChange | kBackgroundChange, true},
                    {background_files_key, kBackgroundChange}};
        o.log_files = process::log_sources();
        o.look_files = {history_path()};
        // Made and removed by systemd as our unit starts and ends.
        if (auto link = gateway_run_link()) o.look_files.push_back(*link);
        return o;
    }());
    return watcher;
}

std::vector<std::string> ChangeWatcher::changed_since(std::uint64_t after) const {
    if (after >= version_ || history_.empty() || after + 1 < history_.front().first) return names_of(kEveryChange);
    unsigned changes = 0;
    for (auto [version, bits] : history_)
        if (version > after) changes |= bits;
    return names_of(changes);
}

void ChangeWatcher::start_locked() {
    if (watching_) return;
    if (thread_.joinable()) thread_.join();  // it has ended
    watching_ = true;
    baseline_ = false;
    last_left_ = Clock::now();
    thread_ = std::thread([this] { run(); });
}

void ChangeWatcher::keep_watching(std::function<void()> after_look) {
    std::lock_guard lock(mu_);
    if (closed_ || kept_) return;
    after_look_ = std::move(after_look);
    kept_ = true;
    start_locked();
}

ChangeNews ChangeWatcher::wait(std::optional<std::uint64_t> after, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (closed_) return {version_, {}};
    start_locked();
    ++waiters_;
    // A change made once this answers is told: the thread has looked first.
    cv_.wait(lock, [&] { return baseline_ || closed_; });
    if (after && *after == version_) {
        const auto releases = releases_;
        cv_.wait_for(lock, timeout, [&] { return closed_ || releases_ != releases || version_ != *after; });
    }
    --waiters_;
    last_left_ = Clock::now();
    if (waiters_ == 0) cv_.notify_all();  // the destructor may be waiting
    if (!after || *after == version_) return {version_, {}};
    return {version_, changed_since(*after)};
}

bool ChangeWatcher::closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

void ChangeWatcher::release() {
    std::lock_guard lock(mu_);
    ++releases_;
    cv_.notify_all();
}

void ChangeWatcher::look_now() {
    std::unique_lock lock(mu_);
    // Not watching: whoever waits next reads everything anyway.
    if (!watching_ || closed_ || wake_fd_ < 0) return;
    const auto ticket = ++looks_asked_;
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    // Bounded: a slow probe (systemctl) must not hold a start's answer long.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return looks_done_ >= ticket || !watching_ || closed_; });
}

void ChangeWatcher::publish(unsigned changes) {
    std::lock_guard lock(mu_);
    ++version_;
    history_.emplace_back(version_, changes);
    if (history_.size() > kHistory) history_.erase(history_.begin());
    cv_.notify_all();
}

void ChangeWatcher::run() {
    name_this_thread("rm-changes");
    WatchedFolders folders(options_.log_files, options_.look_files);
    folders.add_missing();
    const auto& probes = options_.probes;
    std::vector<std::string> keys;
    std::vector<ProcessEnd> ends(probes.size());
    for (std::size_t i = 0; i < probes.size(); ++i) {
        keys.push_back(probes[i].key());
        if (probes[i].pid) ends[i].watch(keys[i]);
    }
    // Set once and never changed: read under the lock, run outside it.
    const auto after_look = [this] {
        std::function<void()>* hook = nullptr;
        {
            std::lock_guard lock(mu_);
            if (after_look_) hook = &after_look_;
        }
        if (hook) (*hook)();
    };
    {
        std::lock_guard lock(mu_);
        baseline_ = true;
        cv_.notify_all();
    }
    after_look();

    auto next_tick = Clock::now() + options_.tick;
    auto last_logs = Clock::now() - options_.log_gap;
    bool logs_pending = false;
    for (int tick = 0;;) {
        // Sleep until the tick, telling log writes as they come (at most one
        // a log_gap); a look asked for, a look file written or a watched
        // process ending ends the sleep.
        std::uint64_t asked = 0;
        bool look_all = false, look_fast = false;
        for (;;) {
            const auto now = Clock::now();
            if (logs_pending && now >= last_logs + options_.log_gap) {
                publish(kLogsChange);
                last_logs = now;
                logs_pending = false;
                look_fast = true;
            }
            {
                std::lock_guard lock(mu_);
                if (closed_) {
                    watching_ = false;
                    cv_.notify_all();
                    return;
                }
                if (looks_asked_ > looks_done_) asked = looks_asked_;
            }
            if (asked || look_all || look_fast || now >= next_tick) break;
            const auto until = logs_pending ? std::min(next_tick, last_logs + options_.log_gap) : next_tick;
            const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
            std::vector<pollfd> p{{wake_fd_, POLLIN, 0}, {folders.fd(), POLLIN, 0}};
            for (const auto& end : ends)
                if (end.fd() >= 0) p.push_back({end.fd(), POLLIN, 0});
            if (::poll(p.data(), p.size(), ms) <= 0) continue;
            if (p[0].revents & POLLIN) {
                std::uint64_t n;
                (void)!read(wake_fd_, &n, sizeof n);
            }
            if (p[1].revents & POLLIN) {
                const unsigned hits = folders.read_events();
                if (hits & kLogHit) logs_pending = true;
                if (hits & kLookHit) look_all = true;
            }
            for (auto& end : ends)
                if (end.fd() >= 0 && std::any_of(p.begin() + 2, p.end(), [&](const pollfd& f) {
                        return f.fd == end.fd() && f.revents;
                    })) {
                    end.reset();  // told once; a new key watches again
                    look_all = true;
                }
        }
        const bool due = Clock::now() >= next_tick;
        if (due) {
            ++tick;
            next_tick += options_.tick;
            if (next_tick < Clock::now()) next_tick = Clock::now() + options_.tick;  // after a suspend
            {
                std::lock_guard lock(mu_);
                if (!asked && !kept_ && waiters_ == 0 && Clock::now() - last_left_ >= options_.linger) {
                    watching_ = false;
                    cv_.notify_all();
                    return;
                }
            }
            // A folder that appears may already hold what is watched for.
            const unsigned hits = folders.add_missing();
            if (hits & kLogHit) logs_pending = true;
            if (hits & kLookHit) look_all = true;
        }
        unsigned changes = 0;
        for (std::size_t i = 0; i < probes.size(); ++i) {
            const auto& p = probes[i];
            const bool ask = asked || look_all || (p.slow ? due && tick % options_.slow_every == 0 : due || look_fast);
            if (!ask) continue;
            auto key = p.key();
            if (key != keys[i]) {
                changes |= p.changes;
                keys[i] = std::move(key);
                if (p.pid) ends[i].watch(keys[i]);
            }
        }
        if (changes) publish(changes);
        if (asked) {
            std::lock_guard lock(mu_);
            looks_done_ = std::max(looks_done_, asked);
            cv_.notify_all();
        }
        // Not after a look a log write alone asked for that found nothing:
        // a busy log would have it run four times a second.
        if (due || asked || look_all || changes) after_look();
    }
}

}  // namespace ravlin::service
