// A light command on another machine over the bridge's open connection,
// against two references measured in the same run, in interleaved rounds
// (medians of the rounds' means):
//   - `ssh box true` over an open control connection (ControlMaster): the
//     least a separate ssh command can cost; target: bridge ≤ 1.5 × this;
//   - the same command here through `ravlin-manager call`.
// "The other machine" is a real sshd on 127.0.0.1 run by
// tests/support/real_sshd.sh (root: it adds a throw-away user).
//
//   build/bench/hosts_bench [rounds] [calls per round]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_home.h"
#include "main/host_bridge.h"
#include "main/host_link.h"
#include "main/hosts.h"
#include "utils/shell/process.h"

namespace {

using Clock = std::chrono::steady_clock;

int sh(const std::string& command) { return std::system(command.c_str()) == 0 ? 0 : 1; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " " + five;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ravlin;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const int per_round = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::string script = RAVLIN_SOURCE_DIR "/tests/support/real_sshd.sh";
    const std::string manager = RAVLIN_MANAGER_BIN;

    bench::BenchHome home;
    std::string tmpl = "/tmp/ravlin-bench-sshd-XXXXXX";
    const std::string dir = mkdtemp(tmpl.data());
    const int started =
        std::system(("'" + script + "' start '" + dir + "' '" + manager + "' '" + home.path() + "'").c_str());
    if (started != 0) {
        std::fprintf(stderr, "hosts_bench: the real sshd could not start (see above); nothing measured\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    const std::string config = home.path() + "/.ssh/config";
    const std::string control = dir + "/control";
    const std::vector<std::string> over_master = {
        "-F", config, "-o", "ControlMaster=no", "-o", "ControlPath=" + control, "box", "true"};
    int status = 0;
    if (!hosts::save_host("box", "box").ok() ||
        sh("ssh -F '" + config + "' -o BatchMode=yes -o ControlMaster=yes -o ControlPath='" + control +
           "' -o ControlPersist=no -f -N box") != 0 ||
        // The reference must really go over the master, not connect anew.
        sh("ssh -F '" + config + "' -o ControlPath='" + control + "' -O check box 2>/dev/null") != 0) {
        std::fprintf(stderr, "hosts_bench: set-up failed\n");
        status = 1;
    }

    auto link = hosts::HostLinks::shared().get("box", "box");
    struct Case {
        const char* what;
        std::function<bool()> once;
        std::vector<double> ms;
    };
    std::vector<Case> cases = {
        {"get_hosts over the bridge (open connection)",
         [&] { return link->call("get_hosts", Json::object()).ok(); },
         {}},
        {"bridge.ping over the bridge (protocol only)",
         [&] { return link->call(kBridgePing, Json::object()).ok(); },
         {}},
        {"ssh box true over ControlMaster",
         [&] {
             auto r = shell::run_process("ssh", over_master);
             return r && r->success();
         },
         {}},
        {"ravlin-manager call get_hosts, here",
         [&] {
             auto r = shell::run_process(manager, {"call", "get_hosts"});
             return r && r->success();
         },
         {}},
    };
    for (auto& c : cases)
        if (status == 0 && !c.once()) {  // also warms each path up
            std::fprintf(stderr, "hosts_bench: %s failed\n", c.what);
            status = 1;
        }

    for (int r = 0; status == 0 && r < rounds; ++r) {
        for (auto& c : cases) {
            const auto start = Clock::now();
            for (int i = 0; i < per_round; ++i) c.once();
            c.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count() / per_round);
        }
    }

    if (status == 0) {
        std::printf(
            "load average (1, 5 min) at the end: %s; %d rounds of %d calls each, medians of the rounds' means\n",
            load_average().c_str(), rounds, per_round);
        for (const auto& c : cases) std::printf("  %-46s %8.3f ms\n", c.what, median(c.ms));
        const double bridge = median(cases[0].ms), ssh_true = median(cases[2].ms), local = median(cases[3].ms);
        std::printf("ratio bridge / ssh true over ControlMaster: %.3f (target <= 1.5)\n", bridge / ssh_true);
        std::printf("ratio bridge / local call:                   %.3f\n", bridge / local);
    }

    hosts::HostLinks::shared().close_all();
    sh("ssh -F '" + config + "' -o ControlPath='" + control + "' -O exit box 2>/dev/null");
    sh("'" + script + "' stop '" + dir + "'");
    std::filesystem::remove_all(dir);
    return status;
}
