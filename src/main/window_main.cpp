// The desktop window's program: started by `ravlin-manager` in its own place
// (or directly), so only the desktop start loads the web-view libraries.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/logger.h"
#include "commands/service/background_service.h"
#include "commands/service/history.h"
#include "main/app_commands.h"
#include "main/launcher.h"
#include "main/window.h"

int main() {
    // Children's pipes may close early; that must never kill the manager.
    std::signal(SIGPIPE, SIG_IGN);
    // The program that started this window runs the gateway's unit; the
    // variable goes before any child could inherit it.
    if (const char* manager = std::getenv(ravlin::kManagerProgramVariable); manager && *manager) {
        ravlin::service::set_manager_program(std::string(manager));
        ::unsetenv(ravlin::kManagerProgramVariable);
    }
    ravlin::log::init();
    ravlin::service::set_default_caller(ravlin::service::Caller::window);
    ravlin::log::info(ravlin::log::target::main, "🦞 Ravlin Manager 启动");
    const int status = ravlin::make_web_window(ravlin::WindowConfig{}, ravlin::app_registry())->run();
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers may still be running a command; leave without tearing down
    // the objects they use.
    _exit(status);
}
