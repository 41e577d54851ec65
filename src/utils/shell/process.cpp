/*
 * Starts child processes in three ways: run to the end with output collected, connected through
 * pipes the caller owns, or detached in a session of their own. Each way goes through spawn, which
 * finds the program and applies SpawnSetup. A detached child gets a reaper thread that records its
 * end in `ended` and takes it out of `running`; both are guarded by ended_mu and answer
 * detached_exit and detached_running. The other two kinds are not recorded there: run_process
 * waits itself, and the caller of spawn_piped uses wait_child.
 */
#include "utils/shell/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"
#include "base/thread_name.h"

extern char** environ;

namespace ravlin::shell {
namespace {

// `err` is written only when the answer is false.
bool is_executable_file(const std::string& path, int& err) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        err = errno;
        return false;
    }
    // The check for a regular file is needed because a folder usually has its execute bit set and
    // would pass access alone.
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        err = EACCES;
        return false;
    }
    return true;
}

// Same search as execvp: names with a slash are used as they are; an empty
// PATH element means the current folder; a non-executable match is passed
// over but reported as EACCES when nothing better turns up.
std::optional<std::string> resolve(const std::string& program, const std::optional<std::string>& path, int& err) {
    err = ENOENT;
    if (program.empty()) return std::nullopt;
    // Returned without a check; if the file is missing or cannot run, posix_spawn reports it
    // later.
    if (program.find('/') != std::string::npos) return program;
    const std::string dirs = path ? *path : std::string("/bin:/usr/bin");
    bool saw_eacces = false;
    std::size_t start = 0;
    // Takes one element per turn and leaves after the one with no colon behind it. "/a::/b" is
    // tried as "/a", the current folder and "/b", and a trailing colon adds the current folder at
    // the end.
    while (true) {
        const std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = dir.empty() ? program : dir + "/" + program;
        int e = 0;
        if (is_executable_file(candidate, e)) return candidate;
        if (e == EACCES) saw_eacces = true;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    err = saw_eacces ? EACCES : ENOENT;
    return std::nullopt;
}

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged. The
// closing null is how posix_spawn finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Owns one descriptor and closes it on every way out. Copying is barred because a second close
// could hit a descriptor that has since been given the same number.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Child set-up shared by both kinds of launch: default signal dispositions and
// an empty mask (the manager may ignore SIGPIPE), stdin from /dev/null, and
// every descriptor above 2 closed.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;

    SpawnSetup(int out_fd, int err_fd, bool new_session, bool new_group, int in_fd = -1) {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t all, none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (new_session) flags |= POSIX_SPAWN_SETSID;
        if (new_group) flags |= POSIX_SPAWN_SETPGROUP;  // pgid 0: its own group
        posix_spawnattr_setflags(&attr, flags);
        // File actions run in the order they are added, so the copies to 0, 1 and 2 must come
        // before everything from 3 up is closed. The copies do not inherit close-on-exec, which is
        // why the pipe ends survive the exec.
        if (in_fd >= 0)
            posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
        else
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A negative descriptor adds no action, and the child then shares the manager's own output
        // or error stream.
        if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
        if (err_fd >= 0) posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                    int out_fd, int err_fd, bool new_session, bool new_group = false, int in_fd = -1) {
    int err = 0;
    // The search uses the PATH of the environment handed to the child, not the manager's, so a
    // program found here is one the child would find too.
    auto full = resolve(program, env.get("PATH"), err);
    if (!full) return fail(text::os_error(err));
    // The child sees the name as the caller wrote it, not the resolved path.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto cargv = c_strings(argv);
    auto cenv = c_strings(env.entries());
    SpawnSetup setup(out_fd, err_fd, new_session, new_group, in_fd);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, full->c_str(), &setup.actions, &setup.attr, cargv.data(), cenv.data());
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) return fail(text::os_error(rc));
    return pid;
}

// The raw wait status, nothing when the child cannot be waited for.
std::optional<int> wait_status(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait, which says nothing about the child, so it is simply
    // repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::nullopt;
    }
    return status;
}

// A child ended by a signal has no exit code and gives nothing, the same as one that cannot be
// waited for.
std::optional<int> wait_exit(pid_t pid) {
    const auto status = wait_status(pid);
    if (status && WIFEXITED(*status)) return WEXITSTATUS(*status);
    return std::nullopt;
}

// How the last few detached children ended, for whoever asks after the
// reaper: the newest at the back, a few dozen at most.
std::mutex ended_mu;
std::deque<std::pair<pid_t, ChildExit>> ended;
std::set<pid_t> running;  // detached children whose end is not known yet

void remember_exit(pid_t pid, const ChildExit& exit) {
    // Both changes happen under one lock, so no reader finds the child neither running nor ended.
    // The 65th entry pushes out the oldest.
    std::lock_guard lock(ended_mu);
    running.erase(pid);
    ended.emplace_back(pid, exit);
    if (ended.size() > 64) ended.pop_front();
}

// Waits for a detached child's end and keeps how it ended before reaping
// it: whoever finds its process gone finds its end too.
void reap(pid_t pid) {
    siginfo_t info{};
    int r;
    // WNOWAIT leaves the ended child unreaped, so the system cannot give its pid to a new process
    // before the end is recorded. The real reaping is the last step.
    while ((r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (r == 0) {
        ChildExit exit;
        // si_status holds an exit code or a signal number, depending on si_code, so at most one of
        // the two fields is set.
        if (info.si_code == CLD_EXITED) exit.code = info.si_status;
        if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) exit.signal = info.si_status;
        remember_exit(pid, exit);
    } else {
        std::lock_guard lock(ended_mu);
        running.erase(pid);  // not ours to wait for after all
    }
    (void)wait_status(pid);
}

}  // namespace

Environment Environment::current() {
    Environment e;
    for (char** p = environ; p && *p; ++p) e.entries_.emplace_back(*p);
    return e;
}

// Leaves exactly one entry for the name, in the place of the first. Setting A to 9 in {A=1, B=2,
// A=3} gives {A=9, B=2}; a name not yet present is added at the end.
Environment& Environment::set(std::string_view name, std::string_view value) {
    std::string entry = fmt::format("{}={}", name, value);
    bool replaced = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
        const std::string_view e = *it;
        if (e.size() > name.size() && e.substr(0, name.size()) == name && e[name.size()] == '=') {
            if (!replaced) {
                *it = entry;
                replaced = true;
                ++it;
            } else {
                it = entries_.erase(it);
            }
        } else {
            ++it;
        }
    }
    if (!replaced) entries_.push_back(std::move(entry));
    return *this;
}

// The '=' must follow the name directly, so "PATHX=1" does not answer for "PATH". "A=" gives an
// empty string, which differs from nothing, and of duplicates the first counts.
std::optional<std::string> Environment::get(std::string_view name) const {
    for (const auto& e : entries_)
        if (e.size() > name.size() && std::string_view(e).substr(0, name.size()) == name && e[name.size()] == '=')
            return e.substr(name.size() + 1);
    return std::nullopt;
}

Result<std::string> resolve_program(const std::string& program, const std::optional<std::string>& path) {
    int err = 0;
    auto full = resolve(program, path, err);
    if (!full) return fail(text::os_error(err));
    return *full;
}

bool detached_running(pid_t pid) {
    std::lock_guard lock(ended_mu);
    return running.count(pid) > 0;
}

std::optional<ChildExit> detached_exit(pid_t pid) {
    std::lock_guard lock(ended_mu);
    // Searched from the newest, because the system reuses pids and an older entry may belong to an
    // earlier child.
    for (auto it = ended.rbegin(); it != ended.rend(); ++it)
        if (it->first == pid) return it->second;
    return std::nullopt;
}

std::string exit_code_text(const std::optional<int>& code) {
    return code ? fmt::format("Some({})", *code) : std::string("None");
}

Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these ends out of programs that other threads start by other means
    // meanwhile; a stray copy of a write end would hold back the end of output.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(text::os_error(errno));
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(text::os_error(errno));
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);

    const Environment env = options.env ? *options.env : Environment::current();
    const bool limited = options.timeout.has_value();
    // A child with a time limit leads a process group of its own, so that
    // whatever it started goes with it when the limit passes.
    auto pid = spawn(program, args, env, out_w.fd, err_w.fd, false, limited);
    if (!pid) return fail(pid.error());
    // The manager must drop its own write ends, or the reads below would never see the end of
    // output.
    out_w.reset();
    err_w.reset();

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + options.timeout.value_or(std::chrono::milliseconds(0));
    ProcessOutput result;
    char buf[65536];
    // Both pipes are served in one loop, since a child blocked on a full error pipe would never
    // finish its output. A pipe ends only when every process holding its write end has closed it,
    // including those the child started.
    while (out_r.fd >= 0 || err_r.fd >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        if (out_r.fd >= 0) fds[n++] = {out_r.fd, POLLIN, 0};
        if (err_r.fd >= 0) fds[n++] = {err_r.fd, POLLIN, 0};
        int wait_ms = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = static_cast<int>(std::max<long long>(0, left.count()));
        }
        const int ready = poll(fds, n, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The remaining time is cut to whole milliseconds: with 0.4 ms left poll waits 0 ms and
        // returns early. The clock is therefore asked again before the limit counts as passed.
        if (ready == 0 && limited && clock::now() >= deadline) {
            result.timed_out = true;
            // A negative pid addresses the whole group, which exists because a limited child was
            // started as its leader.
            kill(-*pid, SIGKILL);
            kill(*pid, SIGKILL);
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // A hang-up also leads to a read, since the pipe may still hold output. It is closed
            // only when read returns 0 or a lasting error.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Fd& which = fds[i].fd == out_r.fd ? out_r : err_r;
            std::string& sink = fds[i].fd == out_r.fd ? result.out : result.err;
            const ssize_t got = ::read(which.fd, buf, sizeof buf);
            if (got > 0)
                sink.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                which.reset();
        }
    }
    // Closed before the wait, so that a child still writing after an early exit from the loop gets
    // an error or SIGPIPE and cannot block on a full pipe.
    out_r.reset();
    err_r.reset();
    result.exit_code = wait_exit(*pid);
    // The child may have exited just before the kill; a run past its limit still reports no code.
    if (result.timed_out) result.exit_code.reset();
    return result;
}

// On success the caller owns the three descriptors and has to close them, then collect the child
// with wait_child. The child leads its own process group, so it can be signalled together with
// what it starts.
Result<PipedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args,
                               const Environment& env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return fail(text::os_error(errno));
    Fd in_r(in_pipe[0]), in_w(in_pipe[1]);
    if (pipe2(out_pipe, O_CLOEXEC) != 0) return fail(text::os_error(errno));
    Fd out_r(out_pipe[0]), out_w(out_pipe[1]);
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(text::os_error(errno));
    Fd err_r(err_pipe[0]), err_w(err_pipe[1]);
    auto pid = spawn(program, args, env, out_w.fd, err_w.fd, false, true, in_r.fd);
    if (!pid) return fail(pid.error());
    PipedChild child{*pid, in_w.fd, out_r.fd, err_r.fd};
    // Clearing the numbers stops the destructors from closing them. The child's ends stay in their
    // owners and are closed on return.
    in_w.fd = out_r.fd = err_r.fd = -1;  // now the caller's
    return child;
}

std::optional<int> wait_child(pid_t pid) { return wait_exit(pid); }

Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                             DetachedIo io) {
    auto pid = spawn(program, args, env, io.out_fd, io.err_fd, true);
    if (!pid) return pid;
    {
        std::lock_guard lock(ended_mu);
        // Has to come before the reaper starts: if a short-lived child were recorded first, this
        // would mark it as running for good.
        running.insert(*pid);
    }
    // The thread holds only a copy of the pid, so it can outlive this call.
    std::thread([p = *pid] {
        name_this_thread("rm-reaper");
        reap(p);
    }).detach();
    return pid;
}

}  // namespace ravlin::shell
