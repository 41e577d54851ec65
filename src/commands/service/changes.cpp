// wait_for_change: one watcher thread per process, started by the first
// waiter and ended a while after the last one.
#include "commands/service/changes.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include <fmt/format.h>

#include "base/files.h"
#include "base/settings.h"
#include "base/thread_name.h"
#include "commands/process/port_version_logs.h"
#include "commands/service/background.h"
#include "commands/service/background_service.h"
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

// The log files' folders under inotify; a folder that does not exist yet is
// tried again on every tick.
class LogFolders {
public:
    explicit LogFolders(const std::vector<std::string>& files) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& f : files) names_[files::parent_of(f)].push_back(f.substr(f.find_last_of('/') + 1));
    }
    ~LogFolders() {
        if (fd_ >= 0) close(fd_);
    }
    LogFolders(const LogFolders&) = delete;
    LogFolders& operator=(const LogFolders&) = delete;

    int fd() const { return fd_; }

    // True when a folder was added after the first call.
    bool add_missing() {
        if (fd_ < 0) return false;
        bool added = false;
        for (const auto& [dir, names] : names_) {
            if (std::any_of(wds_.begin(), wds_.end(), [&](const auto& w) { return w.second == dir; })) continue;
            const int wd = inotify_add_watch(fd_, dir.c_str(),
                                             IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
            if (wd >= 0) {
                wds_[wd] = dir;
                added = !first_;
            }
        }
        first_ = false;
        return added;
    }

    // Drains the events; true when one concerned a log file.
    bool read_events() {
        bool hit = false;
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return hit;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                const auto w = wds_.find(e->wd);
                if (w == wds_.end()) continue;
                if (e->mask & IN_IGNORED) {  // the folder went away
                    wds_.erase(w);
                    hit = true;
                    continue;
                }
                const auto& names = names_[w->second];
                if (e->len > 0 && std::find(names.begin(), names.end(), std::string(e->name)) != names.end()) hit = true;
            }
        }
    }

private:
    int fd_;
    bool first_ = true;
    std::map<std::string, std::vector<std::string>> names_;
    std::map<int, std::string> wds_;
};

// The listener's PID: whether it runs, asked on every tick (no child process).
std::string listener_key() {
    const auto pid = get_gateway_pid();
    return pid ? std::to_string(*pid) : std::string();
}

// The status card's other tiles as they are shown: memory to a tenth of a
// MB, uptime to the minute.
std::string listener_facts_key() {
    const auto pid = get_gateway_pid();
    if (!pid) return {};
    const auto f = process_facts(*pid);
    return fmt::format("{:.1f} {}", f.memory_mb.value_or(-1), f.uptime_seconds ? *f.uptime_seconds / 60 : -1);
}

// The keep-alive unit's failure (systemctl, so not on every tick).
std::string unit_key() {
    const auto unit = recent_unit_in_charge();
    if (!unit) return "-";
    const auto failure = failure_of(*unit);
    return failure ? Json(*failure).dump() : "ok";
}

std::string stamp(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "-;";
    return fmt::format("{}.{} {};", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
}

// The files behind the background switches.
std::string background_files_key() {
    std::string key;
    for (const auto& p : likely_gateway_unit_paths()) key += stamp(p);
    return key + stamp(autostart_entry_path()) + stamp(settings::settings_path());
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
        o.probes = {{listener_key, kGatewayChange},
                    {listener_facts_key, kGatewayChange, true},
                    {unit_key, kGatewayChange | kBackgroundChange, true},
                    {background_files_key, kBackgroundChange}};
        o.log_files = process::log_sources();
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

ChangeNews ChangeWatcher::wait(std::optional<std::uint64_t> after, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    if (closed_) return {version_, {}};
    if (!watching_) {
        if (thread_.joinable()) thread_.join();  // it has ended
        watching_ = true;
        baseline_ = false;
        last_left_ = Clock::now();
        thread_ = std::thread([this] { run(); });
    }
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
    LogFolders logs(options_.log_files);
    logs.add_missing();
    std::vector<std::string> keys;
    for (const auto& p : options_.probes) keys.push_back(p.key());
    {
        std::lock_guard lock(mu_);
        baseline_ = true;
        cv_.notify_all();
    }

    auto next_tick = Clock::now() + options_.tick;
    auto last_logs = Clock::now() - options_.log_gap;
    bool logs_pending = false;
    for (int tick = 1;; ++tick) {
        // Sleep until the tick, telling log writes as they come (at most one
        // a log_gap); a look asked for ends the sleep.
        std::uint64_t asked = 0;
        for (;;) {
            const auto now = Clock::now();
            if (logs_pending && now >= last_logs + options_.log_gap) {
                publish(kLogsChange);
                last_logs = now;
                logs_pending = false;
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
            if (asked || now >= next_tick) break;
            const auto until = logs_pending ? std::min(next_tick, last_logs + options_.log_gap) : next_tick;
            const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
            std::array<pollfd, 2> p{{{wake_fd_, POLLIN, 0}, {logs.fd(), POLLIN, 0}}};
            if (::poll(p.data(), logs.fd() >= 0 ? 2 : 1, ms) <= 0) continue;
            if (p[0].revents & POLLIN) {
                std::uint64_t n;
                (void)!read(wake_fd_, &n, sizeof n);
            }
            if ((p[1].revents & POLLIN) && logs.read_events()) logs_pending = true;
        }
        if (!asked) {
            next_tick += options_.tick;
            if (next_tick < Clock::now()) next_tick = Clock::now() + options_.tick;  // after a suspend
        }

        {
            std::lock_guard lock(mu_);
            if (closed_ || (!asked && waiters_ == 0 && Clock::now() - last_left_ >= options_.linger)) {
                watching_ = false;
                cv_.notify_all();
                return;
            }
        }
        // A log folder that appears may already hold lines.
        if (logs.add_missing()) logs_pending = true;
        unsigned changes = 0;
        for (std::size_t i = 0; i < options_.probes.size(); ++i) {
            const auto& p = options_.probes[i];
            if (!asked && p.slow && tick % options_.slow_every != 0) continue;
            auto key = p.key();
            if (key != keys[i]) {
                changes |= p.changes;
                keys[i] = std::move(key);
            }
        }
        if (changes) publish(changes);
        if (asked) {
            std::lock_guard lock(mu_);
            looks_done_ = std::max(looks_done_, asked);
            cv_.notify_all();
        }
    }
}

}  // namespace ravlin::service
