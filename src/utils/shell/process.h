#pragma once
// The one place where child processes are started. Programs get their
// arguments as separate strings (never a shell line), an explicit
// environment, an empty standard input and no descriptor of ours besides the
// three standard ones.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ravlin::shell {

// "NAME=VALUE" strings, in order; a later entry of the same name wins.
class Environment {
public:
    // A copy of this process's environment.
    static Environment current();

    // Replaces (or adds) one variable, keeping its position when present.
    Environment& set(std::string_view name, std::string_view value);
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<std::string>& entries() const { return entries_; }

private:
    std::vector<std::string> entries_;
};

struct ProcessOutput {
    std::optional<int> exit_code;  // nothing when ended by a signal
    std::string out;               // raw bytes
    std::string err;
    bool timed_out = false;  // killed because the time limit passed

    bool success() const { return exit_code && *exit_code == 0; }
};

struct RunOptions {
    // Nothing: the manager's own environment.
    std::optional<Environment> env;
    // Nothing: no limit. When it passes the child and every process of its
    // group (it leads one of its own) are killed (signal 9); the child is reaped.
    std::optional<std::chrono::milliseconds> timeout;
};

// Runs `program` (a path, or a name looked up on the PATH of the child's
// environment) with `args` to completion, reading stdout and stderr at once so
// a child that fills both pipes never blocks. Failure: the child could not be
// started; the message is the system's error text.
Result<ProcessOutput> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options = {});

// Where a detached child's stdout/stderr go: a descriptor we own (it is
// duplicated into the child), or -1 to let the child share ours.
struct DetachedIo {
    int out_fd = -1;
    int err_fd = -1;
};

// Starts a child that is never waited for by the caller: it gets a session of
// its own (it survives the manager and its terminal), /dev/null as standard
// input, and a background thread reaps it when it ends so it never lingers as
// a zombie while the manager runs. Returns its PID.
Result<pid_t> spawn_detached(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                             DetachedIo io);

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
};
// How a child of spawn_detached ended, once its reaper has collected it;
// nothing while it runs, or when it was not ours. It is known before the
// child is reaped, so once its process is gone from /proc it is there.
std::optional<ChildExit> detached_exit(pid_t pid);
// A child of spawn_detached whose end is not known yet: it runs, or it has
// just ended and its reaper has not come round (a loaded machine).
bool detached_running(pid_t pid);

// A long-lived child that talks to us over pipes on its three standard
// descriptors (ssh carrying a remote session). It leads a process group of
// its own; the caller owns the three descriptors (close-on-exec) and reaps
// the child with wait_child.
struct PipedChild {
    pid_t pid = -1;
    int in = -1;   // its standard input
    int out = -1;  // its standard output
    int err = -1;  // its standard error
};
Result<PipedChild> spawn_piped(const std::string& program, const std::vector<std::string>& args,
                               const Environment& env);
// Waits for a child; its exit code, nothing when a signal ended it.
std::optional<int> wait_child(pid_t pid);

// The exit code in its optional form: "Some(3)" or "None".
std::string exit_code_text(const std::optional<int>& code);

// The full path execvp would run for `program` with the given PATH value, or
// the errno explaining why there is none.
Result<std::string> resolve_program(const std::string& program, const std::optional<std::string>& path);

}  // namespace ravlin::shell
