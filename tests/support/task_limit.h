#pragma once
// A real limit on tasks (processes and threads together) from the cgroup
// "pids" controller: what systemd's TasksMax and a container's pids.max set.
#include <sys/types.h>

#include <memory>
#include <string>

namespace ravlin::test {

class TaskLimit {
public:
    // Nothing, with the reason in `why`, where this machine cannot make one
    // (not root, no pids controller).
    static std::unique_ptr<TaskLimit> make(std::string& why);
    // Moves this process back where it was (if it entered) and removes the
    // group; processes that joined it must have ended.
    ~TaskLimit();
    TaskLimit(const TaskLimit&) = delete;
    TaskLimit& operator=(const TaskLimit&) = delete;

    bool set_max(int tasks);
    int current() const;  // tasks in the group now
    // This process, every thread of it, into the group.
    bool enter();
    // A shell line that moves the shell running it into the group: run it,
    // then exec the program to limit.
    std::string join_command() const;

private:
    TaskLimit(std::string dir, std::string home) : dir_(std::move(dir)), home_(std::move(home)) {}
    std::string dir_;   // the group's folder
    std::string home_;  // the folder of this process's own group
    bool entered_ = false;
};

}  // namespace ravlin::test
