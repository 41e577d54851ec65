// get_gateway_log: the two files as one view, filters, runs, paging.
#include "commands/process/gateway_log.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include "base/files.h"
#include "commands/service/history_fixture.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin::process {
namespace {

using service::LogMark;
using service::RunEvent;
using service::RunKind;

// Runs get_gateway_log against a temporary home. File 0 is gateway.log and file 1 is
// gateway.err.log; a LogMark holds one byte offset for each, in that order.
class GatewayLogView : public ::testing::Test {
protected:
    void write(std::size_t file, const std::string& content) {
        // ASSERT in a helper leaves only the helper; the test itself goes on.
        ASSERT_TRUE(files::make_dirs(home.ravlin_dir() + "/logs").ok());
        test::write_file(log_file_path(file), content);
        settle(file);
    }
    // As if written a while ago (a last line without its line feed then counts).
    void settle(std::size_t file) {
        // Sets both access and modification time to a minute ago. Without this the file would look
        // as if it were still being written, and an unfinished last line would be held back.
        timeval old[2] = {{service::unix_now() - 60, 0}, {service::unix_now() - 60, 0}};
        utimes(log_file_path(file).c_str(), old);
    }
    Result<Json> get(Json args = Json::object()) { return app_registry().invoke("get_gateway_log", args); }
    // Returns only the texts of the lines. A failed call is reported here and gives an empty list,
    // so the caller's comparison can still run.
    std::vector<std::string> texts(Json args = Json::object()) {
        auto r = get(std::move(args));
        EXPECT_TRUE(r.ok()) << r.error();
        std::vector<std::string> out;
        if (r.ok())
            for (const auto& l : (*r)["lines"]) out.push_back(l["text"]);
        return out;
    }
    // Without a log mark the event does not say where its run begins in the files, so that must be
    // found from a neighbouring event or from the time stamps.
    static RunEvent start(std::int64_t time, std::uint32_t pid, std::optional<LogMark> log = std::nullopt,
                          RunKind kind = RunKind::started) {
        return service::test_events::ev(time, kind, pid, std::nullopt, log);
    }
    void history(const std::vector<RunEvent>& events) { service::test_events::record(events); }

    test::TempHome home;
};

using Lines = std::vector<std::string>;

// Offsets count bytes within the line's own file: the first error line takes 33 bytes and a line
// feed, so the next starts at 34. That line has no stamp, so its time is null, but it takes the
// error level and the place of the line above and is not pushed behind 10:00:03. Comparing the
// dump fixes the order of the keys too.
TEST_F(GatewayLogView, MergesBothFilesInTheOrderWrittenWithFileLevelAndTime) {
    write(0, "2024-03-01T10:00:01Z [INFO] listening\n2024-03-01T10:00:03Z [WARN] slow\n");
    write(1, "2024-03-01T10:00:02Z [ERROR] boom\n    at handler (gw.js:1)\n");
    auto r = get();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(
        (*r).dump(),
        R"x({"lines":[)x"
        R"x({"file":"gateway.log","offset":0,"level":"info","time":"2024-03-01T10:00:01.000Z","text":"2024-03-01T10:00:01Z [INFO] listening"},)x"
        R"x({"file":"gateway.err.log","offset":0,"level":"error","time":"2024-03-01T10:00:02.000Z","text":"2024-03-01T10:00:02Z [ERROR] boom"},)x"
        R"x({"file":"gateway.err.log","offset":34,"level":"error","time":null,"text":"    at handler (gw.js:1)"},)x"
        R"x({"file":"gateway.log","offset":38,"level":"warn","time":"2024-03-01T10:00:03.000Z","text":"2024-03-01T10:00:03Z [WARN] slow"}],)x"
        R"x("before":null})x");
}

// Not even the logs folder exists here, and that is still a success.
TEST_F(GatewayLogView, NoFilesAreAnEmptyLog) { EXPECT_EQ(get()->dump(), R"({"lines":[],"before":null})"); }

struct FilterCase {
    const char* name;
    Json args;
    Lines expected;
};

// Found by the test library through the namespace of FilterCase, so it must stay in that
// namespace; failures then show the case's name.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class GatewayLogFilters : public GatewayLogView, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(GatewayLogFilters, ShowOnlyWhatMatches) {
    // The JSON line has no leading stamp, so it stays behind 10:00:02 and comes before the
    // standard-error line of 10:00:03 in the merged view.
    write(0,
          "10:00:01 info: started a.b(1)\n"
          "10:00:02 debug: tick\n"
          "{\"level\":50,\"time\":1,\"msg\":\"pino failure\"}\n"
          "10:00:04 just words\n"
          "10:00:05 warn: Disk ALMOST full\n");
    write(1, "10:00:03 unhandled rejection\n");
    EXPECT_EQ(texts(GetParam().args), GetParam().expected);
}

// A level is a minimum, so warn also lets errors through, and its name may be in capitals. When
// text and regex are both given, a line must match both. The limit keeps the newest matches: 2
// leaves the lines of 10:00:04 and 10:00:05. Case names become part of the test names, so they
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatewayLogFilters,
    ::testing::Values(
        FilterCase{"text_is_literal", {{"query", "a.b("}}, {"10:00:01 info: started a.b(1)"}},
        FilterCase{"text_in_any_case", {{"query", "almost FULL"}}, {"10:00:05 warn: Disk ALMOST full"}},
        FilterCase{"regex", {{"regex", "t[ia]ck|rejec"}}, {"10:00:02 debug: tick", "10:00:03 unhandled rejection"}},
        FilterCase{"regex_anchors_per_line",
                   {{"regex", "^10:00:0[45]"}},
                   {"10:00:04 just words", "10:00:05 warn: Disk ALMOST full"}},
        FilterCase{"regex_is_case_sensitive", {{"regex", "almost"}}, {}},
        FilterCase{"regex_and_text", {{"regex", "^10"}, {"query", "disk"}}, {"10:00:05 warn: Disk ALMOST full"}},
        // Unnamed lines: info on standard output, an error on standard error.
        FilterCase{"level_warn",
                   {{"level", "warn"}},
                   {"{\"level\":50,\"time\":1,\"msg\":\"pino failure\"}", "10:00:03 unhandled rejection",
                    "10:00:05 warn: Disk ALMOST full"}},
        FilterCase{"level_info_hides_debug",
                   {{"level", "INFO"}, {"regex", "^10"}},
                   {"10:00:01 info: started a.b(1)", "10:00:03 unhandled rejection", "10:00:04 just words",
                    "10:00:05 warn: Disk ALMOST full"}},
        FilterCase{"limit", {{"limit", 2}}, {"10:00:04 just words", "10:00:05 warn: Disk ALMOST full"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GatewayLogView, RefusesWhatItCannotUnderstandWithAClearMessage) {
    struct Case {
        Json args;
        const char* error;
    };
    // Messages are compared whole, as the user sees them. The negative limit gets another form of
    // message, naming the argument and the command, because it is refused as an argument of the
    // wrong type.
    for (const auto& c :
         {Case{{{"regex", "(a"}}, "无效的正则表达式: missing ): (a"},
          Case{{{"regex", "a{2,1}"}}, "无效的正则表达式: invalid repetition size: {2,1}"},
          Case{{{"level", "loud"}}, "未知的日志级别: loud（可用: trace, debug, info, warn, error, fatal）"},
          Case{{{"run", "last"}}, "未知的运行: last（可用: current, previous）"},
          Case{{{"before", "12"}}, "无效的 before 游标: 12"},
          Case{{{"limit", -1}},
               "invalid args `limit` for command `get_gateway_log`: expected "
               "non-negative integer"}}) {
        auto r = get(c.args);
        ASSERT_FALSE(r.ok()) << c.args.dump();
        EXPECT_EQ(r.error(), c.error);
    }
}

struct LevelCase {
    const char* line;
    // Empty when the line names no level itself; the view then falls back on the line above or on
    // the file it came from.
    std::optional<LogLevel> level;
};

// A level must be a word of its own, so "informational" is not info, and it must come early, so a
// late "error" in a sentence does not count. In a JSON line only the level field counts: an
// "error" in msg gives nothing, while the number 40 gives warn.
TEST(LineLevel, IsNamedNearTheStartOfTheLine) {
    for (const auto& c : std::vector<LevelCase>{
             {"2024-03-01T10:00:01.123Z [ERROR] x", LogLevel::error},
             {"[2024-03-01 10:00:01] WARN gateway: slow", LogLevel::warn},
             {"10:00:01 info: ready", LogLevel::info},
             {"level=debug msg=\"tick\"", LogLevel::debug},
             {"npm ERR! code E404", LogLevel::error},
             {"FATAL out of memory", LogLevel::fatal},
             {"{\"level\":\"trace\",\"msg\":\"x\"}", LogLevel::trace},
             {"{\"level\":40,\"msg\":\"x\"}", LogLevel::warn},
             {"{\"msg\":\"error\"}", std::nullopt},
             {"[gateway] listening on 127.0.0.1:18789", std::nullopt},
             {"connected to the provider; this and that happened before an error", std::nullopt},
             {"informational", std::nullopt},
         })
        EXPECT_EQ(line_level(c.line), c.level) << c.line;
}

TEST_F(GatewayLogView, ShowsTextAsTextWithoutColourCodes) {
    std::string long_line(20000, 'x');
    // One line for each clean-up: colour codes and the carriage return go, and a byte that is not
    // UTF-8 becomes U+FFFD, three bytes long.
    write(0, "\x1b[31mred\x1b[0m alert\r\n" + std::string("bad \xff byte\n") + long_line + "\n");
    const auto shown = texts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], "red alert");
    EXPECT_EQ(shown[1], "bad \xEF\xBF\xBD byte");
    // Text is cut after 16384 bytes and an ellipsis of three bytes is added, so 20000 bytes become
    // 16387.
    EXPECT_EQ(shown[2].size(), (16u << 10) + std::string("…").size());
}

TEST_F(GatewayLogView, ALineStillBeingWrittenShowsOnceItEnds) {
    write(0, "one\ntw");
    EXPECT_EQ(texts(), (Lines{"one", "tw"}));       // still for a minute: the gateway ended mid-line
    // Calls test::write_file directly because write() would set the file's time back and make the
    // last line count again.
    test::write_file(log_file_path(0), "one\ntw");  // just written
    EXPECT_EQ(texts(), (Lines{"one"}));
}

TEST_F(GatewayLogView, PagesBackwardsOverBlocksSeeEveryLineOnce) {
    // Two files of a few MiB: pages cross the one-MiB blocks of both.
    std::string out, err;
    Lines all;
    for (int i = 0; i < 60000; ++i) {
        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "2024-03-01T%02d:%02d:%02d.%03dZ", 10 + i / 36000, i / 600 % 60, i / 10 % 60,
                      i % 10 * 100);
        const std::string line = std::string(stamp) + (i % 7 == 0 ? " [ERROR] err " : " [INFO] out ") +
                                 std::to_string(i) + std::string(i % 50, '.');
        (i % 7 == 0 ? err : out) += line + "\n";
        all.push_back(line);
    }
    write(0, out);
    write(1, err);
    Lines seen;
    Json args{{"limit", 7000}};
    int pages = 0;
    for (;; ++pages) {
        auto r = get(args);
        ASSERT_TRUE(r.ok()) << r.error();
        Lines page;
        for (const auto& l : (*r)["lines"]) page.push_back(l["text"]);
        // Pages come newest first, but lines within a page run from old to new, so each page goes
        // in front of what was seen.
        seen.insert(seen.begin(), page.begin(), page.end());
        if ((*r)["before"].is_null()) break;
        args["before"] = (*r)["before"];
        // Ends the test if the cursor stops moving back.
        ASSERT_LT(pages, 20);
    }
    // 60000 lines at 7000 a page make eight full pages and a ninth of 4000. The ninth has no
    // cursor and breaks out before the counter rises.
    EXPECT_EQ(pages, 8);
    EXPECT_EQ(seen, all);
}

TEST_F(GatewayLogView, ASearchThatReadsItsBudgetSaysWhereToGoOn) {
    // The only match is the oldest line and the search goes backwards from the end, so it has to
    // read through nearly a million bytes of hay first.
    std::string out = "needle\n";
    for (int i = 0; i < 100000; ++i) out += "hay " + std::to_string(i) + "\n";
    write(0, out);
    auto filter = LogFilter::make(std::nullopt, std::string("needle"), std::nullopt);
    ASSERT_TRUE(filter.ok());
    LogRange range{{0, 0}, log_end()};
    int calls = 0;
    for (;; ++calls) {
        ASSERT_LT(calls, 100);
        // The budget is 65536 bytes, so about sixteen scans are needed to reach the needle. A scan
        // that runs out before finding anything must return a cursor; without one the caller would
        // take the search as finished.
        auto scan = scan_log(*filter, range, 10, 64 << 10);
        if (!scan.lines.empty()) {
            EXPECT_EQ(scan.lines.front().text, "needle");
            // The needle is at the very start of the file, so nothing older is left to point to.
            EXPECT_FALSE(scan.before);
            break;
        }
        ASSERT_TRUE(scan.before);
        range.end = *scan.before;
    }
    // Shows that the budget really cut the search; had it been ignored, the first scan would have
    // found the needle.
    EXPECT_GT(calls, 5);
}

TEST_F(GatewayLogView, RunsAreDelimitedByTheHistorysStartMarks) {
    write(0, "a1\na2\nb1\nc1\nc2\n");
    write(1, "a-err\nc-err\n");
    // Lines of file 0 take three bytes, so 6 is where b1 starts and 9 where c1 starts; "a-err" and
    // its line feed take six bytes of file 1. The last start has no mark and takes the crash's {9,
    // 6}. The run before it therefore covers bytes 6 to 9 of file 0 and nothing of file 1.
    history({start(100, 1, LogMark{0, 0}), start(200, 2, LogMark{6, 6}, RunKind::restarted),
             start(250, 2, LogMark{9, 6}, RunKind::crashed), start(300, 3)});  // begins where the crash ended
    EXPECT_EQ(texts({{"run", "current"}}), (Lines{"c1", "c2", "c-err"}));
    EXPECT_EQ(texts({{"run", "previous"}}), (Lines{"b1"}));
}

TEST_F(GatewayLogView, WithoutMarksRunsAreFoundByTheLinesStamps) {
    // Long enough for the look-up to bisect.
    const std::string dots(80, '.');
    std::string out;
    for (int m = 0; m < 60; ++m)
        for (int s = 0; s < 60; s += 2) {
            char line[64];
            std::snprintf(line, sizeof line, "2024-03-01T10:%02d:%02dZ tick", m, s);
            out += line + dots + "\n";
        }
    // 1800 lines of 106 bytes, one every two seconds from 10:00:00 to 10:59:58.
    write(0, out);
    write(1, "2024-03-01T10:30:00Z [ERROR] restarting\n2024-03-01T10:59:59Z late\n");
    // The first number is 2024-03-01T10:00:00Z in Unix seconds, so the runs start at 10:30 and
    // 10:45, matching stamps in the file.
    const std::int64_t t1030 = 1709287200 + 30 * 60, t1045 = t1030 + 15 * 60;
    history({start(t1030, 1), start(t1045, 2)});
    const auto current = texts({{"run", "current"}, {"limit", 10000}});
    // 15 minutes at 30 lines a minute are 450 lines, plus the one error line that falls in this
    // run. The limit of 10000 keeps the default from cutting the result.
    ASSERT_EQ(current.size(), 15u * 30 + 1);
    EXPECT_EQ(current.front(), "2024-03-01T10:45:00Z tick" + dots);
    const auto previous = texts({{"run", "previous"}, {"limit", 10000}});
    ASSERT_EQ(previous.size(), 15u * 30 + 1);
    EXPECT_EQ(previous.front(), "2024-03-01T10:30:00Z tick" + dots);
    // Both files have a line at 10:30:00; on equal stamps gateway.log goes first.
    EXPECT_EQ(previous[1], "2024-03-01T10:30:00Z [ERROR] restarting");
    EXPECT_EQ(previous.back(), "2024-03-01T10:44:58Z tick" + dots);
}

TEST_F(GatewayLogView, WithoutHistoryTheCurrentRunIsEverythingAndThereIsNoRunBefore) {
    write(0, "x\ny\n");
    EXPECT_EQ(texts({{"run", "current"}}), (Lines{"x", "y"}));
    // A missing previous run is an empty list, not an error.
    EXPECT_EQ(texts({{"run", "previous"}}), Lines{});
}

// A cursor is both files' offsets joined by a colon. Both are required, without a sign, and must
// fit: the twenty nines exceed the largest 64-bit number and are refused, not wrapped round.
TEST(LogCursor, ReadsBackWhatItWrites) {
    EXPECT_EQ(cursor_text({12, 0}), "12:0");
    EXPECT_EQ(parse_cursor("12:0"), (LogMark{12, 0}));
    for (const char* bad : {"", "12", ":1", "1:", "a:1", "1:-2", "99999999999999999999:1"})
        EXPECT_FALSE(parse_cursor(bad)) << bad;
}

}  // namespace
}  // namespace ravlin::process
