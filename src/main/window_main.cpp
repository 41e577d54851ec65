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
    ravlin::WindowConfig config;
    // RAVLIN_MANAGER_PAGE=logs opens on that page (benchmarks of a page left
    // open); only a plain page id reaches the address.
    if (const char* page = std::getenv("RAVLIN_MANAGER_PAGE"); page && *page) {
        const std::string id(page);
        if (id.size() <= 20 && id.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
            config.page += "#page=" + id;
    }
    const int status = ravlin::make_web_window(config, ravlin::app_registry())->run();
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers may still be running a command; leave without tearing down
    // the objects they use.
    _exit(status);
}
