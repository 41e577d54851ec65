// Browser mode: the secret and cookie flow, the request checks and the
// bridge, against an in-process server with a small command table.
#include "main/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/registry.h"
#include "main/assets.h"
#include "main/bridge.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"

// The in-process server serves this small page instead of the real one.
namespace ravlin::assets {
namespace {
constexpr unsigned char kIndex[] =
    "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<script>document.documentElement.dataset.t = 1;</script>\n"
    "</head><body><div id=\"root\"></div><script type=\"module\" src=\"/assets/app.js\"></script></body></html>";
constexpr unsigned char kScript[] = "console.log(1);";
}  // namespace
extern const Asset table[];
extern const std::size_t table_size;
const Asset table[] = {
    {"index.html", "text/html; charset=utf-8", kIndex, sizeof kIndex - 1},
    {"assets/app.js", "text/javascript; charset=utf-8", kScript, sizeof kScript - 1},
};
const std::size_t table_size = 2;
}  // namespace ravlin::assets

namespace ravlin {
namespace {

// Commands that count their runs; "slow" blocks until released.
struct Fixture {
    std::atomic<int> runs{0};
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    int slow_running = 0;

    Registry registry() {
        return Registry({
            {"echo",
             [this](const Args& a) -> Result<Json> {
                 ++runs;
                 return Json{{"got", a.required<std::string>("text")}};
             }},
            {"count", [this](const Args&) -> Result<Json> { return Json(++runs); }},
            {"fails", [](const Args&) -> Result<Json> { return fail("出错了: \"x\""); }},
            {"slow",
             [this](const Args&) -> Result<Json> {
                 std::unique_lock lock(mu);
                 ++slow_running;
                 cv.notify_all();
                 cv.wait(lock, [&] { return released; });
                 return Json("slow done");
             }},
        });
    }
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
};

class Serve : public ::testing::Test {
protected:
    void SetUp() override {
        ServeOptions options;
        options.port = 0;
        options.max_body = 4096;
        server = std::make_unique<HttpServer>(registry, options);
        ASSERT_TRUE(server->start().ok());
        port = std::to_string(server->port());
        host = "127.0.0.1:" + port;
        auto r = client().Get("/?token=" + server->token());
        ASSERT_TRUE(r);
        const std::string set_cookie = r->get_header_value("Set-Cookie");
        cookie = set_cookie.substr(0, set_cookie.find(';'));
    }
    void TearDown() override { fixture.release(); }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(60);
        return c;
    }
    httplib::Result post(const std::string& body, httplib::Headers headers = {},
                         const std::string& type = "application/json") {
        return client().Post("/api/invoke", headers, body, type);
    }
    httplib::Result call(const std::string& body) { return post(body, {{"Cookie", cookie}}); }

    Fixture fixture;
    Registry registry = fixture.registry();
    std::unique_ptr<HttpServer> server;
    std::string port, host, cookie;
};

TEST_F(Serve, SecretInTheAddressGivesASessionCookieAndARedirectToTheCleanUrl) {
    EXPECT_EQ(server->address(), "http://127.0.0.1:" + port + "/?token=" + server->token());
    EXPECT_GE(server->token().size(), 32u);  // 128 bits or more, hex

    auto r = client().Get("/?token=" + server->token());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 303);
    EXPECT_EQ(r->get_header_value("Location"), "/");
    const std::string set_cookie = r->get_header_value("Set-Cookie");
    EXPECT_EQ(set_cookie.rfind(server->cookie_name() + "=", 0), 0u) << set_cookie;
    EXPECT_NE(set_cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(set_cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_NE(set_cookie.find("Path=/"), std::string::npos);
    // The cookie is a session value of its own, not the secret.
    EXPECT_EQ(set_cookie.find(server->token()), std::string::npos);

    // The redirect stays on this site whatever the path looks like.
    for (const std::string path : {"//evil.example/", "/\\evil.example", "/index.html"}) {
        auto other = client().Get(path + "?token=" + server->token());
        ASSERT_TRUE(other);
        const std::string location = other->get_header_value("Location");
        EXPECT_TRUE(location == "/" || location == path) << path << " -> " << location;
        EXPECT_NE(location.rfind("//", 0), 0u) << location;
    }

    // Without the cookie the page is refused; with it the page comes with the bridge.
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 401);
    page = client().Get("/", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("window.__RAVLIN__"), std::string::npos);

    // A wrong secret sets nothing.
    for (const std::string& wrong : {std::string("x"), std::string(""), server->token() + "0",
                                     server->token().substr(0, server->token().size() - 1) + "z"}) {
        auto refused = client().Get("/?token=" + wrong);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << wrong;
        EXPECT_FALSE(refused->has_header("Set-Cookie")) << wrong;
    }
}

TEST_F(Serve, EveryBridgeCallWithoutTheSessionIsRefusedBeforeTheCommandRuns) {
    const std::string token = server->token();
    const std::string value = cookie.substr(cookie.find('=') + 1);
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"no cookie", {}, "/api/invoke"},
        {"wrong cookie value",
         {{"Cookie", server->cookie_name() + "=" + std::string(value.size(), '0')}},
         "/api/invoke"},
        {"cookie of another port", {{"Cookie", "ravlin_manager_1=" + value}}, "/api/invoke"},
        {"the secret as cookie", {{"Cookie", server->cookie_name() + "=" + token}}, "/api/invoke"},
        {"the secret in the query", {}, "/api/invoke?token=" + token},
        {"the secret as bearer", {{"Authorization", "Bearer " + token}}, "/api/invoke"},
        {"empty cookie", {{"Cookie", server->cookie_name() + "="}}, "/api/invoke"},
    };
    for (const auto& c : cases) {
        for (const std::string cmd : {"count", "echo", "fails", "slow", "no_such_command"}) {
            auto r =
                client().Post(c.path, c.headers, R"({"cmd":")" + cmd + R"(","args":{"text":"a"}})", "application/json");
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->status, 401) << c.what << " " << cmd;
            const auto body = Json::parse(r->body, nullptr, false);
            EXPECT_EQ(body.value("ok", true), false) << r->body;
        }
    }
    EXPECT_EQ(fixture.runs.load(), 0);
    EXPECT_EQ(fixture.slow_running, 0);
    // Files of the page are refused too.
    auto r = client().Get("/index.html");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    // With the session the same call runs.
    r = call(R"({"cmd":"count"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"ok":true,"value":1})");
}

TEST_F(Serve, HostHeaderMustNameThisServerOnALoopbackName) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"[::1]:" + port, 200},
        {"evil.example:" + port, 403},  // a rebound DNS name
        {"evil.example", 403},
        {"127.0.0.1", 403},
        {"localhost", 403},
        {"127.0.0.1:1", 403},
        {"127.0.0.1:" + port + ".evil.example", 403},
        {"127.0.0.2:" + port, 403},
        {"", 403},
    };
    for (const auto& [h, status] : cases) {
        auto page = client().Get("/", {{"Host", h}, {"Cookie", cookie}});
        ASSERT_TRUE(page) << h;
        EXPECT_EQ(page->status, status) << "Host: " << h;
        auto r = post(R"({"cmd":"count"})", {{"Host", h}, {"Cookie", cookie}});
        ASSERT_TRUE(r) << h;
        EXPECT_EQ(r->status, status) << "Host: " << h;
        // Even the secret does not pass a wrong Host.
        auto token = client().Get("/?token=" + server->token(), {{"Host", h}});
        ASSERT_TRUE(token) << h;
        EXPECT_EQ(token->status, status == 200 ? 303 : 403) << "Host: " << h;
    }
    EXPECT_EQ(fixture.runs.load(), 4);
}

TEST_F(Serve, ForeignOriginIsRefused) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"http://127.0.0.1:" + port, 200},
        {"http://localhost:" + port, 200},
        {"http://evil.example", 403},
        {"http://evil.example:" + port, 403},
        {"null", 403},
        {"https://127.0.0.1:" + port, 403},
        {"http://127.0.0.1:1", 403},
        {"http://127.0.0.1:" + port + ".evil.example", 403},
    };
    for (const auto& [origin, status] : cases) {
        auto r = post(R"({"cmd":"count"})", {{"Origin", origin}, {"Cookie", cookie}});
        ASSERT_TRUE(r) << origin;
        EXPECT_EQ(r->status, status) << "Origin: " << origin;
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(fixture.runs.load(), 2);
}

TEST_F(Serve, BridgeCallsNeedAJsonBodyOfLimitedSize) {
    struct Case {
        std::string type, body;
        int status;
    };
    const std::string at_limit = R"({"cmd":"echo","args":{"text":")";
    const std::string fill(4096 - at_limit.size() - 3, 'a');
    const std::vector<Case> cases = {
        // Bodies a cross-site form could send.
        {"text/plain", R"({"cmd":"count"})", 415},
        {"application/x-www-form-urlencoded", R"({"cmd":"count"})", 415},
        {"multipart/form-data; boundary=x", R"({"cmd":"count"})", 0},  // the library may refuse it first (400)
        {"application/jsonp", R"({"cmd":"count"})", 415},
        {"application/json; charset=utf-8", R"({"cmd":"count"})", 200},
        {"Application/JSON", R"({"cmd":"count"})", 200},
        {"application/json", "not json", 400},
        {"application/json", R"(["count"])", 400},
        {"application/json", R"({"args":{}})", 400},
        {"application/json", R"({"cmd":7})", 400},
        {"application/json", at_limit + fill + R"("}})", 200},
        {"application/json", at_limit + fill + R"(a"}})", 413},
        {"application/json", std::string(1 << 20, ' '), 413},
    };
    for (const auto& c : cases) {
        auto r = post(c.body, {{"Cookie", cookie}}, c.type);
        ASSERT_TRUE(r) << c.type;
        if (c.status == 0)
            EXPECT_TRUE(r->status >= 400 && r->status < 500) << c.type << " " << r->status;
        else
            EXPECT_EQ(r->status, c.status) << c.type << " " << c.body.substr(0, 40);
        const auto body = Json::parse(r->body, nullptr, false);
        EXPECT_TRUE(body.is_object()) << r->body;
    }
    EXPECT_EQ(fixture.runs.load(), 3);

    // No Content-Type at all.
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/invoke";
    req.headers = {{"Cookie", cookie}};
    req.body = R"({"cmd":"count"})";
    auto r = client().send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415);
    EXPECT_EQ(fixture.runs.load(), 3);
}

TEST_F(Serve, AnswersCarryTheValueOrTheMessage) {
    auto r = call(R"({"cmd":"echo","args":{"text":"🦞 \"q\""}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"value", {{"got", "🦞 \"q\""}}}}));
    r = call(R"({"cmd":"fails"})");
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", "出错了: \"x\""}}));
    // Dispatcher errors come through unchanged.
    r = call(R"({"cmd":"echo"})");
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", "command echo missing required key text"}}));
    r = call(R"({"cmd":"Echo","args":{}})");
    EXPECT_EQ(Json::parse(r->body)["error"], "command Echo not found");
    r = call(R"({"cmd":"echo","args":"text"})");
    EXPECT_EQ(Json::parse(r->body)["ok"], false);
}

TEST_F(Serve, ALongCallNeverHoldsUpOthers) {
    // More slow calls than a fixed pool of connection threads would have.
    constexpr int kSlow = 12;
    std::vector<std::future<int>> slow;
    for (int i = 0; i < kSlow; ++i)
        slow.push_back(std::async(std::launch::async, [&] {
            auto r = call(R"({"cmd":"slow"})");
            return r ? r->status : -1;
        }));
    {
        std::unique_lock lock(fixture.mu);
        ASSERT_TRUE(fixture.cv.wait_for(lock, std::chrono::seconds(30), [&] { return fixture.slow_running == kSlow; }));
    }
    // All slow calls are still running; quick ones answer meanwhile.
    for (int i = 0; i < 3; ++i) {
        auto r = call(R"({"cmd":"count"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    fixture.release();
    for (auto& f : slow) EXPECT_EQ(f.get(), 200);
}

TEST_F(Serve, PageGetsTheBridgeBeforeAnyOfItsScriptsAndUnknownFilesAre404) {
    auto page = client().Get("/", {{"Cookie", cookie}});
    ASSERT_TRUE(page);
    const std::string tag = "<script>" + std::string(browser_bridge_script());
    ASSERT_NE(page->body.find(tag), std::string::npos);
    EXPECT_EQ(page->body.find("<script"), page->body.find(tag));
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    auto script = client().Get("/assets/app.js", {{"Cookie", cookie}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->body, "console.log(1);");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    auto missing = client().Get("/no/such/file.js", {{"Cookie", cookie}});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto up = client().Get("/../../etc/passwd", {{"Cookie", cookie}});
    ASSERT_TRUE(up);
    EXPECT_NE(up->status, 200);
}

TEST(ServeInject, BridgeGoesFirstIntoTheHead) {
    const std::string tag = "<script>" + std::string(browser_bridge_script()) + "</script>";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<!doctype html><html><head><script>a</script></head></html>",
         "<!doctype html><html><head>" + tag + "<script>a</script></head></html>"},
        {"<html lang=\"zh-CN\">\n<HEAD data-x=\"1\">\n<title>t</title>",
         "<html lang=\"zh-CN\">\n<HEAD data-x=\"1\">" + tag + "\n<title>t</title>"},
        // <header> is not <head>.
        {"<html><body><header>h</header><script>a</script>",
         "<html>" + tag + "<body><header>h</header><script>a</script>"},
        {"<!DOCTYPE html><script>a</script>", "<!DOCTYPE html>" + tag + "<script>a</script>"},
        {"<p>x</p>", tag + "<p>x</p>"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(inject_bridge(in), out) << in;
}

TEST(ServeCompare, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("ab", "abc"));
    EXPECT_FALSE(constant_time_equal("", "a"));
    EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(ServePort, TakenExplicitPortFailsAndTheDefaultFallsBack) {
    Fixture fixture;
    Registry registry = fixture.registry();
    ServeOptions any;
    any.port = 0;
    HttpServer first(registry, any);
    ASSERT_TRUE(first.start().ok());

    ServeOptions same;
    same.port = first.port();
    HttpServer second(registry, same);
    EXPECT_FALSE(second.start().ok());  // never shares the port with the first

    same.fallback_to_free_port = true;
    HttpServer third(registry, same);
    ASSERT_TRUE(third.start().ok());
    EXPECT_NE(third.port(), first.port());
    EXPECT_NE(third.token(), first.token());
    EXPECT_NE(third.cookie_name(), first.cookie_name());
}

}  // namespace
}  // namespace ravlin
