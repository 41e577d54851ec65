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

// The folder of the running program: from the kernel where it can say,
// else from argv[0] when that names a path.
std::string self_dir(const char* argv0) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path;
    if (n > 0) {
        path.assign(buf, static_cast<std::size_t>(n));
    } else if (argv0 && std::strchr(argv0, '/')) {
        char* real = ::realpath(argv0, nullptr);
        path = real ? real : argv0;
        std::free(real);
    }
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> window_program_candidates(const std::string& dir) {
    const auto at = [](const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); };
    return {at(dir + "/" + kWindowProgram), at(dir + "/" + RAVLIN_LIBEXEC_FROM_BIN + "/" + kWindowProgram)};
}

}  // namespace

bool display_available() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

int exec_window_program(char** argv) {
    const auto candidates = window_program_candidates(self_dir(argv[0]));
    for (const auto& path : candidates) {
        if (::access(path.c_str(), X_OK) != 0) continue;
        argv[0] = const_cast<char*>(path.c_str());
        ::execv(path.c_str(), argv);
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
