#pragma once
// Browser mode: the compiled-in page and the command bridge over HTTP on
// 127.0.0.1, for machines without a display.
//
// These commands run programs, so every request is checked:
// - Host must be 127.0.0.1:PORT, localhost:PORT or [::1]:PORT (DNS rebinding);
// - an Origin header, when present, must be one of those same origins;
// - a per-run secret (256 bits) is handed out once in the printed address
//   (/?token=...); the first request carrying it gets an HttpOnly,
//   SameSite=Strict session cookie and a redirect to the clean URL;
// - everything else (page, files, bridge calls) needs that cookie;
// - bridge calls are POST /api/invoke with Content-Type: application/json
//   and a body of at most `max_body` bytes.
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
};

class HttpServer {
public:
    HttpServer(const Registry& registry, ServeOptions options);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and starts serving on background threads.
    Status start();
    void stop();

    int port() const;
    // The address to open, with the secret: http://127.0.0.1:PORT/?token=...
    std::string address() const;
    const std::string& token() const;
    // Name of the session cookie (carries the port: cookies are shared
    // between ports of one host).
    std::string cookie_name() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Equal-length-independent comparison whose time does not depend on where
// the strings differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace ravlin
