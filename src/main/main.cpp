// Process entry: the desktop window, or one command from the command line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "main/http_server.h"
#include "main/logger.h"
#include "main/registry.h"
#include "main/window.h"

namespace {

using ravlin::Json;

int usage() {
    std::fprintf(stderr,
                 "usage: ravlin-manager                      open the window\n"
                 "       ravlin-manager call <command> [<json-args>]\n"
                 "       ravlin-manager serve [--port N] [--open]   the interface in a browser (127.0.0.1)\n");
    return 2;
}

// `ravlin-manager call <command> [<json-args>]`: the result (or the error
// message as a JSON string) on stdout; exit 0 on success, 1 on failure.
int run_call(int argc, char** argv) {
    if (argc < 3 || argc > 4) return usage();
    Json args = Json::object();
    if (argc == 4) {
        args = Json::parse(argv[3], nullptr, false);
        if (args.is_discarded()) {
            std::printf("%s\n", Json("invalid JSON arguments").dump().c_str());
            return 1;
        }
    }
    const auto outcome = ravlin::Registry::app().invoke(argv[2], args);
    const Json out = outcome.ok() ? outcome.value() : Json(outcome.error());
    std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return outcome.ok() ? 0 : 1;
}

int run_window() {
    if (!ravlin::display_available()) {
        std::fprintf(stderr,
                     "运行应用失败: 没有图形显示 (DISPLAY / WAYLAND_DISPLAY 未设置)。\n"
                     "在桌面会话中运行 ravlin-manager，或在无显示的机器上使用 xvfb-run ravlin-manager。\n");
        return 1;
    }
    return ravlin::make_web_window(ravlin::WindowConfig{}, ravlin::Registry::app())->run();
}

}  // namespace

int main(int argc, char** argv) {
    // Children's pipes may close early; that must never kill the manager.
    std::signal(SIGPIPE, SIG_IGN);
    ravlin::log::init();
    int status;
    if (argc >= 2 && std::strcmp(argv[1], "call") == 0) {
        status = run_call(argc, argv);
    } else if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) {
        ravlin::log::info(ravlin::log::target::main, "🦞 Ravlin Manager 启动");
        status = ravlin::run_serve(argc, argv);
    } else if (argc == 1) {
        ravlin::log::info(ravlin::log::target::main, "🦞 Ravlin Manager 启动");
        status = run_window();
    } else {
        status = usage();
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers may still be running a command; leave without tearing down
    // the objects they use.
    _exit(status);
}
