/*
 * Caps how many processes and threads can exist at once by creating a temporary cgroup. The
 * mounted pids hierarchy and this process's own group are found from /proc, then a folder made
 * directly under the mount becomes the new group. From there on, everything is a read or write of
 * the control files in that folder. The group must be empty before it can be removed, so a process
 * that entered goes home first.
 */
#include "support/task_limit.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace ravlin::test {
namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool write_to(const std::string& path, const std::string& value) {
    std::ofstream out(path);
    out << value;
    // The kernel's refusal of a value shows only once the buffered bytes are written, so flush
    // before testing the stream.
    out.flush();
    return static_cast<bool>(out);
}

bool lists(const std::string& list, const std::string& item, char sep) {
    std::istringstream in(list);
    for (std::string w; std::getline(in, w, sep);)
        if (w == item) return true;
    return false;
}

// The pids hierarchy's mount point and this process's group in it: a cgroup
// v1 "pids" mount, else the v2 mount when its root hands out pids.
bool find_pids_hierarchy(std::string& mount, std::string& own, std::string& why) {
    std::string v1_mount, v2_mount, v1_path, v2_path;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        // ID PARENT DEV ROOT MOUNT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        const auto w = words(line);
        // The number of optional fields varies, so type and super options are counted from the
        // dash. In "30 23 0:26 / /sys/fs/cgroup/pids rw shared:9 - cgroup cgroup rw,pids", w[4] is
        // the mount point and dash[3] is "rw,pids".
        const auto dash = std::find(w.begin(), w.end(), "-");
        if (w.size() < 5 || std::distance(dash, w.end()) < 4) continue;
        if (dash[1] == "cgroup" && lists(dash[3], "pids", ',')) v1_mount = w[4];
        if (dash[1] == "cgroup2") v2_mount = w[4];
    }
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // ID:CONTROLLERS:PATH; v2 has no controllers.
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (controllers.empty()) v2_path = line.substr(second + 1);
        if (lists(controllers, "pids", ',')) v1_path = line.substr(second + 1);
    }
    if (!v1_mount.empty() && !v1_path.empty()) {
        mount = v1_mount;
        own = v1_mount + v1_path;
        return true;
    }
    if (v2_mount.empty()) {
        why = "no cgroup pids controller is mounted";
        return false;
    }
    // Child groups get only the controllers listed here; without pids, a new folder would have no
    // pids.max.
    std::ifstream subtree(v2_mount + "/cgroup.subtree_control");
    std::string enabled;
    std::getline(subtree, enabled);
    if (!lists(enabled, "pids", ' ')) {
        why = "the cgroup v2 root does not hand out the pids controller";
        return false;
    }
    mount = v2_mount;
    own = v2_mount + v2_path;
    return true;
}

}  // namespace

std::unique_ptr<TaskLimit> TaskLimit::make(std::string& why) {
    if (geteuid() != 0) {
        why = "making a cgroup needs root";
        return nullptr;
    }
    std::string mount, own;
    if (!find_pids_hierarchy(mount, own, why)) return nullptr;
    static std::atomic<int> serial{0};
    // The PID separates test programs running side by side, the serial separates limits within one
    // process.
    const std::string dir = mount + "/ravlin-test-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    std::error_code ec;
    if (!std::filesystem::create_directory(dir, ec)) {
        why = "cannot make " + dir + ": " + ec.message();
        return nullptr;
    }
    return std::unique_ptr<TaskLimit>(new TaskLimit(dir, own));
}

// Leaving comes first because rmdir refuses a group that still has tasks. The retries give up
// after about 2 seconds, 100 times 20 ms.
TaskLimit::~TaskLimit() {
    if (entered_) write_to(home_ + "/cgroup.procs", std::to_string(getpid()));
    // A process that just ended may still be counted for a moment.
    for (int i = 0; i < 100 && rmdir(dir_.c_str()) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool TaskLimit::set_max(int tasks) { return write_to(dir_ + "/pids.max", std::to_string(tasks)); }

int TaskLimit::current() const {
    std::ifstream in(dir_ + "/pids.current");
    // Stays -1 when the file cannot be opened, which differs from 0 for an empty group.
    int n = -1;
    in >> n;
    return n;
}

bool TaskLimit::enter() {
    // Success is remembered so that the destructor moves the process back only if it really moved.
    entered_ = write_to(dir_ + "/cgroup.procs", std::to_string(getpid()));
    return entered_;
}

// The shell running the line expands $$ to its own PID, and a later exec keeps that PID and its
// group.
std::string TaskLimit::join_command() const { return "echo $$ > '" + dir_ + "/cgroup.procs'"; }

}  // namespace ravlin::test
