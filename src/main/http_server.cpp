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
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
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
#include "commands/service/changes.h"
#include "main/assets.h"
#include "main/bridge.h"
#include "main/hosts.h"

namespace ravlin {
namespace {

constexpr auto log_target = log::target::main;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNeedToken = "需要访问令牌：请打开 ravlin-manager serve 打印的完整地址 (带 #token=...)";
constexpr std::size_t kReadChunk = 16 * 1024;
constexpr auto kBodyTimeout = std::chrono::seconds(30);
// An answer that makes no progress for this long is dropped. Readers that
// never read are cut sooner when others wait: at the connection cap they are
// replaced.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Before closing a connection that may still have input on its way, read
// and drop a little of it: closing with unread input resets the connection,
// and the client could lose the reply that says what went wrong.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr std::size_t kLingerBytes = 4 << 20;
constexpr int kSendBuffer = 64 * 1024;  // the kernel doubles it
// Pipelined requests answered on one connection before the others get a turn.
constexpr int kRequestsPerTurn = 8;
// How long new connections wait in the listen queue, when every connection
// is busy with a call, before they are refused.
constexpr auto kFullGrace = std::chrono::milliseconds(500);
// How long a worker that answered a call waits for the connection's next
// request before handing the connection back.
constexpr auto kStayLent = std::chrono::milliseconds(20);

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
        case 414: return "URI Too Long";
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
    std::string authority;  // of an absolute-form target ("http://host:port/path"), in lower case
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
    // Whether a comma-separated list field (Connection, say) names `token`,
    // in any of its lines.
    bool lists(std::string_view name, std::string_view token) const {
        for (const auto& [n, v] : headers) {
            if (n != name) continue;
            for (std::string_view rest = v; !rest.empty();) {
                const auto comma = rest.find(',');
                std::string_view item = rest.substr(0, comma);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
                while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
                while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
                if (text::ascii_lower(item) == token) return true;
            }
        }
        return false;
    }
};

struct Response {
    int status = 200;
    std::string type = "application/json; charset=utf-8";
    std::string text;
    std::optional<std::string_view> file;  // a compiled-in file instead of `text`
    std::string allow;                     // for 405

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
int parse_head(std::string_view head, Request& req, std::size_t max_headers, std::size_t max_target) {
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
    if (target.size() > max_target) return 414;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
    // Absolute form, as sent to proxies: its authority is checked like Host.
    std::string_view path = target;
    if (text::ascii_lower(target.substr(0, 7)) == "http://") {
        const std::string_view rest = target.substr(7);
        const auto end = rest.find_first_of("/?");
        const std::string_view authority = rest.substr(0, end);
        if (authority.empty() || authority.find('@') != std::string_view::npos) return 400;
        req.authority = text::ascii_lower(authority);
        path = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        req.target = path.empty() || path[0] == '?' ? "/" + std::string(path) : std::string(path);
    } else if (target.empty() || (target[0] != '/' && target != "*")) {
        return 400;
    } else {
        req.target = target;
    }
    if (version == "HTTP/1.0")
        req.http10 = true;
    else if (version != "HTTP/1.1")
        return text::starts_with(version, "HTTP/") ? 505 : 400;
    req.method = method;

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

// Where a connection is; it decides what the connection waits for, its
// deadline, and whether a new connection may replace it.
enum class Phase {
    head,    // waiting for (the rest of) a request head
    body,    // reading the body of a call that carried the session
    call,    // that call is ready to run
    write,   // sending an answer
    linger,  // answered and closing: reading and dropping what still comes
};

// One open connection: the I/O thread's, or for a call the worker's it is
// lent to, never both at once.
struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    Phase phase = Phase::head;
    Clock::time_point since = Clock::now();       // the phase began
    std::optional<Clock::time_point> head_since;  // the first byte of a head arrived
    Clock::time_point progress;                   // bytes last went out
    std::string in;                               // received, not yet used: pipelined requests
    std::string out;                              // to send, from `sent` on
    std::size_t sent = 0;
    std::string_view file;  // a compiled-in body, sent after `out`
    bool close_after = false;
    Request req;  // the request being answered
    std::size_t body_length = 0;
    std::size_t dropped = 0;  // while lingering
    bool again = false;       // its turn ended with requests left in `in`

    // Only a call that carried the session is worth keeping at the cap
    // (lent ones are too); waiting, static answers, refusals and lingers can
    // be replaced.
    bool busy() const { return phase == Phase::body || phase == Phase::call; }
    bool sending() const { return sent < out.size() || !file.empty(); }
};

// A connection lent to a worker for a call. While the worker waits for the
// connection's next request, the I/O thread may take it back to make room
// (the call is over); the state decides who has it.
struct Loan {
    enum State { working, staying, taken };
    explicit Loan(Connection c) : fd(c.fd), conn(std::move(c)) {}
    const int fd;
    Connection conn;  // the worker's
    std::atomic<int> state{working};
};

// What moving a connection on came to: go on, wait for the socket, close,
// or (on the I/O thread) hand the connection to a worker for its call.
enum class Step { next, wait, close, call };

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
    std::thread io;
    std::atomic<bool> stopping{false};
    mutable std::atomic<std::size_t> held_calls{0};

    // One thread reads requests and writes answers for every connection, so
    // an idle or slow connection costs a descriptor, never a thread.
    std::unordered_map<std::uint64_t, Connection> conns;
    std::uint64_t next_id = 1;
    Clock::time_point accept_paused_until;
    // Since when a connection has waited in the listen queue while the server
    // was at the cap with nothing to replace (and no connection ended).
    std::optional<Clock::time_point> full_since;

    // A bridge call runs on a worker of its own: one that takes 15 seconds
    // (a gateway start) or longer (an install) never holds up the status
    // polls. The connection goes with it: the worker answers, serves the
    // requests that follow at once, and hands the connection back when it
    // would have to wait. Lent connections are out of `conns` but count.
    std::vector<std::shared_ptr<Loan>> loans;
    std::mutex returned_mu;
    std::vector<std::pair<std::shared_ptr<Loan>, bool>> returned;  // and whether it is still open

    // Idle workers leave after a few seconds. Last member: destroyed first,
    // it waits for running calls while the rest still exists.
    std::unique_ptr<WorkerPool> pool;

    Impl(const Registry& r, ServeOptions o)
        : registry(r),
          options(o),
          pool(std::make_unique<WorkerPool>(std::chrono::seconds(5), std::max<std::size_t>(options.max_calls, 1))) {
        if (const assets::Asset* index = assets::find("index.html"))
            page = inject_bridge(std::string_view(reinterpret_cast<const char*>(index->data), index->size));
        csp = content_security_policy(page);
    }

    ~Impl() {
        pool.reset();  // running calls still hand their connections back through `wake`
        for (const auto& [loan, open] : returned) ::close(loan->conn.fd);
        for (int fd : {listen_fd, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }

    // --- the I/O thread --------------------------------------------------

    void run() {
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        while (!stopping) {
            const auto now = Clock::now();
            fds.clear();
            ids.clear();
            fds.push_back({wake[0], POLLIN, 0});
            fds.push_back({now < accept_paused_until ? -1 : listen_fd, POLLIN, 0});
            auto next = now < accept_paused_until ? accept_paused_until : Clock::time_point::max();
            bool again = false;
            for (const auto& [id, c] : conns) {
                next = std::min(next, deadline(c));
                again = again || c.again;
                if (const short events = wanted(c)) {
                    fds.push_back({c.fd, events, 0});
                    ids.push_back(id);
                }
            }
            int timeout = -1;
            if (again)
                timeout = 0;
            else if (next != Clock::time_point::max())
                timeout = static_cast<int>(
                    std::clamp<long long>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count(), 0, 60'000));
            if (poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR) continue;
                log::error(log_target, "[浏览器] poll 失败: {}", text::os_error(errno));
                break;
            }
            if (fds[0].revents) take_returned();
            if (fds[1].revents) accept_new();
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) drive(ids[i - 2]);
            if (again)
                for (const auto id : ready()) drive(id);
            expire(Clock::now());
        }
        for (auto& [id, c] : conns) {
            ::shutdown(c.fd, SHUT_RDWR);
            ::close(c.fd);
        }
        conns.clear();
    }

    std::vector<std::uint64_t> ready() const {
        std::vector<std::uint64_t> out;
        for (const auto& [id, c] : conns)
            if (c.again) out.push_back(id);
        return out;
    }

    short wanted(const Connection& c) const {
        const short out = c.sending() ? POLLOUT : 0;
        switch (c.phase) {
            case Phase::head:
            case Phase::linger: return POLLIN;
            case Phase::body: return static_cast<short>(POLLIN | out);  // out: a 100 Continue
            case Phase::call: return out;
            case Phase::write: return POLLOUT;
        }
        return 0;
    }

    Clock::time_point deadline(const Connection& c) const {
        switch (c.phase) {
            case Phase::head:
                return c.head_since ? *c.head_since + options.head_timeout : c.since + options.idle_timeout;
            case Phase::body: return c.since + kBodyTimeout;
            case Phase::call: return Clock::time_point::max();
            case Phase::write: return c.progress + kWriteTimeout;
            case Phase::linger: return c.since + kLingerTime;
        }
        return Clock::time_point::max();
    }

    void expire(Clock::time_point now) {
        std::vector<std::uint64_t> late;
        for (const auto& [id, c] : conns)
            if (deadline(c) <= now) late.push_back(id);
        for (const auto id : late) {
            Connection& c = conns.find(id)->second;  // driving one connection never ends another
            if (c.phase == Phase::head && c.head_since) {
                refuse(c, json_error(408, "request head too slow"));
            } else if (c.phase == Phase::body) {
                refuse(c, json_error(408, "request body incomplete"));
            } else {
                drop(id);  // idle for too long, a reader that stopped reading, or done lingering
                continue;
            }
            drive(id);
        }
    }

    void drop(std::uint64_t id) {
        const auto it = conns.find(id);
        if (it == conns.end()) return;
        ::close(it->second.fd);
        conns.erase(it);
        full_since.reset();
    }

    // --- accepting -------------------------------------------------------

    void accept_new() {
        for (int i = 0; i < 64; ++i) {
            // At the cap with nothing to replace, new connections wait in the
            // listen queue for a moment (a call that ends frees its place)
            // before they are refused.
            const bool full = open_connections() >= max_connections && !replaceable();
            const auto now = Clock::now();
            if (!full) {
                full_since.reset();
            } else if (!full_since) {
                full_since = now;
            }
            if (full && now < *full_since + kFullGrace) {
                accept_paused_until = now + std::chrono::milliseconds(20);
                return;
            }
            const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                // Out of descriptors: give the connections a moment to end.
                if (errno == EMFILE || errno == ENFILE) accept_paused_until = now + std::chrono::milliseconds(50);
                return;
            }
            if (full || (open_connections() >= max_connections && !make_room())) {
                refuse_at_once(fd);
                // The next one waiting gets its moment too, and the calls
                // that ended meanwhile are seen first.
                full_since = now;
                return;
            }
            int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            // Autotuning would let a reader that never reads have the kernel
            // hold up to 4 MiB of answers (and us build them); a reader that
            // reads takes the largest page file in a few writes.
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
            Connection c;
            c.id = next_id++;
            c.fd = fd;
            conns.emplace(c.id, std::move(c));
        }
    }

    std::size_t open_connections() const {
        return conns.size() + static_cast<std::size_t>(std::count_if(loans.begin(), loans.end(), [](const auto& loan) {
                   return loan->state != Loan::taken;
               }));
    }

    void refuse_at_once(int fd) const {
        log::warn(log_target, "[浏览器] 连接过多 ({})，拒绝新连接", open_connections());
        const Response busy = json_error(503, "too many connections");
        const std::string answer = head_of(busy, true) + std::string(busy.body());
        [[maybe_unused]] const ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(fd);
    }

    // At the cap, the connection that has been longest in a replaceable
    // phase makes room (floods of idle connections, slow readers and
    // refused requests cannot lock out a real call), else a lent one whose
    // call is over; connections busy with a call are kept.
    const Connection* oldest_replaceable() const {
        const Connection* victim = nullptr;
        for (const auto& [id, c] : conns)
            if (!c.busy() && (!victim || c.since < victim->since)) victim = &c;
        return victim;
    }

    bool replaceable() const {
        return oldest_replaceable() ||
               std::any_of(loans.begin(), loans.end(), [](const auto& loan) { return loan->state == Loan::staying; });
    }

    bool make_room() {
        if (const Connection* victim = oldest_replaceable()) {
            drop(victim->id);
            return true;
        }
        for (const auto& loan : loans) {
            int staying = Loan::staying;
            if (loan->state.compare_exchange_strong(staying, Loan::taken)) {
                ::shutdown(loan->fd, SHUT_RDWR);  // its worker wakes and gives it back, closed
                return true;
            }
        }
        return false;
    }

    // --- one connection --------------------------------------------------

    void drive(std::uint64_t id) {
        const auto it = conns.find(id);
        if (it == conns.end()) return;
        it->second.again = false;
        switch (advance(it->second, false)) {
            case Step::close: return drop(id);
            case Step::call: return lend(id);
            default: return;
        }
    }

    // Moves the connection on as far as it goes without waiting. On a
    // worker, calls run in place; elsewhere they stop here (Step::call).
    Step advance(Connection& c, bool on_worker) {
        for (int answered = 0;;) {
            if (c.sending()) {
                if (!flush(c)) return Step::close;
                if (c.sending() && c.phase == Phase::write) return Step::wait;
            }
            Step step = Step::next;
            switch (c.phase) {
                case Phase::write:
                    if (c.close_after) {
                        ::shutdown(c.fd, SHUT_WR);
                        enter(c, Phase::linger);
                        break;
                    }
                    enter(c, Phase::head);
                    if (++answered == kRequestsPerTurn && !on_worker) {
                        c.again = true;  // others get a turn
                        return Step::wait;
                    }
                    break;
                case Phase::head: step = read_head(c); break;
                case Phase::body: step = read_body(c); break;
                case Phase::call:
                    if (!on_worker) return Step::call;
                    respond(c, invoke(c.req));
                    break;
                case Phase::linger: step = drain(c); break;
            }
            if (step != Step::next) return step;
        }
    }

    // Hands the connection and its call to a worker; 503 when none can start.
    void lend(std::uint64_t id) {
        auto loan = std::make_shared<Loan>(std::move(conns.extract(id).mapped()));
        if (pool->try_submit([this, loan] { give_back(loan, serve_lent(*loan)); })) {
            loans.push_back(std::move(loan));
            return;
        }
        log::warn(log_target, "[浏览器] 无法为调用启动线程，回复 503");
        respond(loan->conn, json_error(503, "too many calls in progress, try again"));
        conns.emplace(id, std::move(loan->conn));
        drive(id);
    }

    // On a worker: the call, then what follows on the connection while it
    // comes without a pause (each handover costs two thread wake-ups).
    // False when the connection is to be closed.
    bool serve_lent(Loan& loan) {
        Connection& c = loan.conn;
        for (;;) {
            const Step step = advance(c, true);
            if (step == Step::close) return false;
            if (stopping || c.sending() || (c.phase != Phase::head && c.phase != Phase::body)) return true;
            const auto until = std::min(deadline(c), Clock::now() + kStayLent);
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return true;
            // Between requests it may be taken back; within a call's body not.
            const bool between = c.phase == Phase::head;
            if (between) loan.state = Loan::staying;
            pollfd p{c.fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left));
            int staying = Loan::staying;
            if (between && !loan.state.compare_exchange_strong(staying, Loan::working)) return false;  // taken
            if (ready <= 0) return true;
        }
    }

    void give_back(const std::shared_ptr<Loan>& loan, bool open) {
        {
            std::lock_guard lock(returned_mu);
            returned.emplace_back(loan, open);
        }
        [[maybe_unused]] const ssize_t n = ::write(wake[1], "x", 1);
    }

    void take_returned() {
        char buf[256];
        while (::read(wake[0], buf, sizeof buf) > 0) {}
        std::vector<std::pair<std::shared_ptr<Loan>, bool>> back;
        {
            std::lock_guard lock(returned_mu);
            back.swap(returned);
        }
        if (!back.empty()) full_since.reset();
        for (auto& [loan, open] : back) {
            std::erase(loans, loan);
            if (!open) {
                ::close(loan->fd);
                continue;
            }
            const std::uint64_t id = loan->conn.id;
            conns.emplace(id, std::move(loan->conn));
            drive(id);
        }
    }

    static void enter(Connection& c, Phase phase) {
        c.phase = phase;
        c.since = Clock::now();
        if (phase == Phase::head) {
            c.head_since.reset();
            c.req = {};
        }
    }

    // Reads what is there into `in`: next when something came, wait when
    // nothing is there yet, close at the end of the connection.
    static Step receive(Connection& c) {
        for (;;) {
            char buf[kReadChunk];
            const ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                c.in.append(buf, static_cast<std::size_t>(n));
                return Step::next;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Step::wait : Step::close;
        }
    }

    // The head: "\r\n\r\n" (or bare "\n\n") within max_head bytes and head_timeout.
    Step read_head(Connection& c) {
        // Empty lines between requests are allowed and skipped.
        const auto text_start = c.in.find_first_not_of("\r\n");
        c.in.erase(0, text_start == std::string::npos ? c.in.size() : text_start);
        if (!c.in.empty() && !c.head_since) c.head_since = Clock::now();
        // Bare "\n\n" only before the first "\n\r\n": pipelined input is not searched again and again.
        const auto crlf = c.in.find("\n\r\n");
        const auto lf = std::string_view(c.in).substr(0, crlf == std::string::npos ? c.in.size() : crlf + 2).find("\n\n");
        if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) return on_head(c, crlf + 1, crlf + 3);
        if (lf != std::string::npos) return on_head(c, lf + 1, lf + 2);
        if (c.in.size() > options.max_head) return refuse(c, oversized(c.in));
        return receive(c);
    }

    // A start line that alone passes the target limit is a target too long.
    Response oversized(std::string_view head) const {
        if (head.substr(0, head.find('\n')).size() > options.max_target)
            return json_error(414, "request target too long");
        return json_error(431, "request head too large");
    }

    Step on_head(Connection& c, std::size_t head_end, std::size_t body_start) {
        if (head_end > options.max_head) return refuse(c, oversized(c.in));
        Request req;
        const int bad =
            parse_head(std::string_view(c.in).substr(0, head_end), req, options.max_headers, options.max_target);
        c.in.erase(0, body_start);
        if (bad)
            return refuse(c, json_error(bad, bad == 431   ? "too many header fields"
                                             : bad == 414 ? "request target too long"
                                                          : "malformed request"));
        bool body_read = false;
        std::size_t length = 0;
        if (auto res = answer(req, length, body_read)) {
            c.req = std::move(req);
            respond(c, *res, body_read);
            return Step::next;
        }
        // A call that carried the session: its body next.
        const bool expects = !req.http10 && text::ascii_lower(req.value("expect")) == "100-continue";
        c.req = std::move(req);
        c.body_length = length;
        enter(c, Phase::body);
        if (expects && c.in.size() < length) c.out += "HTTP/1.1 100 Continue\r\n\r\n";
        return Step::next;
    }

    Step read_body(Connection& c) {
        while (c.in.size() < c.body_length)
            if (const Step step = receive(c); step != Step::next) return step;
        c.req.body = c.in.substr(0, c.body_length);
        c.in.erase(0, c.body_length);
        enter(c, Phase::call);
        return Step::next;
    }

    // The answer to the request in `c.req`.
    void respond(Connection& c, const Response& res, bool reusable = true) {
        log::debug(log_target, "[浏览器] {} {} -> {}", c.req.method, c.req.path, res.status);
        queue(c, res, keep_alive(c.req, reusable), c.req.method == "HEAD");
    }

    // Answers an error and closes, letting the client read the answer.
    Step refuse(Connection& c, const Response& res) {
        log::debug(log_target, "[浏览器] 拒绝请求 -> {}", res.status);
        queue(c, res, false);
        return Step::next;
    }

    bool keep_alive(const Request& req, bool reusable) const {
        // "Connection: keep-alive, close" closes too.
        if (stopping || !reusable || req.lists("connection", "close")) return false;
        return !req.http10 || req.lists("connection", "keep-alive");
    }

    void queue(Connection& c, const Response& res, bool keep, bool head_only = false) {
        c.out.erase(0, c.sent);  // what is left of a 100 Continue
        c.sent = 0;
        c.out += head_of(res, !keep);
        if (!head_only) {
            if (res.file)
                c.file = *res.file;
            else
                c.out += res.text;
        }
        c.close_after = !keep;
        enter(c, Phase::write);
        c.progress = c.since;
    }

    // Sends what is queued until done or the socket is full; false when the
    // connection failed.
    static bool flush(Connection& c) {
        while (c.sending()) {
            iovec iov[2] = {{c.out.data() + c.sent, c.out.size() - c.sent},
                            {const_cast<char*>(c.file.data()), c.file.size()}};
            msghdr msg{};
            msg.msg_iov = iov[0].iov_len ? iov : iov + 1;
            msg.msg_iovlen = iov[0].iov_len ? 2 : 1;
            const ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            auto done = static_cast<std::size_t>(n);
            const std::size_t from_out = std::min(done, c.out.size() - c.sent);
            c.sent += from_out;
            c.file.remove_prefix(done - from_out);
            c.progress = Clock::now();
        }
        c.out.clear();
        c.sent = 0;
        return true;
    }

    static Step drain(Connection& c) {
        for (;;) {
            char drop[kReadChunk];
            const ssize_t n = recv(c.fd, drop, sizeof drop, MSG_DONTWAIT);
            if (n > 0) {
                c.dropped += static_cast<std::size_t>(n);
                if (c.dropped >= kLingerBytes) return Step::close;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Step::wait : Step::close;
        }
    }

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

    // --- what a request gets ----------------------------------------------

    bool host_allowed(const Request& req) const {
        const auto ours = [&](const std::string& name) {
            return std::find(hosts.begin(), hosts.end(), name) != hosts.end();
        };
        if (req.count("host") != 1 || !ours(text::ascii_lower(req.value("host")))) return false;
        return req.authority.empty() || ours(req.authority);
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

    // Everything is decided on the head: the answer, or nothing for a bridge
    // call that passed every check (its body of `length` is read next).
    // `body_read`: the connection can carry on after this answer.
    std::optional<Response> answer(Request& req, std::size_t& length, bool& body_read) const {
        body_read = false;
        if (!host_allowed(req)) {
            log::warn(log_target, "[浏览器] 拒绝请求: Host 不允许 ({})",
                      req.authority.empty() ? req.value("host") : req.value("host") + " / " + req.authority);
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
        length = 0;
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
            return std::nullopt;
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
        // The machine the page had chosen when it made the call.
        const auto host = body->find("host");
        if (host != body->end() && !host->is_string() && !host->is_null())
            return json_error(400, "`host` must be a string");
        const bool held = cmd == "wait_for_change";
        const std::size_t holding = held ? held_calls.fetch_add(1) : 0;
        const auto release = std::unique_ptr<std::atomic<std::size_t>, void (*)(std::atomic<std::size_t>*)>(
            held ? &held_calls : nullptr, [](std::atomic<std::size_t>* n) { --*n; });
        if (holding >= options.max_held_calls) return json_error(503, "too many pages waiting for changes, poll instead");
        // Runs on the worker serving this connection.
        const auto outcome = hosts::invoke_on(
            registry, host != body->end() && host->is_string() ? host->get<std::string>() : "", cmd, args);
        return json_reply(200, page_answer(outcome));
    }

    // --- starting and stopping ---------------------------------------------

    // A listening socket on 127.0.0.1:port (0: any free port); only
    // SO_REUSEADDR, never SO_REUSEPORT, which would let a second server share
    // the port and take a share of the requests.
    Result<int> listen_on(int wanted) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    try {
        s.io = std::thread([this] { impl_->run(); });
    } catch (const std::system_error& e) {
        return fail("无法启动浏览器模式: " + std::string(e.what()));
    }
    return {};
}

void HttpServer::stop() {
    if (!impl_ || !impl_->io.joinable()) return;
    impl_->stopping = true;
    service::ChangeWatcher::shared().release();  // waiting pages answer now
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], "x", 1);
    impl_->io.join();  // it closes every connection
    ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
}

int HttpServer::port() const { return impl_->port; }

std::string HttpServer::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

const std::string& HttpServer::token() const { return impl_->token; }

std::size_t HttpServer::max_connections() const { return impl_->max_connections; }

}  // namespace ravlin
