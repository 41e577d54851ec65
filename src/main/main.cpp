// Process entry: the desktop window (its own program, started in this
// process's place) without arguments, else the command line (cli_table.cpp),
// whose `call` and `serve` rows run the forms below.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "base/json_reader.h"
#include "base/logger.h"
#include "commands/service/crash_notices.h"
#include "commands/service/history.h"
#include "main/app_commands.h"
#include "main/cli.h"
#include "main/host_link.h"
#include "main/hosts.h"
#include "main/http_server.h"
#include "main/launcher.h"
#include "utils/shell/process.h"

namespace ravlin {

constexpr auto log_target = log::target::main;

int usage() {
    std::fprintf(stderr,
                 "usage: ravlin-manager call <command> [<json-args>]\n"
                 "Run 'ravlin-manager commands' for the commands and their arguments.\n");
    return 2;
}

// `ravlin-manager call <command> [<json-args>]`: the result (or the error
// message as a JSON string) on stdout; exit 0 on success, 1 on failure.
int run_call(int argc, char** argv, const std::string& host) {
    if (argc < 3 || argc > 4) return usage();
    Json args = Json::object();
    if (argc == 4) {
        auto parsed = read_json<Json>(argv[3]);
        if (!parsed) {
            // The parser's message may quote a broken UTF-8 sequence.
            const Json message = "invalid JSON arguments: " + parsed.error();
            std::printf("%s\n", message.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
            return 1;
        }
        args = std::move(*parsed);
    }
    const auto outcome = hosts::invoke_on(app_registry(), host, argv[2], args);
    const Json out = outcome.ok() ? outcome.value() : Json(outcome.error());
    std::printf("%s\n", out.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return outcome.ok() ? 0 : 1;
}

int serve_usage() {
    std::fprintf(stderr, "usage: ravlin-manager serve [--port N] [--open]\n");
    return 2;
}

// xdg-open with the address as its own argument, launched like every
// detached child: no inherited descriptors (the listening socket stays ours),
// default signal handling, reaped when it ends.
void open_in_browser(const std::string& url) {
    if (auto pid = shell::spawn_detached("xdg-open", {url}, shell::Environment::current(), {}); !pid)
        log::warn(log_target, "[浏览器] 无法启动 xdg-open: {}", pid.error());
}

int run_serve(int argc, char** argv) {
    ServeOptions options;
    options.fallback_to_free_port = true;
    bool open = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--open") {
            open = true;
        } else if (arg == "--port" && i + 1 < argc) {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || n < 0 || n > 65535) return serve_usage();
            options.port = static_cast<int>(n);
            options.fallback_to_free_port = false;
        } else {
            return serve_usage();
        }
    }

    // Every thread started from here on inherits the blocked signals; this
    // thread takes them with sigwait.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    service::set_default_caller(service::Caller::browser);
    // Lives until the process ends: a command may still be running at exit.
    auto* server = new HttpServer(app_registry(), options);
    if (auto started = server->start(); !started.ok()) {
        std::fprintf(stderr, "运行应用失败: %s\n", started.error().c_str());
        return 1;
    }
    log::info(log_target, "[浏览器] 浏览器模式已启动: http://127.0.0.1:{}/", server->port());
    std::printf("%s\n", server->address().c_str());
    std::fflush(stdout);
    if (open) open_in_browser(server->address());
    // The run history and the resource chart while the page may be open.
    service::start_gateway_watch();

    int sig = 0;
    sigwait(&stop_signals, &sig);
    log::info(log_target, "[浏览器] 收到信号 {}，退出", sig);
    return 0;
}

int run_window(char** argv) {
    if (!display_available()) {
        std::fprintf(stderr,
                     "运行应用失败: 没有图形显示 (DISPLAY / WAYLAND_DISPLAY 未设置)。\n"
                     "在桌面会话中运行 ravlin-manager，或在无显示的机器上使用 xvfb-run ravlin-manager。\n");
        return 1;
    }
    return exec_window_program(argv);
}

}  // namespace ravlin

int main(int argc, char** argv) {
    // Children's pipes may close early; that must never kill the manager.
    std::signal(SIGPIPE, SIG_IGN);
    ravlin::log::init();
    const int status = argc == 1 ? ravlin::run_window(argv) : ravlin::cli::run(argc, argv);
    // `--host` calls leave their ssh connection open for the next call; end it.
    ravlin::hosts::HostLinks::shared().close_all();
    std::fflush(stdout);
    std::fflush(stderr);
    // Workers may still be running a command; leave without tearing down
    // the objects they use.
    _exit(status);
}
