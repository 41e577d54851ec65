#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/registry.h"
#include "commands/process/port_version_logs.h"
#include "main/app_commands.h"
#include "support/standins/standins.h"
#include "support/temp_home.h"
#include "utils/shell/discovery.h"

namespace ravlin::process {
namespace {

using test::Reply;
using test::Standin;
using test::TempHome;

Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }

bool real_ravlin_installed() {
    for (const auto& c : shell::ravlin_candidates())
        if ((c.rfind("/usr/", 0) == 0 || c.rfind("/opt/", 0) == 0) && test::exists(c)) return true;
    return false;
}

// A listening socket on 127.0.0.1 (port 0: any free one).
struct Listener {
    int fd = -1;
    // Stays 0 if bind or listen fails, so tests must check it before relying on the listener.
    int port = 0;
    explicit Listener(int want) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        // Lets the port be bound again while old connections on it are still in their closing
        // wait.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(want));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Nobody calls accept: the kernel completes connections up to the backlog by itself, which
        // is all a connection test needs.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return;
        socklen_t len = sizeof a;
        // With port 0 the kernel picks the number, and it can only be learned by asking after
        // bind.
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // For a descriptor of -1 this only returns an error, which the test that closes the socket
    // early makes use of.
    ~Listener() { close(fd); }
};

class ProcessWithTool : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (real_ravlin_installed()) GTEST_SKIP();
    }
    // Must stay above ravlin, whose initializer uses this path: members are built in the order
    // they are declared.
    TempHome home;
    Standin ravlin{test::nvm_default_bin(home.path()), "ravlin"};
};

TEST_F(ProcessWithTool, PortInUseFor18789AsksTheTool) {
    test::PortLock port_lock;
    ravlin.health();
    // Nothing listens yet, so the answer is false, but the tool is still asked: the count of two
    // calls below includes this one.
    EXPECT_EQ(call("check_port_in_use", {{"port", 18789}}).value(), false);
    {
        Listener gateway(18789);
        ASSERT_EQ(gateway.port, 18789);
        EXPECT_EQ(call("check_port_in_use", {{"port", 18789}}).value(), true);
    }
    const auto calls = ravlin.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"health", "--timeout", "2000"}));
}

TEST_F(ProcessWithTool, OtherPortsUseAConnectionNotTheTool) {
    Listener other(0);
    ASSERT_GT(other.port, 0);
    EXPECT_EQ(call("check_port_in_use", {{"port", other.port}}).value(), true);
    const int free_port = other.port;
    close(other.fd);
    // Marks the descriptor as closed; otherwise the destructor would close the number again, which
    // may belong to another file by then.
    other.fd = -1;
    EXPECT_EQ(call("check_port_in_use", {{"port", free_port}}).value(), false);
    // None of the questions about other ports reached the tool.
    EXPECT_TRUE(ravlin.calls().empty());
    // Ports end at 65535, so 70000 is an error and not simply a free port.
    EXPECT_FALSE(call("check_port_in_use", {{"port", 70000}}).ok());
}

TEST_F(ProcessWithTool, InstalledAndVersion) {
    // The blanks and the line feed around the number must be trimmed off.
    ravlin.on({"--version"}, Reply{.out = "  2026.1.5 \n"});
    EXPECT_EQ(call("check_ravlin_installed").value(), true);
    EXPECT_EQ(call("get_ravlin_version").value(), "2026.1.5");
}

TEST_F(ProcessWithTool, VersionFailureIsNull) {
    // The exit status decides: the output is not used as a version when the tool fails, yet the
    // command itself succeeds with null.
    ravlin.on({"--version"}, Reply{.out = "x", .exit = 1});
    EXPECT_EQ(call("get_ravlin_version").value(), nullptr);
}

// A missing tool is an ordinary answer of false or null, not an error, so the app can ask before
// anything is installed.
TEST(ProcessNoTool, NotInstalledNoVersionPortFree) {
    test::PortLock port_lock;
    TempHome home;
    if (real_ravlin_installed()) GTEST_SKIP();
    EXPECT_EQ(call("check_ravlin_installed").value(), false);
    EXPECT_EQ(call("get_ravlin_version").value(), nullptr);
    EXPECT_EQ(call("check_port_in_use", {{"port", 18789}}).value(), false);
}

TEST(ProcessNoTool, BareNameCountsAsInstalled) {
    TempHome home;
    if (real_ravlin_installed()) GTEST_SKIP();
    Standin ravlin(home.path() + "/elsewhere", "ravlin");
    test::ScopedPath path(test::path_with_front(home.path() + "/elsewhere"));
    EXPECT_EQ(call("check_ravlin_installed").value(), true);
}

// One case of get_logs: the log files (relative to ~/.ravlin) of a fresh
// home, the arguments and the lines expected.
struct LogCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    Json args;
    Json expected;
};

template <std::size_t N>
void expect_logs(const LogCase (&cases)[N], const char* order = nullptr) {
    for (const auto& c : cases) {
        // A new home for each case, so files from one case cannot show up in the next.
        TempHome fresh;
        for (const auto& [rel, content] : c.files) test::write_file(fresh.ravlin_dir() + "/" + rel, content);
        Json args = c.args;
        // Left out altogether when no order is given, so the default is what gets tested.
        if (order) args["order"] = order;
        EXPECT_EQ(call("get_logs", args).value(), c.expected) << c.what;
    }
}

class GetLogs : public ::testing::Test {
protected:
    void put(const std::string& rel, const std::string& content) {
        test::write_file(home.ravlin_dir() + "/" + rel, content);
    }
    Json logs(const Json& args = Json::object()) { return call("get_logs", args).value(); }
    TempHome home;
};

// By default, lines are trimmed, blanks and repeats dropped and the rest sorted by bytes. In the
// case of two lines per file, the files give 1, 9 and 6, 5, and the greatest two of those are 6
// and 9. Were the limit applied only after the merge, 8 would take the place of 6.
TEST_F(GetLogs, MergeRules) {
    const LogCase cases[] = {
        {"last n by byte order",
         {{"logs/gateway.log", "10:00:01 a\n10:00:02 b\n10:00:03 c\n10:00:04 d\n10:00:05 e\n"}},
         {{"lines", 3}},
         {"10:00:03 c", "10:00:04 d", "10:00:05 e"}},
        {"same line in two files once",
         {{"logs/gateway.log", "x same\n"}, {"stdout.log", "x same\n"}, {"stderr.log", "w other\n"}},
         Json::object(),
         {"w other", "x same"}},
        {"repeats, blanks and white space",
         {{"logs/gateway.err.log", "b\nb\n\n   \n\t\n  a  \r\n"}},
         Json::object(),
         {"a", "b"}},
        {"each file contributes at most n before the merge",
         {{"logs/gateway.log", "1\n9\n"}, {"logs/gateway.err.log", "8\n7\n6\n5\n"}},
         {{"lines", 2}},
         {"6", "9"}},
        {"zero lines", {{"logs/gateway.log", "a\n"}}, {{"lines", 0}}, Json::array()},
        {"null means 100", {{"logs/gateway.log", "a\n"}}, {{"lines", nullptr}}, {"a"}},
        {"invalid UTF-8 replaced", {{"logs/gateway.log", "ok \xff\n"}}, Json::object(), {"ok \xEF\xBF\xBD"}},
        {"no files", {}, Json::object(), Json::array()},
    };
    expect_logs(cases);
}

TEST_F(GetLogs, DefaultIsHundredAndBytewiseSort) {
    std::string many;
    // Starting at 1000 keeps the numbers at four digits, so byte order and number order agree.
    for (int i = 0; i < 150; ++i) many += "line " + std::to_string(1000 + i) + "\n";
    put("logs/gateway.log", many);
    put("stdout.log", "Z upper\né accent\n");
    const auto got = logs();
    ASSERT_EQ(got.size(), 100u);
    // byte order: "Z" (0x5A) < "l" (0x6C) < "é" (0xC3 ...)
    EXPECT_EQ(got.back(), "é accent");
    EXPECT_EQ(got.front(), "line 1051");
    EXPECT_FALSE(call("get_logs", {{"lines", -1}}).ok());
}

TEST(MergeLogLines, KeepsTheGreatestLines) {
    // Takes the files' contents, not their paths. The distinct lines are a, b and c, and the
    // greatest two are returned in rising order.
    EXPECT_EQ(merge_log_lines({"c\na\n", "b\na\n"}, 2), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(merge_log_lines({}, 5), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravlin::process

namespace ravlin::process {
namespace {

TEST(LogStamps, LeadingTimeStampsAreRead) {
    struct Case {
        const char* line;
        bool found;
        bool dated;
        // Microseconds since midnight as written in the line: 10:00:01 is 36001 seconds. The
        // +08:00 row has the same value, so the offset is not worked in here and matters only when
        // stamps are compared.
        std::int64_t time_of_day_us;
    } cases[] = {
        {"10:00:01 started", true, false, 36001'000'000},
        {"10:00:01.25 x", true, false, 36001'250'000},
        {"10:00:01,5 x", true, false, 36001'500'000},
        {"[10:00:01] x", true, false, 36001'000'000},
        {"2024-03-01T10:00:01Z x", true, true, 36001'000'000},
        {"[2024-03-01 10:00:01.500] x", true, true, 36001'500'000},
        {"2024-03-01T10:00:01+08:00 x", true, true, 36001'000'000},
        {"10:00:01", true, false, 36001'000'000},
        {"10:00:012 x", false, false, 0},
        {"10:00 x", false, false, 0},
        {"25:00:00 x", false, false, 0},
        {"2024-13-01T10:00:01Z x", false, false, 0},
        {"2024 was a year", false, false, 0},
        {"[gateway] tick 1", false, false, 0},
        {"", false, false, 0},
    };
    // The rejected rows show the limits: a digit straight after the seconds, missing seconds, hour
    // 25 and month 13 each mean no stamp, not a partly read one.
    for (const auto& c : cases) {
        const auto stamp = leading_stamp(c.line);
        ASSERT_EQ(stamp.has_value(), c.found) << c.line;
        if (!stamp) continue;
        EXPECT_EQ(stamp->dated, c.dated) << c.line;
        EXPECT_EQ(stamp->time_of_day_us, c.time_of_day_us) << c.line;
    }
    // Offsets are applied, and dates carry across midnight.
    EXPECT_TRUE(earlier(*leading_stamp("2024-03-01T10:00:00+02:00 a"), *leading_stamp("2024-03-01T09:30:00Z b")));
    // By the clock alone 23:59:59 would come after 00:00:01, so the date must take part; the pair
    // also crosses the leap day.
    EXPECT_TRUE(earlier(*leading_stamp("2024-02-29T23:59:59Z a"), *leading_stamp("2024-03-01T00:00:01Z b")));
    // The comparison is strict: of two equal stamps neither is earlier.
    EXPECT_FALSE(earlier(*leading_stamp("10:00:01 a"), *leading_stamp("10:00:01 b")));
}

// With this order nothing is sorted by text; stamps only decide how the files interleave. A line
// without a stamp travels with the stamped line above it. In the zones case, 09:00 at +02:00 is
// 07:00 UTC and so goes before 08:00Z. Repeats are still dropped, lines are still trimmed, and the
// limit keeps the last lines of the merged result.
TEST(GetLogsWritten, LinesComeInTheOrderTheyWereWritten) {
    const LogCase cases[] = {
        {"one file keeps its order",
         {{"logs/gateway.log", "[gateway] tick 2\n[gateway] tick 10\n[gateway] tick 1\n"}},
         Json::object(),
         {"[gateway] tick 2", "[gateway] tick 10", "[gateway] tick 1"}},
        {"files without stamps follow each other in source order",
         {{"logs/gateway.log", "z out\na out\n"}, {"logs/gateway.err.log", "y err\nb err\n"}},
         Json::object(),
         {"z out", "a out", "y err", "b err"}},
        {"files are merged by their stamps",
         {{"logs/gateway.log", "10:00:01 listening\n10:00:03 request\n"},
          {"logs/gateway.err.log", "10:00:02 warn slow\n10:00:04 Error: boom\n"}},
         Json::object(),
         {"10:00:01 listening", "10:00:02 warn slow", "10:00:03 request", "10:00:04 Error: boom"}},
        {"a continuation line stays under its stamped line",
         {{"logs/gateway.log", "10:00:01 a\n10:00:03 c\n"},
          {"logs/gateway.err.log", "10:00:02 Error: boom\n    at handler (x.js:1)\n"}},
         Json::object(),
         {"10:00:01 a", "10:00:02 Error: boom", "at handler (x.js:1)", "10:00:03 c"}},
        {"dated stamps in other zones",
         {{"logs/gateway.log", "2024-03-01T08:00:00Z second\n"}, {"stdout.log", "2024-03-01T09:00:00+02:00 first\n"}},
         Json::object(),
         {"2024-03-01T09:00:00+02:00 first", "2024-03-01T08:00:00Z second"}},
        {"the same line in two files and repeats once",
         {{"logs/gateway.log", "10:00:01 up\n10:00:02 same\n10:00:02 same\n"}, {"stdout.log", "10:00:02 same\n"}},
         Json::object(),
         {"10:00:01 up", "10:00:02 same"}},
        {"the last n",
         {{"logs/gateway.log", "10:00:01 a\n10:00:03 c\n10:00:05 e\n"}, {"logs/gateway.err.log", "10:00:04 d\n"}},
         {{"lines", 2}},
         {"10:00:04 d", "10:00:05 e"}},
        {"blank lines dropped", {{"logs/gateway.log", "\n  \nb\n\na\n"}}, Json::object(), {"b", "a"}},
        {"no files", {}, Json::object(), Json::array()},
    };
    expect_logs(cases, "written");
}

TEST(GetLogsWritten, BytesStaysTheDefaultAndUnknownOrdersAreRefused) {
    TempHome home;
    test::write_file(home.ravlin_dir() + "/logs/gateway.log", "b\na\n");
    EXPECT_EQ(call("get_logs").value(), (Json{"a", "b"}));
    EXPECT_EQ(call("get_logs", {{"order", "bytes"}}).value(), (Json{"a", "b"}));
    // An explicit null means the same as leaving the argument out.
    EXPECT_EQ(call("get_logs", {{"order", nullptr}}).value(), (Json{"a", "b"}));
    const auto wrong = call("get_logs", {{"order", "newest"}});
    ASSERT_FALSE(wrong.ok());
    // The message must repeat the unknown value, so the caller can see what was refused.
    EXPECT_NE(wrong.error().find("newest"), std::string::npos);
}

}  // namespace
}  // namespace ravlin::process
