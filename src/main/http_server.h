#pragma once
// Browser mode: the compiled-in page and the command bridge over HTTP on
// 127.0.0.1, for machines without a display.
//
// These commands run programs, so every request is checked:
// - Host must be 127.0.0.1:PORT, localhost:PORT or [::1]:PORT (DNS rebinding);
// - an Origin header, when present, must be one of those same origins (an
//   empty one or "null" is refused), and Sec-Fetch-Site must not be
//   cross-site (for bridge calls: nothing but same-origin);
// - a per-run secret (256 bits) is handed to the page once, in the printed
//   address's fragment (/#token=...), which browsers never send to a server;
//   the page bridge keeps it in the origin's sessionStorage and sends it as
//   the X-Ravlin-Session header of every bridge call. Unlike a cookie, no
//   other port of this host ever receives it;
// - the page's files are served to anyone who passes the checks above;
//   bridge calls without the secret are refused (401) before their body is
//   read;
// - bridge calls are POST /api/invoke with Content-Type: application/json
//   and a body of at most `max_body` bytes;
// - request heads are bounded in size, header count and time, connections in
//   number; a Content-Security-Policy allows only the page's own scripts,
//   styles and connections;
// - one thread serves every connection; only a bridge call takes a thread of
//   its own, within a budget. At the connection cap, only connections busy
//   with such a call are kept: idle ones, slow readers, refused requests and
//   lingering closes make room for new connections.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ravlin {

class Registry;

inline constexpr int kDefaultServePort = 18790;

struct ServeOptions {
    // 0 picks any free port.
    int port = kDefaultServePort;
    // When the port was not chosen by the user and is taken, fall back to a
    // free one instead of failing.
    bool fallback_to_free_port = false;
    std::size_t max_body = 1 << 20;
    // Request line and headers together; larger heads get 431.
    std::size_t max_head = 16 * 1024;
    std::size_t max_headers = 64;
    // The request target; longer ones get 414.
    std::size_t max_target = 8 * 1024;
    // Open connections; 0 derives it from the descriptor limit. When all are
    // taken, a new connection replaces the one that has been longest in a
    // replaceable phase (anything but a bridge call in progress); when none
    // is, it waits a moment for a call to end, then gets 503.
    std::size_t max_connections = 0;
    // Bridge calls running at once, each on a thread; more get 503, as do
    // calls for which the system refuses a thread (a task limit).
    std::size_t max_calls = 32;
    // Of those, pages waiting for a change (wait_for_change, held for up to
    // 25 s) at once; more get 503 and poll instead, so waiting pages never
    // take every thread from the calls.
    std::size_t max_held_calls = 8;
    // A request head must arrive whole within this (slow senders get 408).
    std::chrono::milliseconds head_timeout{10000};
    // A kept-open connection without a new request is closed after this.
    std::chrono::milliseconds idle_timeout{5000};
};

class HttpServer {
public:
    HttpServer(const Registry& registry, ServeOptions options);
    ~HttpServer();  // stops, then waits for running calls
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts serving on background threads.
    Status start();
    // Stops accepting and closes every connection; running calls finish.
    void stop();

    int port() const;
    // The address to open, with the secret in the fragment:
    // http://127.0.0.1:PORT/#token=...
    std::string address() const;
    const std::string& token() const;
    std::size_t max_connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Equal-length-independent comparison whose time does not depend on where
// the strings differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace ravlin
