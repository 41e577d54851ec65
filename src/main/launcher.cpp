/*
 * Checks for a graphical session and swaps this process for the window program. The path of the
 * running executable gives a directory, the directory gives two candidate paths, and the first one
 * that is executable is run with the caller's arguments. A return from that exec means failure, so
 * control reaches the caller only with status 1.
 */
#include "main/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef RAVLIN_LIBEXEC_FROM_BIN
#define RAVLIN_LIBEXEC_FROM_BIN "../libexec/ravlin-manager"
#endif

namespace ravlin {
namespace {

// The running program: from the kernel where it can say, else from argv[0]
// when that names a path.
std::string self_path(const char* argv0) {
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the returned length bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) return std::string(buf, static_cast<std::size_t>(n));
    if (!argv0 || !std::strchr(argv0, '/')) return {};
    char* real = ::realpath(argv0, nullptr);
    std::string path = real ? real : argv0;
    std::free(real);
    return path;
}

std::string dir_of(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Build-tree path first, then the installed one: with the default macro, /usr/bin yields
// /usr/bin/ravlin-manager-window, then /usr/libexec/ravlin-manager/ravlin-manager-window. The ".."
// is folded textually, without consulting the filesystem.
std::vector<std::string> window_program_candidates(const std::string& dir) {
    const auto at = [](const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); };
    return {at(dir + "/" + kWindowProgram), at(dir + "/" + RAVLIN_LIBEXEC_FROM_BIN + "/" + kWindowProgram)};
}

}  // namespace

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as unset.
    return (x && *x) || (w && *w);
}

int exec_window_program(char** argv) {
    const std::string self = self_path(argv[0]);
    const auto candidates = window_program_candidates(dir_of(self));
    for (const auto& path : candidates) {
        if (::access(path.c_str(), X_OK) != 0) continue;
        // The window names this program in the gateway's unit and the login
        // entry; it removes the variable before starting anything.
        if (!self.empty()) ::setenv(kManagerProgramVariable, self.c_str(), 1);
        argv[0] = const_cast<char*>(path.c_str());
        ::execv(path.c_str(), argv);
        // Reached only when execv fails; later candidates are not tried.
        std::fprintf(stderr, "运行应用失败: 无法启动窗口程序 %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::string looked;
    for (const auto& path : candidates) looked += "\n  " + path;
    std::fprintf(stderr,
                 "运行应用失败: 找不到窗口程序 %s，已查找:%s\n"
                 "请重新安装 ravlin-manager；也可以用 ravlin-manager serve 在浏览器中打开界面。\n",
                 kWindowProgram, looked.c_str());
    return 1;
}

}  // namespace ravlin
