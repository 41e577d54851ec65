// The desktop window's program: started by `ravlin-manager` in its own place
// (or directly), so only the desktop start loads the web-view libraries.
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "base/logger.h"
#include "main/app_commands.h"
#include "main/window.h"

int main() {
    // Children's pipes may close early; that must never kill the manager.
    std::signal(SIGPIPE, SIG_IGN);
    ravlin::log::init();
    ravlin::log::info(ravlin::log::target::main, "🦞 Ravlin Manager 启动");
    const int status = ravlin::make_web_window(ravlin::WindowConfig{}, ravlin::app_registry())->run();
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers may still be running a command; leave without tearing down
    // the objects they use.
    _exit(status);
}
