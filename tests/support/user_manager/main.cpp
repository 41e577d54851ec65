// The main of the tests against a real systemd user manager (files named
// `*_system_test.cpp`, ctest label `system`). Started by ctest (as root),
// the program runs itself again inside user_manager.sh: as that script's
// throw-away user, beside a fresh `systemd --user`, holding the lock of TCP
// 18789 (the gateway binds it). Listing the tests needs none of that.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool inside_user_manager() { return std::getenv("USER_MANAGER_PID_FILE") != nullptr; }

bool listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

[[noreturn]] void run_inside(int argc, char** argv) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink /proc/self/exe");
        std::exit(1);
    }
    self[n] = '\0';
    std::vector<std::string> args{"flock", "/tmp/ravlin-test-port-18789.lock", "bash", RAVLIN_USER_MANAGER_SCRIPT,
                                  "run"};
    for (const char* name : {"RAVLIN_MANAGER_BIN", "RAVLIN_STANDIN_BIN", "RAVLIN_MANAGER_LOG", "GTEST_COLOR"})
        args.insert(args.end(), {"--pass", name});
    args.insert(args.end(), {"--", self});
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execvp(cargs[0], cargs.data());
    std::perror("flock");
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (!inside_user_manager() && !listing(argc, argv)) run_inside(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
