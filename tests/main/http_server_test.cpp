// Browser mode: the session, the request checks and limits and the bridge,
// against an in-process server with a small command table.
#include "main/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/registry.h"
#include "base/sha256.h"
#include "base/text.h"
#include "commands/service/changes.h"
#include "main/assets.h"
#include "main/bridge.h"
#include "support/standins/standins.h"
#include "support/task_limit.h"
#include "support/temp_home.h"

// The in-process server serves this small page instead of the real one.
namespace ravlin::assets {
namespace {
// The page has one inline script and one loaded from a file, so the policy test can expect a hash
// for the first and none for the second. Changing the inline text means changing the hash input in
// that test too.
constexpr unsigned char kIndex[] =
    "<!doctype html>\n<html lang=\"zh-CN\">\n<head>\n<script>document.documentElement.dataset.t = 1;</script>\n"
    "</head><body><div id=\"root\"></div><script type=\"module\" src=\"/assets/app.js\"></script></body></html>";
constexpr unsigned char kScript[] = "console.log(1);";
// Larger than any socket buffer: a reader that does not read stalls its answer.
const unsigned char kLarge[4 << 20] = {};
}  // namespace
// A const object at namespace scope has internal linkage by default. These extern declarations,
// placed before the definitions, give the table external linkage so that the server's code links
// against this one.
extern const Asset table[];
extern const std::size_t table_size;
const Asset table[] = {
    {"index.html", "text/html; charset=utf-8", kIndex, sizeof kIndex - 1},
    {"assets/app.js", "text/javascript; charset=utf-8", kScript, sizeof kScript - 1},
    {"assets/large.js", "text/javascript; charset=utf-8", kLarge, sizeof kLarge},
};
// Must equal the number of rows in table; nothing derives it.
const std::size_t table_size = 3;
}  // namespace ravlin::assets

namespace ravlin {
namespace {

// Commands that count their runs; "slow" blocks until released.
struct Fixture {
    // Counts runs of "echo" and "count" only; "fails", "slow" and "wait_for_change" leave it
    // alone. It is atomic because commands may run on several threads at once.
    std::atomic<int> runs{0};
    // Guards released and slow_running; cv is used with it.
    std::mutex mu;
    std::condition_variable cv;
    // Never goes back to false, so once released, later held commands return at once.
    bool released = false;
    // Counts held commands that have started. It is not lowered when they finish.
    int slow_running = 0;

    // Announces its start under the lock, then blocks. The one condition variable serves both
    // directions: this notify wakes slow_calls, which waits for the count, and release wakes the
    // commands. Hence both sides wait with a predicate and use notify_all.
    Result<Json> hold() {
        std::unique_lock lock(mu);
        ++slow_running;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
        return Json("slow done");
    }

    // The handlers capture this, so the fixture must outlive the registry and any server that runs
    // its commands. "count" returns the new total, which lets a test read from the answer how many
    // runs came before. "echo" counts before it reads its argument.
    Registry registry() {
        return Registry({
            {"echo",
             [this](const Args& a) -> Result<Json> {
                 ++runs;
                 return Json{{"got", a.required<std::string>("text")}};
             }},
            {"count", [this](const Args&) -> Result<Json> { return Json(++runs); }},
            {"fails", [](const Args&) -> Result<Json> { return fail("出错了: \"x\""); }},
            {"slow", [this](const Args&) { return hold(); }},
            // A page waiting for a change: held like "slow", within its own budget.
            {"wait_for_change", [this](const Args&) { return hold(); }},
        });
    }
    // May be called more than once: tests call it to let commands finish, and TearDown calls it
    // again.
    void release() {
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
};

// A plain TCP connection, for what an HTTP client library would not send
// (pipelined requests, floods, broken heads).
class Raw {
public:
    // `receive_buffer`: a small one makes a reader that does not read fill up soon.
    explicit Raw(int port, int receive_buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Set before connect, because the TCP window is agreed while the connection is set up.
        if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // The object owns its descriptor. Keep it uncopied, since a copy would close the same number
    // again; lists of connections therefore hold unique_ptr.
    ~Raw() { close(fd_); }
    bool connected() const { return connected_; }
    // False once the server has closed the connection.
    bool send(std::string_view data) {
        // A send may take only part of the data, so the loop drops what was taken and goes on,
        // blocking while the buffers are full. MSG_NOSIGNAL makes a write to a closed connection
        // return an error instead of raising SIGPIPE, which would end the test process.
        while (!data.empty()) {
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // As much as fits now.
    void send_nowait(std::string_view data) {
        while (!data.empty()) {
            // MSG_DONTWAIT makes a full buffer an error return, and the rest of the data is
            // dropped. The caller is not told how much went out.
            const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0) return;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // What arrives until the server closes, or `quiet` passes without data.
    std::string receive(std::chrono::milliseconds quiet = std::chrono::seconds(10)) {
        std::string out;
        char buf[65536];
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            // The wait starts afresh for every piece of data, so `quiet` limits the gap between
            // pieces and not the total time. On a timeout closed_ stays false, which is how tests
            // tell a kept connection from a closed one.
            if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return out;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // 0 is an orderly close and a negative value an error such as a reset; both count as
            // closed, and what arrived earlier is still returned.
            if (n <= 0) {
                closed_ = true;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Only receive finds out about a close, so this means something only after a receive; a failed
    // send does not set it.
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

// The statuses of consecutive responses in `data` (bodies skipped by Content-Length).
std::vector<int> statuses(std::string_view data) {
    std::vector<int> out;
    // The prefix is nine characters long and the status is the three digits after it. Empty data,
    // or anything that is not a response, ends the list.
    while (data.substr(0, 9) == "HTTP/1.1 ") {
        out.push_back(std::stoi(std::string(data.substr(9, 3))));
        const auto end = data.find("\r\n\r\n");
        // A head that was cut off still contributes its status, but nothing after it can be
        // located.
        if (end == std::string_view::npos) break;
        const std::string head = text::ascii_lower(data.substr(0, end));
        std::size_t length = 0;
        // 18 is the length of the searched text, line break included, and stoul stops at the end
        // of the number. The head was lowered first because field names may come in any case.
        if (const auto cl = head.find("\r\ncontent-length: "); cl != std::string::npos)
            length = std::stoul(head.substr(cl + 18));
        // For "HTTP/1.1 200 OK", "Content-Length: 2" and the body "ok", end is 34 and 34 + 4 + 2 =
        // 40 bytes go. The min guards against a body that is not there in full. An answer to HEAD
        // may name a length without sending a body, so it has to come last in the data.
        data.remove_prefix(std::min(data.size(), end + 4 + length));
    }
    return out;
}

// Runs a fresh server on a free port for each test. SetUp starts it with default limits, and
// derived classes override SetUp to pass their own to start. Tests talk to it through httplib
// (post, call) or through Raw with text from head and invoke_request.
class Serve : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    // Lets a command that is still blocked finish before the members are destroyed, also when a
    // test has ended early.
    void TearDown() override { fixture.release(); }

    // The caller's port and max_body are overwritten: port 0 lets the system pick a free one, and
    // the 4096-byte body limit is what the size tests compute with. The real port and token are
    // known only after the server has started, so host and session are filled in last.
    void start(ServeOptions options) {
        options.port = 0;
        options.max_body = 4096;
        server = std::make_unique<HttpServer>(registry, options);
        ASSERT_TRUE(server->start().ok());
        port = std::to_string(server->port());
        host = "127.0.0.1:" + port;
        session = {std::string(kSessionHeader), server->token()};
    }

    // Returns a new client, and so a new connection, each time. The read timeout is long because
    // held calls stay unanswered until the test releases them.
    httplib::Client client() {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(60);
        return c;
    }
    // Sends no session header of its own; tests of the session check depend on that.
    httplib::Result post(const std::string& body, httplib::Headers headers = {},
                         const std::string& type = "application/json") {
        return client().Post("/api/invoke", headers, body, type);
    }
    httplib::Result call(const std::string& body) { return post(body, {session}); }
    // `n` calls of "slow", all running on return; their statuses come once released.
    std::vector<std::future<int>> slow_calls(int n, std::string command = "slow") {
        // The command is captured by value because the tasks outlive this function. A future from
        // std::async blocks in its destructor until its task ends, so the fixture must be released
        // before the returned vector goes.
        std::vector<std::future<int>> out;
        for (int i = 0; i < n; ++i)
            out.push_back(std::async(std::launch::async, [this, command] {
                auto r = call(R"({"cmd":")" + command + R"("})");
                // -1 means that no HTTP answer came at all, which cannot be mistaken for a status.
                return r ? r->status : -1;
            }));
        std::unique_lock lock(fixture.mu);
        // Waits for the count to equal n exactly. Since the count never falls, this helper fits
        // one use per test, before other held commands start.
        EXPECT_TRUE(fixture.cv.wait_for(lock, std::chrono::seconds(30), [&] { return fixture.slow_running == n; }))
            << "the slow calls did not all start";
        return out;
    }
    // A raw request head for this server.
    std::string head(const std::string& start, const std::string& extra = "") {
        // `start` is the method and target without the version. `extra` must consist of whole
        // lines, each with its own CRLF, because the blank line that ends the head follows
        // directly.
        return start + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
    }
    // A complete, valid call: the length is taken from the body, and the right token is included.
    // Extra fields go after the required ones.
    std::string invoke_request(const std::string& body, const std::string& extra = "") {
        return head("POST /api/invoke", "Content-Type: application/json\r\n" + std::string(kSessionHeader) + ": " +
                                            server->token() + "\r\nContent-Length: " + std::to_string(body.size()) +
                                            "\r\n" + extra) +
               body;
    }

    // The order of these members matters: they are destroyed in reverse, so the server goes before
    // the registry and the fixture its commands use. Registry is also built from fixture, which
    // must already exist.
    Fixture fixture;
    Registry registry = fixture.registry();
    std::unique_ptr<HttpServer> server;
    std::string port, host;
    std::pair<std::string, std::string> session;
};

TEST_F(Serve, TheSecretTravelsInTheAddressFragmentAndTheSessionHeaderOnly) {
    // Browsers do not send the part after # to a server, so the token does not show up in a
    // request line.
    EXPECT_EQ(server->address(), "http://127.0.0.1:" + port + "/#token=" + server->token());
    EXPECT_EQ(server->token().size(), 64u);  // 256 bits, hex
    // No character outside the lower-case hex digits is found.
    EXPECT_EQ(server->token().find_first_not_of("0123456789abcdef"), std::string::npos);

    // The page's files are public: they hold no secret, and no cookie is set
    // (a cookie would reach every other port of this host).
    for (const std::string& path :
         {std::string("/"), std::string("/index.html"), std::string("/assets/app.js"), "/?token=" + server->token()}) {
        auto r = client().Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_FALSE(r->has_header("Set-Cookie")) << path;
        // The last path carries the token in its query; the page must load as usual without
        // echoing it.
        EXPECT_EQ(r->body.find(server->token()), std::string::npos) << path;
    }
    // The same token in the session header does open the bridge.
    auto r = call(R"({"cmd":"count"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"ok":true,"value":1})");
}

TEST_F(Serve, EveryBridgeCallWithoutTheSessionIsRefusedBeforeTheCommandRuns) {
    const std::string token = server->token();
    const std::string name(kSessionHeader);
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string path;
    };
    // "One digit off" replaces the last digit by 1 if it is 0 and by 0 otherwise, so it differs
    // from the token whatever that is. "Twice, one right" requires a single header, not merely one
    // that matches.
    const std::vector<Case> cases = {
        {"nothing", {}, "/api/invoke"},
        {"wrong value", {{name, std::string(token.size(), '0')}}, "/api/invoke"},
        {"one digit off",
         {{name, token.substr(0, token.size() - 1) + (token.back() == '0' ? "1" : "0")}},
         "/api/invoke"},
        {"longer", {{name, token + "0"}}, "/api/invoke"},
        {"empty", {{name, ""}}, "/api/invoke"},
        {"twice, one right", {{name, token}, {name, "x"}}, "/api/invoke"},
        {"as a cookie (what every port of the host receives)",
         {{"Cookie", "ravlin_manager_" + port + "=" + token}},
         "/api/invoke"},
        {"in the query", {}, "/api/invoke?token=" + token},
        {"as bearer", {{"Authorization", "Bearer " + token}}, "/api/invoke"},
    };
    for (const auto& c : cases) {
        // Includes a command that would block and one that does not exist. The same 401 for both
        // shows that the session is checked before the name is looked up, so the answer does not
        // reveal which commands exist.
        for (const std::string cmd : {"count", "echo", "fails", "slow", "no_such_command"}) {
            auto r =
                client().Post(c.path, c.headers, R"({"cmd":")" + cmd + R"(","args":{"text":"a"}})", "application/json");
            ASSERT_TRUE(r) << c.what;
            EXPECT_EQ(r->status, 401) << c.what << " " << cmd;
            const auto body = Json::parse(r->body, nullptr, false);
            // The default is true, so an answer without an "ok" member fails as well.
            EXPECT_EQ(body.value("ok", true), false) << r->body;
            EXPECT_NE(body.value("error", "").find("#token="), std::string::npos) << r->body;
        }
    }
    // Two counters are needed: runs covers "count" and "echo", slow_running covers "slow".
    EXPECT_EQ(fixture.runs.load(), 0);
    EXPECT_EQ(fixture.slow_running, 0);
    // A value of 1 confirms that this is the first run the fixture has seen.
    auto r = call(R"({"cmd":"count"})");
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
        auto page = client().Get("/", {{"Host", h}});
        ASSERT_TRUE(page) << h;
        EXPECT_EQ(page->status, status) << "Host: " << h;
        auto r = post(R"({"cmd":"count"})", {{"Host", h}, session});
        ASSERT_TRUE(r) << h;
        EXPECT_EQ(r->status, status) << "Host: " << h;
    }
    // Four rows expect 200, and each made one call; loading the page runs no command.
    EXPECT_EQ(fixture.runs.load(), 4);
    // Two Host headers, even if one is right.
    Raw raw(server->port());
    ASSERT_TRUE(raw.send("GET / HTTP/1.1\r\nHost: " + host + "\r\nHost: evil.example\r\n\r\n"));
    // One 403 and nothing more: the matching first header does not rescue the request.
    EXPECT_EQ(statuses(raw.receive()), std::vector<int>{403});
}

TEST_F(Serve, RequestsFromOtherSitesAreRefused) {
    // Pages and calls have separate expectations, because some requests may open the page but not
    // use the bridge.
    struct Case {
        const char* header;
        std::string value;
        int page, call;  // statuses of GET / and of a bridge call
    };
    const std::vector<Case> cases = {
        {"Origin", "http://127.0.0.1:" + port, 200, 200},
        {"Origin", "http://localhost:" + port, 200, 200},
        {"Origin", "http://evil.example", 403, 403},
        {"Origin", "http://evil.example:" + port, 403, 403},
        {"Origin", "null", 403, 403},
        {"Origin", "", 403, 403},
        {"Origin", "https://127.0.0.1:" + port, 403, 403},
        {"Origin", "http://127.0.0.1:1", 403, 403},  // another port of this host
        {"Origin", "http://127.0.0.1:" + port + ".evil.example", 403, 403},
        {"Sec-Fetch-Site", "same-origin", 200, 200},
        {"Sec-Fetch-Site", "none", 200, 403},       // typed in the address bar: the page, never a call
        {"Sec-Fetch-Site", "same-site", 200, 403},  // another port of this host
        {"Sec-Fetch-Site", "cross-site", 403, 403},
        {"Sec-Fetch-Site", "CROSS-SITE", 403, 403},
    };
    for (const auto& c : cases) {
        const std::string line = std::string(c.header) + ": " + c.value + "\r\n";
        // Raw sends the header exactly as written, including an empty value. "Connection: close"
        // lets receive end with the answer instead of after ten quiet seconds.
        Raw page(server->port());
        ASSERT_TRUE(page.send(head("GET /", line + "Connection: close\r\n")));
        EXPECT_EQ(statuses(page.receive()), std::vector<int>{c.page}) << line;
        Raw call(server->port());
        ASSERT_TRUE(call.send(invoke_request(R"({"cmd":"count"})", line + "Connection: close\r\n")));
        const std::string answer = call.receive();
        EXPECT_EQ(statuses(answer), std::vector<int>{c.call}) << line;
        // Checked for accepted origins too: the server gives no cross-origin permission, whatever
        // the status.
        EXPECT_EQ(text::ascii_lower(answer).find("access-control-allow-origin"), std::string::npos);
    }
    // The two matching origins and "same-origin" are the rows whose call expects 200.
    EXPECT_EQ(fixture.runs.load(), 3);
}

TEST_F(Serve, BridgeCallsNeedAJsonBodyOfLimitedSizeAndDepth) {
    struct Case {
        std::string type, body;
        int status;
    };
    // These 30 characters, the fill and the closing "}} (3 characters) add up to the body limit:
    // the fill is 4096 - 30 - 3 = 4063. The row with one more 'a' is 4097 bytes long and gets 413.
    const std::string at_limit = R"({"cmd":"echo","args":{"text":")";
    const std::string fill(4096 - at_limit.size() - 3, 'a');
    // The two enclosing objects count as well: 510 arrays make 512 levels and pass, 511 make 513
    // and fail. Even 2000 levels need only 40 + 4000 + 2 = 4042 bytes, below the body limit, so
    // that row fails for its depth and not with 413.
    const auto deep = [](int levels) {
        return R"({"cmd":"echo","args":{"text":"x","deep":)" + std::string(levels, '[') + std::string(levels, ']') +
               "}}";
    };
    const std::vector<Case> cases = {
        // Bodies a cross-site form could send.
        {"text/plain", R"({"cmd":"count"})", 415},
        {"application/x-www-form-urlencoded", R"({"cmd":"count"})", 415},
        {"multipart/form-data; boundary=x", R"({"cmd":"count"})", 415},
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
        // Nesting: the whole body counts (the body and args objects are two levels).
        {"application/json", deep(510), 200},
        {"application/json", deep(511), 400},
        {"application/json", deep(2000), 400},
    };
    for (const auto& c : cases) {
        auto r = post(c.body, {session}, c.type);
        ASSERT_TRUE(r) << c.type;
        EXPECT_EQ(r->status, c.status) << c.type << " " << c.body.substr(0, 40);
        const auto body = Json::parse(r->body, nullptr, false);
        // Refusals must be JSON objects too, so that the page can parse whatever it gets back.
        EXPECT_TRUE(body.is_object()) << r->body;
        if (c.body == deep(2000)) {
            EXPECT_NE(r->body.find("nested deeper than 512 levels"), std::string::npos);
        }
    }
    // Four rows expect 200: two spellings of the JSON type, the body exactly at the limit and the
    // deepest allowed nesting.
    EXPECT_EQ(fixture.runs.load(), 4);

    // No Content-Type at all.
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/invoke";
    req.headers = {session};
    req.body = R"({"cmd":"count"})";
    // The request is built by hand because the post helper always names a type. A missing type is
    // refused like a wrong one.
    auto r = client().send(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 415);
    EXPECT_EQ(fixture.runs.load(), 4);
}

TEST_F(Serve, AnOversizedOrUnframedBodyIsAnsweredBeforeItIsSent) {
    // The first two rows are refused for size or framing that is not accepted, the others because
    // the length itself cannot be relied on.
    const struct {
        const char* what;
        std::string extra;
        int status;
    } cases[] = {
        {"too long", "Content-Length: 100000000000\r\n", 413},
        {"chunked", "Transfer-Encoding: chunked\r\n", 411},
        {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", 400},
        {"not a number", "Content-Length: 5x\r\n", 400},
        {"negative", "Content-Length: -1\r\n", 400},
    };
    for (const auto& c : cases) {
        Raw raw(server->port());
        // Only the head is sent: the answer must not wait for a body.
        ASSERT_TRUE(
            raw.send(head("POST /api/invoke", "Content-Type: application/json\r\n" + std::string(kSessionHeader) +
                                                  ": " + server->token() + "\r\n" + c.extra)));
        // Five seconds only bound the wait; a server that waited for the body would leave this
        // empty and fail the next check.
        const std::string answer = raw.receive(std::chrono::seconds(5));
        EXPECT_EQ(statuses(answer), std::vector<int>{c.status}) << c.what;
        // The server has not read the body, so it could not tell body bytes from a next request on
        // the same connection. Closing is the only way to stay in step.
        EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
    }
    EXPECT_EQ(fixture.runs.load(), 0);
}

TEST_F(Serve, AnswersCarryTheValueOrTheMessage) {
    auto r = call(R"({"cmd":"echo","args":{"text":"🦞 \"q\""}})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Parsed values are compared instead of text, so escaping and member order do not matter. The
    // emoji and the quotes must survive both directions.
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"value", {{"got", "🦞 \"q\""}}}}));
    // A command that fails is an answer like any other: ok is false, and the message takes the
    // place of the value.
    r = call(R"({"cmd":"fails"})");
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", "出错了: \"x\""}}));
    // Dispatcher errors come through unchanged.
    r = call(R"({"cmd":"echo"})");
    EXPECT_EQ(Json::parse(r->body), (Json{{"ok", false}, {"error", "command echo missing required key text"}}));
    r = call(R"({"cmd":"Echo","args":{}})");
    // Command names are matched by exact case, so "Echo" does not find "echo".
    EXPECT_EQ(Json::parse(r->body)["error"], "command Echo not found");
    r = call(R"({"cmd":"echo","args":"text"})");
    // args has to be an object; a plain string must give an error answer, not a dropped
    // connection.
    EXPECT_EQ(Json::parse(r->body)["ok"], false);
}

TEST_F(Serve, ALongCallNeverHoldsUpOthers) {
    // More slow calls than a fixed pool of connection threads would have.
    auto slow = slow_calls(12);
    // All slow calls are still running; quick ones answer meanwhile.
    for (int i = 0; i < 3; ++i) {
        auto r = call(R"({"cmd":"count"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    fixture.release();
    // The held calls were only delayed: after the release they complete normally.
    for (auto& f : slow) EXPECT_EQ(f.get(), 200);
}

TEST_F(Serve, PipelinedRequestsAreAllAnsweredInOrder) {
    Raw raw(server->port());
    // Five requests go out in one write, and the last asks for a close, so receive returns as soon
    // as the last answer is in. HEAD comes last because statuses skips bodies by their announced
    // length.
    ASSERT_TRUE(raw.send(head("GET /assets/app.js") + invoke_request(R"({"cmd":"count"})") + head("GET /nope") +
                         invoke_request(R"({"cmd":"count"})") + head("HEAD /", "Connection: close\r\n")));
    const std::string answer = raw.receive();
    EXPECT_EQ(statuses(answer), (std::vector<int>{200, 200, 404, 200, 200})) << answer;
    EXPECT_NE(answer.find(R"({"ok":true,"value":1})"), std::string::npos);
    // The counter values show the order: the call sent first ran first and was answered first.
    EXPECT_LT(answer.find(R"({"ok":true,"value":1})"), answer.find(R"({"ok":true,"value":2})"));
    EXPECT_TRUE(raw.closed());

    // After a request that cannot be answered in turn, the error is answered
    // and the connection closed: nothing queued behind it runs unseen.
    Raw broken(server->port());
    ASSERT_TRUE(
        broken.send(head("GET /") + "GET / HTTP/1.1\r\nHost : x\r\n\r\n" + invoke_request(R"({"cmd":"count"})")));
    // The page is answered, the malformed second request gets 400, and the valid call behind it
    // gets no answer at all.
    EXPECT_EQ(statuses(broken.receive()), (std::vector<int>{200, 400}));
    EXPECT_TRUE(broken.closed());
    // Both runs belong to the first connection, so the call queued behind the bad request never
    // ran.
    EXPECT_EQ(fixture.runs.load(), 2);
}

TEST_F(Serve, MalformedHeadsAreRefused) {
    // The string with \x01 is split because a following 'b' would otherwise be read as another hex
    // digit. %2E decodes to a dot and finds the file, whereas %zz is not hex and %00 stands for a
    // NUL byte.
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost : " + host + "\r\n\r\n", 400},  // space before the colon
        {"GET / HTTP/1.1\r\nHost: " + host + "\r\n folded\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: " + host +
             "\r\nX: a\x01"
             "b\r\n\r\n",
         400},
        {"GET  / HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: " + host + "\r\n\r\n", 505},
        {"GET /%zz HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"GET /%00 HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 400},
        {"DELETE / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n", 405},
        {"GET /api/invoke HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 405},
        {"GET /assets/app%2Ejs HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n", 200},
        {"\r\n\r\nGET / HTTP/1.1\nHost: " + host + "\nConnection: close\n\n", 200},  // leading empty lines, bare LF
    };
    for (const auto& c : cases) {
        // A connection per row, so that a refusal in one row cannot influence the next. Exactly
        // one status is expected on each.
        Raw raw(server->port());
        ASSERT_TRUE(raw.send(c.request));
        EXPECT_EQ(statuses(raw.receive(std::chrono::seconds(3))), std::vector<int>{c.status}) << c.request;
    }
}

TEST_F(Serve, HeadsAreBoundedInSizeAndFieldCount) {
    // Numbered names keep the fields distinct, so the count is tested and not the handling of
    // repeated fields.
    const auto fields = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += "X-Field-" + std::to_string(i) + ": v\r\n";
        return out;
    };
    // Host and Connection add two to the generated fields: 62 + 2 = 64 passes, 63 + 2 = 65 gets
    // 431. For the size, a value of 15360 characters still fits together with the other lines,
    // while one of 16384 does not.
    const struct {
        const char* what;
        std::string extra;
        int status;
    } cases[] = {
        {"62 fields, Host and Connection", fields(62), 200},
        {"63 fields, Host and Connection", fields(63), 431},
        {"one long field", "X-Long: " + std::string(16 * 1024, 'a') + "\r\n", 431},
        {"just under the size", "X-Long: " + std::string(15 * 1024, 'a') + "\r\n", 200},
    };
    for (const auto& c : cases) {
        Raw raw(server->port());
        ASSERT_TRUE(raw.send(head("GET /", c.extra + "Connection: close\r\n")));
        EXPECT_EQ(statuses(raw.receive(std::chrono::seconds(3))), std::vector<int>{c.status}) << c.what;
    }
}

TEST_F(Serve, TargetsInAbsoluteFormAreCheckedLikeHostAndLongOnesGet414) {
    // The host in an absolute target is checked like the Host header, which is correct in all of
    // these requests, so a 403 here comes from the target alone. A length of 8000 is an ordinary
    // miss with 404. At 20000 the head is too large as well, but 414 still wins over 431.
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"http://" + host + "/assets/app.js", 200},
        {"HTTP://LocalHost:" + port + "/", 200},
        {"http://" + host, 200},
        {"http://" + host + "?x=1", 200},
        {"http://evil.example:" + port + "/", 403},  // a rebound name, as in Host
        {"http://evil.example/", 403},
        {"http://127.0.0.1:1/", 403},
        {"http://user@" + host + "/", 400},
        {"https://" + host + "/", 400},
        {"http:///", 400},
        {host, 400},  // authority form is for CONNECT
        {"/" + std::string(8000, 'a'), 404},
        {"/" + std::string(9000, 'a'), 414},
        {"/" + std::string(20000, 'a'), 414},  // past the head limit too
        {"http://" + host + "/" + std::string(9000, 'a'), 414},
    };
    for (const auto& c : cases) {
        Raw raw(server->port());
        ASSERT_TRUE(raw.send(head("GET " + c.target, "Connection: close\r\n")));
        EXPECT_EQ(statuses(raw.receive(std::chrono::seconds(3))), std::vector<int>{c.status}) << c.target.substr(0, 60);
    }
    // A bridge call in absolute form runs.
    Raw raw(server->port());
    // Written out because invoke_request only produces targets that start with a slash. 15 is the
    // length of {"cmd":"count"}.
    ASSERT_TRUE(raw.send(head("POST http://" + host + "/api/invoke",
                              "Content-Type: application/json\r\n" + std::string(kSessionHeader) + ": " +
                                  server->token() + "\r\nContent-Length: 15\r\nConnection: close\r\n") +
                         R"({"cmd":"count"})"));
    const std::string answer = raw.receive();
    EXPECT_EQ(statuses(answer), std::vector<int>{200});
    EXPECT_NE(answer.find(R"({"ok":true,"value":1})"), std::string::npos) << answer;
}

TEST_F(Serve, ConnectionFieldsAreListsOfTokens) {
    // The version sets the default: HTTP/1.1 stays open and HTTP/1.0 closes. A "close" token wins
    // over "keep-alive" wherever it stands in the list or in repeated fields. "closed" is a
    // different token and has no effect.
    const struct {
        const char* version;
        const char* fields;
        bool closes;
    } cases[] = {
        {"HTTP/1.1", "", false},
        {"HTTP/1.1", "Connection: keep-alive, close\r\n", true},
        {"HTTP/1.1", "Connection: Close , TE\r\nTE: trailers\r\n", true},
        {"HTTP/1.1", "Connection: TE\r\nConnection: close\r\nTE: trailers\r\n", true},
        {"HTTP/1.1", "Connection: closed\r\n", false},
        {"HTTP/1.0", "", true},
        {"HTTP/1.0", "Connection: Keep-Alive\r\n", false},
        {"HTTP/1.0", "Connection: TE, keep-alive\r\nTE: trailers\r\n", false},
        {"HTTP/1.0", "Connection: keep-alive, close\r\n", true},
    };
    for (const auto& c : cases) {
        Raw raw(server->port());
        ASSERT_TRUE(raw.send(std::string("GET / ") + c.version + "\r\nHost: " + host + "\r\n" + c.fields + "\r\n"));
        // On a kept connection receive returns only after this quiet time. It has to stay shorter
        // than the server's idle timeout, or a kept connection would look closed.
        const std::string answer = raw.receive(std::chrono::milliseconds(500));
        const std::string what = std::string(c.version) + " " + c.fields;
        EXPECT_EQ(statuses(answer), std::vector<int>{200}) << what;
        EXPECT_EQ(raw.closed(), c.closes) << what;
        // The answer must announce what the server then does, because clients decide from this
        // field whether to reuse the connection.
        EXPECT_NE(answer.find(c.closes ? "Connection: close" : "Connection: keep-alive"), std::string::npos) << what;
    }
}

TEST_F(Serve, OnlyHttp11ClientsAreToldToContinue) {
    const std::string body = R"({"cmd":"count"})";
    for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
        Raw raw(server->port());
        // Only the head goes out here; the body is held back until the interim answer, or its
        // absence, has been observed.
        ASSERT_TRUE(raw.send("POST /api/invoke " + version + "\r\nHost: " + host +
                             "\r\nContent-Type: application/json\r\n" + std::string(kSessionHeader) + ": " +
                             server->token() + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n"));
        const std::string interim = raw.receive(std::chrono::milliseconds(500));
        // An HTTP/1.0 client does not know interim answers and would take one for the final
        // response. It gets nothing until its body has arrived, and the call then runs just the
        // same.
        EXPECT_EQ(interim, version == "HTTP/1.1" ? "HTTP/1.1 100 Continue\r\n\r\n" : "") << version;
        ASSERT_TRUE(raw.send(body));
        EXPECT_EQ(statuses(raw.receive()), std::vector<int>{200}) << version;
    }
    EXPECT_EQ(fixture.runs.load(), 2);
}

TEST_F(Serve, AHeaderFloodIsCutOffWhileARealCallIsServed) {
    // Eight connections that send header lines without end: each is answered
    // 431 and closed long before it could make the server hold its data.
    constexpr std::size_t kFlood = 64 << 20;
    std::vector<std::future<std::pair<std::size_t, std::string>>> flooders;
    for (int i = 0; i < 8; ++i)
        flooders.push_back(std::async(std::launch::async, [&] {
            Raw raw(server->port());
            std::size_t sent = 0;
            // A line is 7 + 1000 + 2 = 1009 bytes, so a chunk takes 65 lines, or 65585 bytes.
            // Sending whole lines keeps the head well formed, so that it is refused for its size
            // and not for its syntax.
            const std::string line = "X-Pad: " + std::string(1000, 'a') + "\r\n";
            std::string chunk;
            while (chunk.size() < 64 * 1024) chunk += line;
            if (raw.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n"))
                while (sent < kFlood && raw.send(chunk)) sent += chunk.size();
            // sent counts whole chunks handed to the kernel, not bytes the server has read, so it
            // can exceed the head limit by the size of the socket buffers.
            return std::make_pair(sent, raw.receive(std::chrono::seconds(2)));
        }));
    // Made while the flooders are running, since their tasks are collected only afterwards.
    auto r = call(R"({"cmd":"count"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    for (auto& f : flooders) {
        auto [sent, answer] = f.get();
        EXPECT_LT(sent, kFlood) << "the server kept reading a head without end";
        // The answer may be lost: closing a socket that still has unread input can reset the
        // connection and discard data on its way to the client. An empty answer is therefore
        // accepted, but another status is not.
        if (!answer.empty()) {
            EXPECT_EQ(statuses(answer), std::vector<int>{431});
        }
    }
    r = call(R"({"cmd":"count"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"ok":true,"value":2})");
}

TEST_F(Serve, PageAndAnswersCarryAPolicyThatAllowsOnlyThePagesOwnScripts) {
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    const std::string tag = "<script>" + std::string(browser_bridge_script());
    ASSERT_NE(page->body.find(tag), std::string::npos);
    // The first script tag in the page is the bridge's, so the bridge runs before the page's own
    // scripts.
    EXPECT_EQ(page->body.find("<script"), page->body.find(tag));
    // The policy wants the base64 form of the raw 32 digest bytes, not of their hex text, inside
    // single quotes.
    const auto hash = [](std::string_view script) {
        const auto d = sha256(script);
        return "'sha256-" + base64(std::string_view(reinterpret_cast<const char*>(d.data()), d.size())) + "'";
    };
    // The bridge and the page's own inline script; the module script is a file.
    const std::string expected =
        "default-src 'none'; script-src 'self' " + hash(browser_bridge_script()) + " " +
        hash("document.documentElement.dataset.t = 1;") +
        "; style-src 'self'; img-src 'self' data:; font-src 'self' data:; connect-src 'self'; manifest-src 'self'; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    // The whole header is compared, so a change to a directive, or to their order, has to be made
    // here too.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"), expected);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(page->get_header_value("Cross-Origin-Resource-Policy"), "same-origin");
    auto answer = call(R"({"cmd":"count"})");
    ASSERT_TRUE(answer);
    // Bridge answers carry the same policy as the page, although they are JSON.
    EXPECT_EQ(answer->get_header_value("Content-Security-Policy"), expected);

    auto script = client().Get("/assets/app.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->body, "console.log(1);");
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    auto missing = client().Get("/no/such/file.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    auto up = client().Get("/../../etc/passwd");
    ASSERT_TRUE(up);
    // Only success is ruled out: the exact refusal may depend on how the dot segments are resolved
    // on the way.
    EXPECT_NE(up->status, 200);
}

TEST(ServeSha256, StandardVectors) {
    // Formats the digest bytes as two hex digits each. The bytes are read as unsigned char, so
    // values from 0x80 up do not become negative.
    const auto hex = [](std::string_view data) {
        std::string out;
        for (unsigned char c : sha256(data)) out += fmt::format("{:02x}", c);
        return out;
    };
    EXPECT_EQ(hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes cover many blocks, where an error in carrying state or in the length count
    // would show.
    EXPECT_EQ(hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(hex(std::string(55, 'x')).size(), 64u);  // the padding edge: one block or two
    // SHA-256 padding adds one marker byte and an eight-byte length. 55 + 1 + 8 = 64 just fills
    // one block, while 56 bytes spill into a second.
    EXPECT_NE(hex(std::string(55, 'x')), hex(std::string(56, 'x')));
    EXPECT_EQ(base64(""), "");
    // One leftover byte gives two padding signs, two give one sign, and a full group of three
    // gives none.
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("foobar"), "Zm9vYmFy");
}

// A cap of eight connections and half-second timeouts, so that tests reach these limits quickly.
class ServeLimits : public Serve {
protected:
    void SetUp() override {
        ServeOptions options;
        options.max_connections = 8;
        options.head_timeout = std::chrono::milliseconds(500);
        options.idle_timeout = std::chrono::milliseconds(500);
        start(options);
    }
};

TEST_F(ServeLimits, AConnectionFloodCannotLockOutARealCall) {
    // Far more idle and slow connections than the cap; each new one replaces
    // the one that has waited longest for a request.
    std::vector<std::unique_ptr<Raw>> flood;
    for (int i = 0; i < 60; ++i) {
        flood.push_back(std::make_unique<Raw>(server->port()));
        // The result of send is ignored, as the server may already have closed this connection to
        // make room. Connections with an even index stay silent.
        if (i % 2) flood.back()->send("GET / HTTP/1.1\r\nHost: ");  // a head that never ends
    }
    for (int i = 0; i < 3; ++i) {
        auto r = call(R"({"cmd":"count"})");
        ASSERT_TRUE(r) << "attempt " << i;
        EXPECT_EQ(r->status, 200);
    }
    // The flood is closed: replaced, or out of time.
    int closed = 0;
    for (auto& raw : flood) {
        // Three seconds are well above the half-second timeouts, so a connection that was not
        // replaced has run out of time by then.
        raw->receive(std::chrono::seconds(3));
        // Adds 0 or 1, so the total is the number of closed connections.
        closed += raw->closed();
    }
    EXPECT_EQ(closed, 60);
}

TEST_F(ServeLimits, SlowAndIdleConnectionsAreClosed) {
    Raw slow(server->port());
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: " + host + "\r\n"));
    // A head that was begun but not finished is answered with 408 before the close.
    EXPECT_EQ(statuses(slow.receive()), std::vector<int>{408});
    EXPECT_TRUE(slow.closed());

    Raw idle(server->port());
    // A connection that never sent a byte is closed without an answer, as there is no request to
    // respond to.
    EXPECT_EQ(idle.receive(), "");
    EXPECT_TRUE(idle.closed());

    Raw kept(server->port());
    ASSERT_TRUE(kept.send(head("GET /assets/app.js")));
    // Exactly one status: no 408 follows when a kept connection times out between requests.
    EXPECT_EQ(statuses(kept.receive()), std::vector<int>{200});
    EXPECT_TRUE(kept.closed()) << "closed after the idle time that followed its request";
}

TEST_F(ServeLimits, WhenEveryConnectionIsBusyANewOneIsRefusedAfterAMoment) {
    // Eight held calls fill the cap of this fixture. Connections that are running a command are
    // not replaced, unlike waiting ones.
    auto slow = slow_calls(8);
    Raw extra(server->port());
    // The extra connection has sent nothing, so the 503 is for the connection itself and not for a
    // request.
    EXPECT_EQ(statuses(extra.receive(std::chrono::seconds(5))), std::vector<int>{503});
    fixture.release();
    // Turning away the newcomer did not disturb the calls in progress.
    for (auto& f : slow) EXPECT_EQ(f.get(), 200);
    auto r = call(R"({"cmd":"count"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// Attacks on the connection cap, at the default cap.
TEST_F(Serve, ReadersThatNeverReadCannotLockOutCalls) {
    // More connections than the cap, each pipelining the page and its script
    // and never reading: their answers fill the socket buffers and stall.
    const std::size_t flood = server->max_connections() + 44;
    std::string requests;
    // Eight rounds of page and script ask for more than 32 MiB per connection, far beyond what the
    // buffers can hold.
    for (int i = 0; i < 8; ++i) requests += head("GET /") + head("GET /assets/large.js");
    std::vector<std::unique_ptr<Raw>> readers;
    for (std::size_t i = 0; i < flood; ++i) {
        readers.push_back(std::make_unique<Raw>(server->port(), 4096));
        // A blocking send could hang the test here, since the server may stop reading while its
        // answers are stuck.
        readers.back()->send_nowait(requests);
    }
    for (int i = 0; i < 40; ++i) {
        auto r = call(R"({"cmd":"count"})");
        ASSERT_TRUE(r) << "call " << i;
        EXPECT_EQ(r->status, 200) << "call " << i;
    }
    // As many runs as calls: none of them was lost or run twice.
    EXPECT_EQ(fixture.runs.load(), 40);
}

TEST_F(Serve, RefusedRequestsWhoseSocketsStayOpenCannotLockOutCalls) {
    // Each is answered 403 and lingers for its last input while the client
    // keeps the socket open; more keep coming between the calls.
    const std::string wrong_host = "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n";
    std::vector<std::unique_ptr<Raw>> refused;
    // Opens n more connections that are refused for their Host. They stay in the vector, unread
    // and open, until the test ends.
    const auto more = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            refused.push_back(std::make_unique<Raw>(server->port()));
            refused.back()->send_nowait(wrong_host);
        }
    };
    more(server->max_connections() + 44);
    for (int i = 0; i < 40; ++i) {
        // Adds 16 before each of the 40 calls, 640 in all on top of the first wave, so the
        // pressure does not fade as early connections time out.
        more(16);
        auto r = call(R"({"cmd":"count"})");
        ASSERT_TRUE(r) << "call " << i;
        EXPECT_EQ(r->status, 200) << "call " << i;
    }
    EXPECT_EQ(fixture.runs.load(), 40);
}

// Two calls at a time, so a pair of held calls uses up the whole budget.
class ServeBudget : public Serve {
protected:
    void SetUp() override {
        ServeOptions options;
        options.max_calls = 2;
        start(options);
    }
};

TEST_F(ServeBudget, CallsPastTheThreadBudgetGet503AndThePageStillLoads) {
    auto slow = slow_calls(2);
    auto refused = call(R"({"cmd":"count"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    // A call refused for lack of a thread still gets the usual JSON form, which the page can show
    // as an error.
    EXPECT_EQ(Json::parse(refused->body)["ok"], false);
    // Loading the page is not a command and takes no place in the call budget.
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    fixture.release();
    for (auto& f : slow) EXPECT_EQ(f.get(), 200);
    auto r = call(R"({"cmd":"count"})");
    ASSERT_TRUE(r);
    // A value of 1 shows that the refused "count" never ran.
    EXPECT_EQ(r->body, R"({"ok":true,"value":1})");
}

// Four calls in total, of which two at most may be waiting pages; two places are thus left for
// ordinary commands.
class ServeHeldBudget : public Serve {
protected:
    void SetUp() override {
        ServeOptions options;
        options.max_calls = 4;
        options.max_held_calls = 2;
        start(options);
    }
};

// Pages waiting for a change hold their threads, but never every thread: past
// their own budget a wait gets 503 (the page polls instead) and calls still run.
TEST_F(ServeHeldBudget, WaitingPagesNeverTakeEveryThread) {
    // An answer is out a moment before its worker gives the place back: a
    // call right after one may find the places still taken, briefly.
    const auto settled = [&](const std::string& body) {
        // Repeats only while the status is 503, up to 50 times 20 ms apart, so about a second.
        // Another status or a failed connection is returned at once, which keeps real errors
        // visible.
        auto r = call(body);
        for (int i = 0; i < 50 && r && r->status == 503; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            r = call(body);
        }
        return r;
    };
    auto held = slow_calls(2, "wait_for_change");
    // The third wait is refused although two of the four places are free. It is sent without
    // retries, because the refusal is what the test expects.
    auto refused = call(R"({"cmd":"wait_for_change"})");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    for (int i = 0; i < 2; ++i) {
        auto r = settled(R"({"cmd":"count"})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
    fixture.release();
    for (auto& f : held) EXPECT_EQ(f.get(), 200);
    // The fixture has been released, so this wait returns at once and needs no further release.
    auto again = settled(R"({"cmd":"wait_for_change"})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << "the budget is given back";
}

// A server that stops answers its waiting pages at once instead of holding
// its shutdown for their 25 s.
TEST(ServeStop, WaitingPagesAreAnsweredWhenTheServerStops) {
    // The watcher is shared by the whole process, so the version has to be read and not assumed to
    // start at some value.
    auto& changes = service::ChangeWatcher::shared();
    // With no version to compare and a zero timeout, this serves to read the current version.
    // Waiting on that version in the command below then blocks until something changes or the 25
    // seconds are over.
    const auto version = changes.wait(std::nullopt, std::chrono::milliseconds(0)).version;
    Registry registry({{"wait_for_change", [&](const Args&) -> Result<Json> {
                            return Json(changes.wait(version, std::chrono::seconds(25)));
                        }}});
    ServeOptions options;
    options.port = 0;
    // Held by pointer so that the test can choose the moment of destruction.
    auto server = std::make_unique<HttpServer>(registry, options);
    ASSERT_TRUE(server->start().ok());
    auto waiting = std::async(std::launch::async, [&] {
        httplib::Client c("127.0.0.1", server->port());
        return c.Post("/api/invoke", {{std::string(kSessionHeader), server->token()}}, R"({"cmd":"wait_for_change"})",
                      "application/json");
    });
    // Gives the request time to reach the command; a server stopped before that would have no
    // waiting page to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    // Destroying the server has to end the wait in the command. The five-second bound leaves room
    // for a busy machine and is still far from 25.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(Serve, WhenTheSystemRefusesAThreadTheCallGets503AndTheServerLives) {
    // A real task limit on this process (a cgroup's pids.max): room for two
    // more threads.
    std::string why;
    const auto limit = test::TaskLimit::make(why);
    // Setting such a limit depends on rights and on the system, so the test is skipped with the
    // reason instead of failing.
    if (!limit) GTEST_SKIP() << "NOT RUN: no task limit can be set here (" << why << ")";
    ASSERT_TRUE(limit->enter());
    // Set relative to the current count, because the process already has threads whose number the
    // test does not control.
    ASSERT_TRUE(limit->set_max(limit->current() + 2));
    constexpr int kCalls = 6;
    std::vector<std::unique_ptr<Raw>> calls;
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(std::make_unique<Raw>(server->port()));
        // Plain sockets are used because they need no threads of their own. Threads started for
        // client calls, as in slow_calls, would count against the limit and spoil the measurement.
        ASSERT_TRUE(calls.back()->send(invoke_request(R"({"cmd":"slow"})", "Connection: close\r\n")));
    }
    int refused = 0;
    std::vector<Raw*> running;
    for (auto& c : calls) {
        const std::string answer = c->receive(std::chrono::seconds(1));
        // Silence for a second means the command is running and blocked; a refusal arrives well
        // within that time.
        if (answer.empty()) {
            running.push_back(c.get());
            continue;
        }
        EXPECT_EQ(statuses(answer), std::vector<int>{503}) << answer;
        ++refused;
    }
    {
        std::lock_guard lock(fixture.mu);
        EXPECT_GE(refused, 1);
        EXPECT_GE(fixture.slow_running, 1);
        // How many calls get a thread is not fixed, but each must be either refused or running. A
        // lost call would make the sum less than six.
        EXPECT_EQ(refused + fixture.slow_running, kCalls);
    }
    // The page must load while no further thread can be started.
    auto page = client().Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    fixture.release();
    for (Raw* c : running) EXPECT_EQ(statuses(c->receive()), std::vector<int>{200});
    // Calls are served again on the workers the slow calls left (one may
    // still be on its way back to the pool).
    int status = 0;
    // Retries for about two seconds, without a pause before the first attempt.
    for (int i = 0; i < 100 && status != 200; ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto r = call(R"({"cmd":"count"})");
        status = r ? r->status : -1;
    }
    EXPECT_EQ(status, 200);
}

TEST(ServeConnections, TheDefaultCapStaysWellBelowTheDescriptorLimit) {
    Fixture fixture;
    Registry registry = fixture.registry();
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without special rights.
    low.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    ServeOptions options;
    options.port = 0;
    HttpServer server(registry, options);
    // Restored before the checks, so that a failing one cannot leave the process with the low
    // limit. Only a cap worked out in the constructor reflects the 1024.
    setrlimit(RLIMIT_NOFILE, &old);
    // Replaced connections count until they are gone: twice the cap at most.
    EXPECT_LE(2 * server.max_connections(), 1024u - 128u);
    // With the bound above, the cap has to lie between 64 and 448, as 2 * 448 = 896 = 1024 - 128.
    EXPECT_GE(server.max_connections(), 64u);
}

TEST(ServeInject, BridgeGoesFirstIntoTheHead) {
    const std::string tag = "<script>" + std::string(browser_bridge_script()) + "</script>";
    // The rows go through the places in order of preference: after the head tag, else after the
    // html tag, else after the doctype, else at the very front. Tags match in any case and with
    // attributes, and the rest of the text stays unchanged.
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

// Checks results only; nothing here measures time. Unequal lengths are tried both ways round,
// since a loop over the shorter text alone would call "ab" and "abc" equal.
TEST(ServeCompare, ConstantTimeEqual) {
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_TRUE(constant_time_equal("", ""));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "ab"));
    EXPECT_FALSE(constant_time_equal("ab", "abc"));
    EXPECT_FALSE(constant_time_equal("", "a"));
    // The explicit lengths keep the NUL and the byte after it in the views. A comparison that
    // stopped at the NUL would find them equal.
    EXPECT_FALSE(constant_time_equal(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
}

TEST(ServePort, TakenExplicitPortFailsAndTheDefaultFallsBack) {
    Fixture fixture;
    Registry registry = fixture.registry();
    ServeOptions any;
    any.port = 0;
    // Stays alive to the end of the test, which keeps its port taken for the two servers below.
    HttpServer first(registry, any);
    ASSERT_TRUE(first.start().ok());

    ServeOptions same;
    same.port = first.port();
    HttpServer second(registry, same);
    EXPECT_FALSE(second.start().ok());  // never shares the port with the first

    // The same taken port again, now with permission to move to another one.
    same.fallback_to_free_port = true;
    HttpServer third(registry, same);
    ASSERT_TRUE(third.start().ok());
    EXPECT_NE(third.port(), first.port());
    // The token belongs to one server: a session from the first does not open the third.
    EXPECT_NE(third.token(), first.token());
}

}  // namespace
}  // namespace ravlin
