#pragma once
// For tests that run inside user_manager.sh (files `*_system_test.cpp`):
// the real user manager of the throw-away user this process runs as. HOME is
// that user's passwd home, so what the manager writes there is what the
// user's systemd and the units it starts see.
//
//   EXPECT_EQ(test::UserManager::property("ravlin-gateway.service", "ActiveState"), "active");
//   test::UserManager::restart();   // as a new login: units wanted by default.target start again
//   ASSERT_TRUE(test::wait_until([] { return …; }, 10s));
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace ravlin::test {

// Asks `done` every `every` until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                       std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// Single quotes for /bin/sh.
inline std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class UserManager {
public:
    static std::string home() {
        const char* h = std::getenv("HOME");
        return h ? h : "";
    }

    // `systemctl --user ARGS` (ARGS as a shell line): exit status, stdout and stderr.
    static Run systemctl(const std::string& args) { return run_shell("systemctl --user " + args + " 2>&1"); }

    // One property of a unit, or of the manager itself when `unit` is empty.
    static std::string property(const std::string& unit, const std::string& name) {
        auto out = run_shell("systemctl --user show " + (unit.empty() ? "" : sh_quote(unit) + " ") +
                             "--property=" + name + " --value")
                       .out;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    // "running", "degraded" (a unit failed) …
    static std::string system_state() {
        auto out = run_shell("systemctl --user is-system-running").out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // The user manager ends (stopping every unit) and user_manager.sh starts
    // a new one, as at the next login; returns once that one runs.
    static bool restart() {
        const std::string before = pid();
        (void)systemctl("exit");
        return wait_until(
            [&] {
                const std::string now = pid();
                if (now.empty() || now == before) return false;
                const std::string state = system_state();
                return state == "running" || state == "degraded";
            },
            std::chrono::seconds(30));
    }

private:
    static std::string pid() {
        const char* file = std::getenv("USER_MANAGER_PID_FILE");
        return file ? read_file(file) : "";
    }
};

}  // namespace ravlin::test
