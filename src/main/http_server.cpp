#include "main/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "base/logger.h"
#include "base/registry.h"
#include "base/secure_random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/worker_pool.h"
#include "main/assets.h"
#include "main/bridge.h"

namespace ravlin {
namespace {

constexpr auto log_target = log::target::main;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNeedToken = "需要访问令牌：请打开 ravlin-manager serve 打印的完整地址 (带 #token=...)";
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kBodyTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Before closing a connection that may still have input on its way, read
// and drop a little of it: closing with unread input resets the connection,
// and the client could lose the reply that says what went wrong.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 4 << 20;

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Content Too Large";
        case 415: return "Unsupported Media Type";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        case 505: return "HTTP Version Not Supported";
        default: return "Unknown";
    }
}

struct Request {
    std::string method, target, path;
    bool http10 = false;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    std::size_t count(std::string_view name) const {
        return static_cast<std::size_t>(
            std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; }));
    }
    const std::string* header(std::string_view name) const {
        for (const auto& h : headers)
            if (h.first == name) return &h.second;
        return nullptr;
    }
    std::string value(std::string_view name) const {
        const std::string* v = header(name);
        return v ? *v : std::string();
    }
};

struct Response {
    int status = 200;
    std::string type = "application/json; charset=utf-8";
    std::string text;
    std::optional<std::string_view> file;  // a compiled-in file instead of `text`
    std::string allow;                     // for 405
    bool close = false;

    std::string_view body() const { return file ? *file : std::string_view(text); }
};

Response json_reply(int status, const Json& body) {
    Response r;
    r.status = status;
    r.text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

Response json_error(int status, std::string_view message) {
    return json_reply(status, Json{{"ok", false}, {"error", message}});
}

bool tchar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// 0 when the head is well-formed, else the status to answer. Strict where
// leniency lets two parsers disagree (spaces before a colon, folded lines).
int parse_head(std::string_view head, Request& req, std::size_t max_headers) {
    const auto next_line = [&]() {
        const auto nl = head.find('\n');
        std::string_view line = head.substr(0, nl);
        head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    const std::string_view start = next_line();
    const auto sp1 = start.find(' ');
    const auto sp2 = sp1 == std::string_view::npos ? sp1 : start.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || start.find(' ', sp2 + 1) != std::string_view::npos) return 400;
    const std::string_view method = start.substr(0, sp1), target = start.substr(sp1 + 1, sp2 - sp1 - 1),
                           version = start.substr(sp2 + 1);
    if (method.empty() || !std::all_of(method.begin(), method.end(), tchar)) return 400;
    if (target.empty() || (target[0] != '/' && target != "*")) return 400;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
    if (version == "HTTP/1.0")
        req.http10 = true;
    else if (version != "HTTP/1.1")
        return text::starts_with(version, "HTTP/") ? 505 : 400;
    req.method = method;
    req.target = target;

    while (!head.empty()) {
        const std::string_view line = next_line();
        if (line.empty()) continue;
        if (line[0] == ' ' || line[0] == '\t') return 400;
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return 400;
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), tchar)) return 400;
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        for (char c : value)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) return 400;
        if (req.headers.size() == max_headers) return 431;
        req.headers.emplace_back(text::ascii_lower(name), std::string(value));
    }
    return 0;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of the target, %-decoded; nothing for malformed escapes or NUL.
std::optional<std::string> decoded_path(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            out += target[i];
            continue;
        }
        if (i + 2 >= target.size()) return std::nullopt;
        const int hi = hex_digit(target[i + 1]), lo = hex_digit(target[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The page's inline scripts and styles (its theme script, the bridge) by
// hash: nothing else inline may run, and only this origin may be reached.
std::string content_security_policy(std::string_view page) {
    const std::string low = text::ascii_lower(page);
    const auto hashes = [&](const std::string& tag) {
        std::string out;
        for (std::size_t p = low.find("<" + tag); p != std::string::npos; p = low.find("<" + tag, p + 1)) {
            const std::size_t after = p + tag.size() + 1;
            if (after >= low.size() || !(low[after] == '>' || std::isspace(static_cast<unsigned char>(low[after]))))
                continue;
            const std::size_t open_end = low.find('>', p);
            if (open_end == std::string::npos) break;
            const std::string_view open = std::string_view(low).substr(p, open_end - p);
            if (open.find(" src=") != std::string_view::npos || open.find("\tsrc=") != std::string_view::npos ||
                open.find("\nsrc=") != std::string_view::npos)
                continue;
            const std::size_t close = low.find("</" + tag, open_end);
            if (close == std::string::npos) break;
            const auto digest = sha256(page.substr(open_end + 1, close - open_end - 1));
            out += " 'sha256-" + base64(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
                   "'";
        }
        return out;
    };
    return "default-src 'none'; script-src 'self'" + hashes("script") + "; style-src 'self'" + hashes("style") +
           "; img-src 'self' data:; font-src 'self' data:; connect-src 'self'; manifest-src 'self'; "
           "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

std::size_t derived_connection_cap() {
    // Children (three pipes each) and the files of running commands need
    // descriptors too: connections get a quarter of the limit, at most 256.
    rlimit rl{};
    std::size_t limit = 1024;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
    return std::clamp<std::size_t>(limit > 64 ? (limit - 64) / 4 : 4, 4, 256);
}

// False when the deadline passed first (or the descriptor failed).
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Both parts in as few writes as possible (one, usually), within the deadline.
bool send_all(int fd, std::string_view a, std::string_view b, Clock::time_point deadline) {
    iovec iov[2] = {{const_cast<char*>(a.data()), a.size()}, {const_cast<char*>(b.data()), b.size()}};
    int first = 0;
    while (first < 2) {
        if (iov[first].iov_len == 0) {
            ++first;
            continue;
        }
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = static_cast<std::size_t>(2 - first);
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
            return false;
        }
        for (std::size_t done = static_cast<std::size_t>(n); done > 0 && first < 2;) {
            const std::size_t take = std::min(done, iov[first].iov_len);
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
            iov[first].iov_len -= take;
            done -= take;
            if (iov[first].iov_len == 0) ++first;
        }
    }
    return true;
}

// One open connection, as the acceptor sees it.
struct Connection {
    int fd;
    // Guarded by the server's connection mutex.
    bool waiting = true;  // for a request head: may be replaced by a new connection
    Clock::time_point since = Clock::now();
    bool evicted = false;
};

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
    std::size_t max_connections = options.max_connections ? options.max_connections : derived_connection_cap();
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    int port = 0;
    std::array<std::string, 3> hosts;
    std::string page;  // index.html with the bridge
    std::string csp;
    std::thread acceptor;
    std::atomic<bool> stopping{false};

    std::mutex conns_mu;
    std::condition_variable gone;  // a connection's thread has ended
    std::list<std::shared_ptr<Connection>> conns;
    // Each connection has a thread of its own: a bridge call that takes 15
    // seconds (a gateway start) or longer (an install) never holds up the
    // status polls. Idle threads leave after a few seconds.
    WorkerPool pool{std::chrono::seconds(5)};

    Impl(const Registry& r, ServeOptions o) : registry(r), options(o) {
        if (const assets::Asset* index = assets::find("index.html"))
            page = inject_bridge(std::string_view(reinterpret_cast<const char*>(index->data), index->size));
        csp = content_security_policy(page);
    }

    ~Impl() {
        for (int fd : {listen_fd, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }

    // --- accepting -------------------------------------------------------

    void accept_loop() {
        while (!stopping) {
            pollfd p[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[1].revents) break;
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors: give the connections a moment to end.
                if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            if (!admit(fd)) {
                const Response busy = json_error(503, "too many connections");
                send_all(fd, head_of(busy, true), busy.body(), Clock::now() + std::chrono::milliseconds(100));
                ::close(fd);
            }
        }
    }

    // Registers the connection and starts its thread. At the cap, the
    // connection that has waited longest for a request makes room (a flood of
    // idle or slow connections cannot lock out a real request); when every
    // connection is busy with a call, the new one is refused.
    bool admit(int fd) {
        std::unique_lock lock(conns_mu);
        const std::size_t live = static_cast<std::size_t>(
            std::count_if(conns.begin(), conns.end(), [](const auto& c) { return !c->evicted; }));
        if (live >= max_connections) {
            Connection* victim = nullptr;
            for (const auto& c : conns)
                if (!c->evicted && c->waiting && (!victim || c->since < victim->since)) victim = c.get();
            if (!victim) {
                log::warn(log_target, "[浏览器] 连接过多 ({})，拒绝新连接", conns.size());
                return false;
            }
            victim->evicted = true;
            ::shutdown(victim->fd, SHUT_RDWR);
        }
        // Replaced connections hold their descriptors until their threads
        // end; new ones wait for that (in the listen queue) rather than go
        // past the budget.
        if (!gone.wait_for(lock, std::chrono::seconds(5),
                           [&] { return conns.size() < 2 * max_connections || stopping; })) {
            log::warn(log_target, "[浏览器] 连接过多 ({})，拒绝新连接", conns.size());
            return false;
        }
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        conns.push_back(c);
        pool.submit([this, c] {
            serve(*c);
            {
                std::lock_guard lock(conns_mu);
                conns.remove(c);
            }
            ::close(c->fd);
            gone.notify_all();
        });
        return true;
    }

    void set_waiting(Connection& c, bool waiting) {
        std::lock_guard lock(conns_mu);
        c.waiting = waiting;
        c.since = Clock::now();
    }

    // --- one connection --------------------------------------------------

    std::string head_of(const Response& res, bool close) const {
        std::string h = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n", res.status,
                                    reason(res.status), res.type, res.body().size());
        if (!res.allow.empty()) h += "Allow: " + res.allow + "\r\n";
        h += close ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        h += "Content-Security-Policy: " + csp +
             "\r\n"
             "Cross-Origin-Resource-Policy: same-origin\r\n"
             "Referrer-Policy: no-referrer\r\n"
             "X-Content-Type-Options: nosniff\r\n"
             "X-Frame-Options: DENY\r\n"
             "Cache-Control: no-store\r\n\r\n";
        return h;
    }

    void linger_close(int fd) const {
        ::shutdown(fd, SHUT_WR);
        const auto deadline = Clock::now() + kLingerTime;
        char drop[kReadChunk];
        for (std::size_t dropped = 0; dropped < kLingerBytes && wait_for(fd, POLLIN, deadline);) {
            const ssize_t n = recv(fd, drop, sizeof drop, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (n > 0) dropped += static_cast<std::size_t>(n);
        }
    }

    // Reads more input into `in`; false at the end of the connection or the deadline.
    bool fill(int fd, std::string& in, Clock::time_point deadline, bool& timed_out) const {
        timed_out = false;
        for (;;) {
            if (!wait_for(fd, POLLIN, deadline)) {
                timed_out = true;
                return false;
            }
            char buf[kReadChunk];
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buf, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
    }

    void serve(Connection& c) {
        std::string in;  // received and not yet used: the start of the next request (pipelining)
        for (;;) {
            // The head: "\r\n\r\n" (or bare "\n\n") within max_head bytes and head_timeout.
            set_waiting(c, true);
            const auto idle_deadline = Clock::now() + options.idle_timeout;
            std::optional<Clock::time_point> head_deadline;
            std::size_t head_end = std::string::npos, body_start = 0;
            for (;;) {
                // Empty lines between requests are allowed and skipped.
                const auto text_start = in.find_first_not_of("\r\n");
                in.erase(0, text_start == std::string::npos ? in.size() : text_start);
                if (!in.empty() && !head_deadline) head_deadline = Clock::now() + options.head_timeout;
                const auto crlf = in.find("\n\r\n"), lf = in.find("\n\n");
                if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
                    head_end = crlf + 1;
                    body_start = crlf + 3;
                    break;
                }
                if (lf != std::string::npos) {
                    head_end = lf + 1;
                    body_start = lf + 2;
                    break;
                }
                if (in.size() > options.max_head) return finish(c, json_error(431, "request head too large"));
                bool timed_out = false;
                if (!fill(c.fd, in, head_deadline ? *head_deadline : idle_deadline, timed_out)) {
                    if (timed_out && !in.empty()) return finish(c, json_error(408, "request head too slow"));
                    return;  // closed, idle for too long, or replaced
                }
            }
            if (head_end > options.max_head) return finish(c, json_error(431, "request head too large"));
            set_waiting(c, false);

            Request req;
            const int bad = parse_head(std::string_view(in).substr(0, head_end), req, options.max_headers);
            in.erase(0, body_start);
            if (bad) return finish(c, json_error(bad, bad == 431 ? "too many header fields" : "malformed request"));

            bool body_read = false;
            Response res = answer(c, req, in, body_read);
            const std::string connection = text::ascii_lower(req.value("connection"));
            const bool keep = !stopping && body_read && !res.close &&
                              (req.http10 ? connection == "keep-alive" : connection != "close");
            log::debug(log_target, "[浏览器] {} {} -> {}", req.method, req.path, res.status);
            const std::string head = head_of(res, !keep);
            if (!send_all(c.fd, head, req.method == "HEAD" ? std::string_view() : res.body(),
                          Clock::now() + kWriteTimeout))
                return;
            if (!keep) return linger_close(c.fd);
        }
    }

    // Answers an error and closes, letting the client read the answer.
    void finish(Connection& c, const Response& res) const {
        log::debug(log_target, "[浏览器] 拒绝请求 -> {}", res.status);
        if (send_all(c.fd, head_of(res, true), res.body(), Clock::now() + kWriteTimeout)) linger_close(c.fd);
    }

    // --- what a request gets ----------------------------------------------

    bool host_allowed(const Request& req) const {
        if (req.count("host") != 1) return false;
        return std::find(hosts.begin(), hosts.end(), text::ascii_lower(req.value("host"))) != hosts.end();
    }

    bool origin_allowed(const Request& req) const {
        const std::size_t n = req.count("origin");
        if (n == 0) return true;
        if (n > 1) return false;
        const std::string origin = text::ascii_lower(req.value("origin"));
        for (const auto& h : hosts)
            if (origin == "http://" + h) return true;
        return false;  // also "" and "null"
    }

    bool has_session(const Request& req) const {
        const std::string name = text::ascii_lower(kSessionHeader);
        return req.count(name) == 1 && constant_time_equal(req.value(name), token);
    }

    // Everything is decided on the head; the body is read only for a bridge
    // call that passed every check.
    Response answer(Connection& c, Request& req, std::string& in, bool& body_read) {
        body_read = false;
        if (!host_allowed(req)) {
            log::warn(log_target, "[浏览器] 拒绝请求: Host 不允许 ({})", req.value("host"));
            return json_error(403, "forbidden: Host header not allowed");
        }
        if (!origin_allowed(req)) {
            log::warn(log_target, "[浏览器] 拒绝请求: 跨源 ({})", req.value("origin"));
            return json_error(403, "forbidden: cross-origin request");
        }
        const std::string fetch_site = text::ascii_lower(req.value("sec-fetch-site"));
        if (req.count("sec-fetch-site") > 1 || fetch_site == "cross-site") {
            log::warn(log_target, "[浏览器] 拒绝请求: 跨站 ({})", fetch_site);
            return json_error(403, "forbidden: cross-site request");
        }

        // The body's length is known from the head, or the request is refused.
        if (req.count("transfer-encoding")) return json_error(411, "request bodies need a Content-Length");
        std::size_t length = 0;
        if (const std::size_t n = req.count("content-length"); n > 1) {
            return json_error(400, "more than one Content-Length");
        } else if (n == 1) {
            const std::string& v = req.value("content-length");
            if (v.empty() || v.size() > 18 ||
                !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
                return json_error(400, "invalid Content-Length");
            length = std::stoull(v);
        }
        if (length > options.max_body) return json_error(413, "request body too large");

        auto path = decoded_path(req.target);
        if (!path) return json_error(400, "malformed request target");
        req.path = *path;

        if (req.path == "/api/invoke") {
            if (req.method != "POST") {
                Response r = json_error(405, "method not allowed");
                r.allow = "POST";
                return r;
            }
            // Only the page itself calls the bridge.
            if (!fetch_site.empty() && fetch_site != "same-origin") {
                log::warn(log_target, "[浏览器] 拒绝请求: 跨站调用 ({})", fetch_site);
                return json_error(403, "forbidden: cross-site request");
            }
            // A cross-site form can only send text/plain, urlencoded or multipart bodies.
            std::string media = text::ascii_lower(req.value("content-type"));
            media = media.substr(0, media.find(';'));
            media.erase(0, media.find_first_not_of(" \t"));
            media.erase(media.find_last_not_of(" \t") + 1);
            if (media != "application/json") return json_error(415, "Content-Type must be application/json");
            if (!has_session(req)) return json_error(401, kNeedToken);
            if (!read_body(c, req, in, length)) {
                Response r = json_error(408, "request body incomplete");
                r.close = true;
                return r;
            }
            body_read = true;
            return invoke(req);
        }

        if (length > 0) return json_error(400, "unexpected request body");
        body_read = true;
        if (req.method != "GET" && req.method != "HEAD") {
            Response r = json_error(405, "method not allowed");
            r.allow = "GET, HEAD";
            return r;
        }
        return serve_file(req.path);
    }

    bool read_body(Connection& c, Request& req, std::string& in, std::size_t length) {
        if (in.size() < length && text::ascii_lower(req.value("expect")) == "100-continue")
            send_all(c.fd, "HTTP/1.1 100 Continue\r\n\r\n", {}, Clock::now() + kWriteTimeout);
        const auto deadline = Clock::now() + kBodyTimeout;
        while (in.size() < length) {
            bool timed_out = false;
            if (!fill(c.fd, in, deadline, timed_out)) return false;
        }
        req.body = in.substr(0, length);
        in.erase(0, length);
        return true;
    }

    Response serve_file(const std::string& path) const {
        const assets::Asset* asset = assets::find(path);
        if (!asset) {
            Response r;
            r.status = 404;
            r.type = "text/plain; charset=utf-8";
            r.text = "not found";
            return r;
        }
        Response r;
        r.type = std::string(asset->mime);
        if (asset->path == "index.html")
            r.file = page;
        else
            r.file = std::string_view(reinterpret_cast<const char*>(asset->data), asset->size);
        return r;
    }

    Response invoke(const Request& req) const {
        auto body = read_json<Json>(req.body);
        if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string())
            return json_error(400, body ? "body must be a JSON object {\"cmd\": string, \"args\": object}"
                                        : "body is not valid JSON: " + body.error());
        const std::string cmd = (*body)["cmd"].get<std::string>();
        const Json args = body->contains("args") ? (*body)["args"] : Json(nullptr);
        // Runs on this connection's own thread.
        const auto outcome = registry.invoke(cmd, args);
        return json_reply(200, page_answer(outcome));
    }

    // --- starting and stopping ---------------------------------------------

    // A listening socket on 127.0.0.1:port (0: any free port); only
    // SO_REUSEADDR, never SO_REUSEPORT, which would let a second server share
    // the port and take a share of the requests.
    Result<int> listen_on(int wanted) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(text::os_error(errno));
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(wanted));
        socklen_t len = sizeof addr;
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            const int err = errno;
            ::close(fd);
            return fail(text::os_error(err));
        }
        listen_fd = fd;
        return static_cast<int>(ntohs(addr.sin_port));
    }
};

HttpServer::HttpServer(const Registry& registry, ServeOptions options)
    : impl_(std::make_unique<Impl>(registry, options)) {}

HttpServer::~HttpServer() { stop(); }

Status HttpServer::start() {
    auto& s = *impl_;
    auto bound = s.listen_on(s.options.port);
    if (!bound && s.options.port != 0) {
        if (!s.options.fallback_to_free_port)
            return fail("无法监听 127.0.0.1:" + std::to_string(s.options.port) + ": " + bound.error());
        log::warn(log_target, "[浏览器] 端口 {} 已被占用，改用空闲端口", s.options.port);
        bound = s.listen_on(0);
    }
    if (!bound) return fail("无法监听 127.0.0.1: " + bound.error());
    if (pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return fail("无法监听 127.0.0.1: " + text::os_error(errno));
    s.port = *bound;
    const std::string p = std::to_string(s.port);
    s.hosts = {"127.0.0.1:" + p, "localhost:" + p, "[::1]:" + p};
    s.acceptor = std::thread([this] { impl_->accept_loop(); });
    return {};
}

void HttpServer::stop() {
    if (!impl_ || !impl_->acceptor.joinable()) return;
    {
        std::lock_guard lock(impl_->conns_mu);
        impl_->stopping = true;
    }
    impl_->gone.notify_all();
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], "x", 1);
    impl_->acceptor.join();
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
    std::lock_guard lock(impl_->conns_mu);
    for (const auto& c : impl_->conns) ::shutdown(c->fd, SHUT_RDWR);
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

const std::string& HttpServer::token() const { return impl_->token; }

std::size_t HttpServer::max_connections() const { return impl_->max_connections; }

}  // namespace ravlin
