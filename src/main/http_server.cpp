#include "main/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/logger.h"
#include "base/registry.h"
#include "base/secure_random.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "main/assets.h"
#include "main/bridge.h"
#include "utils/shell/process.h"

namespace ravlin {
namespace {

constexpr auto log_target = log::target::main;
constexpr const char* kHost = "127.0.0.1";

// Each connection gets a thread of its own pool: a bridge call that takes
// 15 seconds (a gateway start) or longer (an install) never holds up the
// status polls. Idle threads leave after a few seconds.
class ConnectionQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { pool_.submit(std::move(fn)); }
    void shutdown() override {}  // the pool's destructor waits for running connections

private:
    WorkerPool pool_{std::chrono::seconds(5)};
};

// Only SO_REUSEADDR: the library's default adds SO_REUSEPORT, which would let a
// second server bind the same port and take a share of the requests.
void socket_options(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
    for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
        const std::string value = req.get_header_value("Cookie", i);
        std::string_view header = value;
        while (!header.empty()) {
            const auto semi = header.find(';');
            std::string_view pair = header.substr(0, semi);
            header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            const auto eq = pair.find('=');
            if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
        }
    }
    return {};
}

void security_headers(httplib::Response& res) {
    if (res.has_header("Referrer-Policy")) return;
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy", "frame-ancestors 'none'");
    res.set_header("Cache-Control", "no-store");
}

void json_reply(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=utf-8");
}

void json_error(httplib::Response& res, int status, std::string_view message) {
    json_reply(res, status, Json{{"ok", false}, {"error", message}});
}

constexpr std::string_view kNeedToken = "需要访问令牌：请打开 ravlin-manager serve 打印的完整地址 (带 ?token=...)";

void need_token_page(httplib::Response& res) {
    res.status = 401;
    res.set_content(std::string("<!doctype html><meta charset=\"utf-8\"><title>Ravlin Manager</title>"
                                "<p>") +
                        std::string(kNeedToken) +
                        "</p><p>Open the full address printed by <code>ravlin-manager serve</code>.</p>",
                    "text/html; charset=utf-8");
}

// Only a same-site path may follow the redirect ("//host" would leave the site).
std::string clean_location(const std::string& path) {
    if (path.empty() || path[0] != '/' || (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) ||
        path.find_first_of("\r\n\\") != std::string::npos)
        return "/";
    return path;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
    // The length of the secret is public; the content is compared without
    // an early exit.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

struct HttpServer::Impl {
    const Registry& registry;
    ServeOptions options;
    std::string token = secure_random_hex(32);
    std::string session = secure_random_hex(32);
    httplib::Server server;
    std::thread thread;
    std::atomic<bool> ended{false};
    int port = 0;
    std::array<std::string, 3> hosts;

    Impl(const Registry& r, ServeOptions o) : registry(r), options(o) {}

    bool host_allowed(const httplib::Request& req) const {
        if (req.get_header_value_count("Host") != 1) return false;
        const std::string host = text::ascii_lower(req.get_header_value("Host"));
        return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
    }

    bool origin_allowed(const httplib::Request& req) const {
        if (!req.has_header("Origin")) return true;
        if (req.get_header_value_count("Origin") != 1) return false;
        const std::string origin = text::ascii_lower(req.get_header_value("Origin"));
        for (const auto& h : hosts)
            if (origin == "http://" + h) return true;
        return false;
    }

    bool has_session(const httplib::Request& req) const {
        const std::string value = cookie_value(req, cookie_name());
        return !value.empty() && constant_time_equal(value, session);
    }

    std::string cookie_name() const { return "ravlin_manager_" + std::to_string(port); }

    // Every request passes here first; anything refused never reaches a route.
    httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
        security_headers(res);
        if (!host_allowed(req)) {
            log::warn(log_target, "[浏览器] 拒绝请求: Host 不允许 ({})", req.get_header_value("Host"));
            json_error(res, 403, "forbidden: Host header not allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!origin_allowed(req)) {
            log::warn(log_target, "[浏览器] 拒绝请求: 跨源 ({})", req.get_header_value("Origin"));
            json_error(res, 403, "forbidden: cross-origin request");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "GET" && req.has_param("token")) {
            if (!constant_time_equal(req.get_param_value("token"), token)) {
                log::warn(log_target, "[浏览器] 拒绝请求: 令牌错误");
                need_token_page(res);
                return httplib::Server::HandlerResponse::Handled;
            }
            // The secret leaves the address bar at once; the cookie carries the session.
            res.set_header("Set-Cookie", cookie_name() + "=" + session + "; Path=/; HttpOnly; SameSite=Strict");
            res.set_redirect(clean_location(req.path), 303);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!has_session(req)) {
            if (req.method == "GET" || req.method == "HEAD")
                need_token_page(res);
            else
                json_error(res, 401, kNeedToken);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void serve_file(const httplib::Request& req, httplib::Response& res) const {
        const assets::Asset* asset = assets::find(req.path);
        if (!asset) {
            res.status = 404;
            res.set_content("not found", "text/plain; charset=utf-8");
            return;
        }
        std::string_view body(reinterpret_cast<const char*>(asset->data), asset->size);
        const std::string mime(asset->mime);
        if (asset->path == "index.html")
            res.set_content(inject_bridge(body), mime);
        else
            res.set_content(body.data(), body.size(), mime);
    }

    void invoke(const httplib::Request& req, httplib::Response& res) const {
        // A cross-site form can only send text/plain, urlencoded or multipart bodies.
        std::string media = text::ascii_lower(req.get_header_value("Content-Type"));
        media = media.substr(0, media.find(';'));
        media.erase(0, media.find_first_not_of(" \t"));
        media.erase(media.find_last_not_of(" \t") + 1);
        if (media != "application/json") {
            json_error(res, 415, "Content-Type must be application/json");
            return;
        }
        const Json body = Json::parse(req.body, nullptr, false);
        if (body.is_discarded() || !body.is_object() || !body.contains("cmd") || !body["cmd"].is_string()) {
            json_error(res, 400, "body must be a JSON object {\"cmd\": string, \"args\": object}");
            return;
        }
        const std::string cmd = body["cmd"].get<std::string>();
        const Json args = body.contains("args") ? body["args"] : Json(nullptr);
        // Runs on this connection's own thread (see ConnectionQueue).
        const auto outcome = registry.invoke(cmd, args);
        if (outcome.ok())
            json_reply(res, 200, Json{{"ok", true}, {"value", outcome.value()}});
        else
            json_reply(res, 200, Json{{"ok", false}, {"error", outcome.error()}});
    }
};

HttpServer::HttpServer(const Registry& registry, ServeOptions options)
    : impl_(std::make_unique<Impl>(registry, options)) {}

HttpServer::~HttpServer() { stop(); }

Status HttpServer::start() {
    auto& s = impl_->server;
    s.new_task_queue = [] { return new ConnectionQueue(); };
    s.set_socket_options(socket_options);
    s.set_payload_max_length(impl_->options.max_body);
    s.set_keep_alive_timeout(2);
    s.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return impl_->gate(req, res); });
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->serve_file(req, res); });
    s.Post("/api/invoke", [this](const httplib::Request& req, httplib::Response& res) { impl_->invoke(req, res); });
    // Statuses the library sets itself (413 body too large, 404 ...) still answer in JSON.
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        security_headers(res);
        if (res.body.empty())
            json_error(res, res.status,
                       res.status == 413 ? "request body too large" : "HTTP " + std::to_string(res.status));
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        json_error(res, 500, "internal error");
    });

    int port = impl_->options.port;
    if (port == 0) {
        port = s.bind_to_any_port(kHost);
    } else if (!s.bind_to_port(kHost, port)) {
        if (!impl_->options.fallback_to_free_port)
            return fail("无法监听 " + std::string(kHost) + ":" + std::to_string(port) + ": " + std::strerror(errno));
        log::warn(log_target, "[浏览器] 端口 {} 已被占用，改用空闲端口", port);
        port = s.bind_to_any_port(kHost);
    }
    if (port <= 0) return fail(std::string("无法监听 127.0.0.1: ") + std::strerror(errno));
    impl_->port = port;
    const std::string p = std::to_string(port);
    impl_->hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
    impl_->thread = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->ended = true;
    });
    // stop() is a no-op until the loop runs: wait for it, so a stop right
    // after start cannot leave the loop running forever.
    while (!impl_->server.is_running() && !impl_->ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (impl_->ended) {
        impl_->thread.join();
        return fail("无法监听 127.0.0.1:" + std::to_string(port));
    }
    return {};
}

void HttpServer::stop() {
    if (!impl_ || !impl_->thread.joinable()) return;
    impl_->server.stop();
    impl_->thread.join();
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& HttpServer::token() const { return impl_->token; }

std::string HttpServer::cookie_name() const { return impl_->cookie_name(); }

}  // namespace ravlin
