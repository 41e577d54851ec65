// The tool's JSON document: its one written form, loading, atomic and
// serialised updates.
#include "commands/config/document.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include "commands/config/env_file.h"
#include "commands/config/paths.h"
#include "support/temp_home.h"

namespace ravlin::config {
namespace {

using test::TempHome;

struct FormCase {
    const char* name;
    const char* input;     // document text as read
    const char* expected;  // what store_config writes
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class WrittenForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(WrittenForm, RoundTripGivesTheNormalText) {
    TempHome home;
    test::write_file(get_config_path(), GetParam().input);
    auto doc = load_config();
    ASSERT_TRUE(doc.ok()) << doc.error();
    ASSERT_TRUE(store_config(*doc).ok());
    EXPECT_EQ(test::read_file(get_config_path()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WrittenForm,
    ::testing::Values(
        FormCase{"sorted_nested", R"({"b":{"z":1,"a":[true,null]},"a":"x"})",
                 "{\n  \"a\": \"x\",\n  \"b\": {\n    \"a\": [\n      true,\n      null\n    ],\n    \"z\": 1\n  }\n}"},
        FormCase{"empties", R"({"o":{},"l":[]})", "{\n  \"l\": [],\n  \"o\": {}\n}"}, FormCase{"empty_top", "{}", "{}"},
        FormCase{"duplicate_key_last_wins", R"({"k":1,"k":2})", "{\n  \"k\": 2\n}"},
        FormCase{
            "int64_exact", R"({"big":9223372036854775807,"neg":-9223372036854775808,"u":18446744073709551615})",
            "{\n  \"big\": 9223372036854775807,\n  \"neg\": -9223372036854775808,\n  \"u\": 18446744073709551615\n}"},
        FormCase{
            "shortest_doubles", R"({"a":0.1,"b":1e300,"c":100.0,"d":-2.5e-7,"e":0.30000000000000004})",
            "{\n  \"a\": 0.1,\n  \"b\": 1e+300,\n  \"c\": 100.0,\n  \"d\": -2.5e-07,\n  \"e\": 0.30000000000000004\n}"},
        FormCase{"escapes_only_quote_backslash_control", "{\"s\":\"q\\\" b\\\\ \\n\\t\\u0001 / é 🦞 \\u2028\"}",
                 "{\n  \"s\": \"q\\\" b\\\\ \\n\\t\\u0001 / é 🦞 \xE2\x80\xA8\"\n}"},
        FormCase{"array_of_objects", "{\"l\":[1,{\"b\":1,\"a\":2}]}",
                 "{\n  \"l\": [\n    1,\n    {\n      \"a\": 2,\n      \"b\": 1\n    }\n  ]\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerializeDocument, AnyValueHasTheSameForm) {
    EXPECT_EQ(serialize_document(Document::parse("[1,{\"b\":1,\"a\":2}]")),
              "[\n  1,\n  {\n    \"a\": 2,\n    \"b\": 1\n  }\n]");
    EXPECT_EQ(serialize_document(Document("x")), "\"x\"");
}

// {"a":[[[ ... ]]]}: `levels` containers in all, the innermost holding `inner`.
Document deep_document(int levels, const Document& inner = Document::array()) {
    Document doc = inner;
    for (int i = 2; i < levels; ++i) doc = Document::array({std::move(doc)});
    return Document{{"a", std::move(doc)}};
}

TEST(DocumentLimits, DeepFileFailsEveryReaderWithoutCrashing) {
    TempHome home;
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    test::write_file(get_config_path(), deep);
    auto doc = load_config();
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error(), "解析配置文件失败: JSON nested deeper than 512 levels");
    bool ran = false;
    EXPECT_FALSE(update_config([&](Document&) -> Result<Update> {
                     ran = true;
                     return Update::write;
                 }).ok());
    EXPECT_FALSE(ran);
    EXPECT_EQ(test::read_file(get_config_path()), deep);
}

TEST(DocumentLimits, DeepOrHugeWrittenFormsAreRefusedAndNothingIsWritten) {
    // Two spaces per level on every line: 20 000 small elements 500 levels
    // down come to ~20 MB although the document holds 40 KB of data.
    Document wide = Document::array();
    for (int i = 0; i < 20000; ++i) wide.push_back(1);
    struct {
        const char* what;
        Document doc;
        std::string error;
    } cases[] = {
        {"quadratic", deep_document(500, wide), "序列化配置失败: the written document would exceed 16 MiB"},
        {"too deep", deep_document(600), "序列化配置失败: JSON nested deeper than 512 levels"},
        {"number", Document(5), "序列化配置失败: the document must be a JSON object, not number"},
        {"string", Document("text"), "序列化配置失败: the document must be a JSON object, not string"},
        {"array", Document::array({1, 2}), "序列化配置失败: the document must be a JSON object, not array"},
        {"null", Document(nullptr), "序列化配置失败: the document must be a JSON object, not null"},
    };
    for (const auto& c : cases) {
        TempHome home;
        test::write_file(get_config_path(), "{}");
        auto s = store_config(c.doc);
        ASSERT_FALSE(s.ok()) << c.what;
        EXPECT_EQ(s.error(), c.error) << c.what;
        EXPECT_EQ(test::read_file(get_config_path()), "{}") << c.what;
    }
    // Right at the limits it is written.
    TempHome home;
    ASSERT_TRUE(store_config(deep_document(512)).ok());
    auto back = load_config();
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, deep_document(512));
}

// The debug dump of the document: secrets hide under many names (the tool's
// own, HTTP headers, variables) and some are known by their form alone.
TEST(DebugDump, MasksSecretsByNameAndByForm) {
    const struct {
        const char* key;
        Document value;
        bool secret;
    } cases[] = {
        {"apiKey", "sk-1", true},
        {"botToken", "t", true},
        {"appSecret", "s", true},
        {"appPassword", "p", true},
        {"Authorization", "Bearer abc", true},
        {"Proxy-Authorization", "Basic dXNlcjpwdw==", true},
        {"Cookie", "sid=abc", true},
        {"ANTHROPIC_KEY", "plain", true},
        {"OPENAI_API_KEY", "plain", true},
        {"appKey", "dingabc", true},
        {"DB_PASS", "hunter2", true},
        {"webhookUrl", "https://open.example.com/hook/7d9c", true},
        {"auth", "user:pw", true},
        {"credentials", Document{{"user", "u"}, {"password", "p"}}, true},
        {"note", "sk-ant-api03-Zx81kQpLmN0vR4tY", true},
        {"slack", "xoxb-1234-5678-AbCdEfGh", true},
        {"gh", "ghp_A1b2C3d4E5f6G7h8I9j0", true},
        {"bot", "123456789:AAHk3x9_bQ7rT2mN8pL5vC1zX4yW6uE0sDq", true},
        {"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.abc", true},
        {"url", "https://user:hunter2@proxy.example.com:8080", true},
        {"endpoint", "https://api.example.com/v1?access_token=abc123", true},
        {"blob", "Zm9vYmFyMTIzNDU2Nzg5MGFiY2RlZmdo", true},
        {"hash", "3f786850e387550fdab836ed7e6dc881de23001b", true},
        // Not secrets: left readable.
        {"baseUrl", "https://api.example.com/v1", false},
        {"primary", "anthropic/claude-opus-4-5-20251101", false},
        {"id", "meta-llama/Llama-3.3-70B-Instruct-Turbo", false},
        {"workspace", "~/.ravlin/workspace-helper", false},
        {"mode", "token", false},
        {"dmPolicy", "pairing", false},
        {"contextWindow", 200000, false},
        {"enabled", true, false},
        {"uuid", "123e4567-e89b-12d3-a456-426614174000", false},
        {"name", "Bearer of good news", false},
    };
    Document doc = Document::array();
    for (const auto& c : cases) doc.push_back(Document{{c.key, c.value}});
    const Document out = masked(doc);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(out[i][c.key], c.secret ? Document("***") : c.value) << c.key << ": " << c.value.dump();
    }
}

TEST(LoadConfig, MissingIsEmptyObjectButBrokenOnesFail) {
    TempHome home;
    auto missing = load_config();
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(*missing, Document::object());

    struct {
        const char* text;
        const char* prefix;
    } broken[] = {
        {"", "解析配置文件失败: "},
        {"{\"a\":1,}", "解析配置文件失败: "},
        {"// comment\n{}", "解析配置文件失败: "},
        {"{\"huge\": 1e400}", "解析配置文件失败: "},
        {"{\"a\":\"\xff\"}", "读取配置文件失败: "},
    };
    for (auto& c : broken) {
        test::write_file(get_config_path(), c.text);
        auto doc = load_config();
        ASSERT_FALSE(doc.ok()) << c.text;
        EXPECT_EQ(doc.error().rfind(c.prefix, 0), 0u) << doc.error();
    }
    test::write_file(get_config_path(), "{\"a\":\n  1,}");
    EXPECT_NE(load_config().error().find("line 2"), std::string::npos) << load_config().error();
}

TEST(UpdateConfig, UnparsableDocumentIsNeverOverwritten) {
    TempHome home;
    test::write_file(get_config_path(), "{ broken");
    bool ran = false;
    auto s = update_config([&](Document& d) -> Result<Update> {
        ran = true;
        d["x"] = 1;
        return Update::write;
    });
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(ran);
    EXPECT_EQ(test::read_file(get_config_path()), "{ broken");
}

TEST(UpdateConfig, ALockThatCannotBeTakenIsAnErrorAndWritesNothing) {
    TempHome home;
    test::write_file(get_config_path(), "{}");
    ASSERT_EQ(mkdir((get_config_path() + ".lock").c_str(), 0700), 0);
    const std::string expected = "写入配置文件失败: 无法获取文件锁 " + get_config_path() + ".lock: 锁文件不是普通文件";
    EXPECT_EQ(store_config(Document{{"a", 1}}).error(), expected);
    bool ran = false;
    EXPECT_EQ(update_config([&](Document&) -> Result<Update> {
                  ran = true;
                  return Update::write;
              }).error(),
              expected);
    EXPECT_FALSE(ran);
    EXPECT_EQ(test::read_file(get_config_path()), "{}");
}

TEST(UpdateConfig, FailedChangeWritesNothing) {
    TempHome home;
    ASSERT_TRUE(store_config(Document{{"a", 1}}).ok());
    auto s = update_config([](Document& d) -> Result<Update> {
        d["a"] = 2;
        return fail("nope");
    });
    EXPECT_EQ(s.error(), "nope");
    EXPECT_EQ(test::read_file(get_config_path()), "{\n  \"a\": 1\n}");
}

TEST(StoreConfig, NewFilesArePrivateAndExistingModesKept) {
    TempHome home;
    ASSERT_TRUE(store_config(Document::object()).ok());
    EXPECT_EQ(test::file_mode(get_config_dir()), 0700u);
    EXPECT_EQ(test::file_mode(get_config_path()), 0600u);
    chmod(get_config_path().c_str(), 0640);
    ASSERT_TRUE(store_config(Document{{"a", 1}}).ok());
    EXPECT_EQ(test::file_mode(get_config_path()), 0640u);
}

TEST(StoreConfig, WritesThroughASymlinkAndLeavesNoTemporaryFiles) {
    TempHome home;
    test::write_file(home.path() + "/dotfiles/ravlin.json", "{}");
    mkdir(get_config_dir().c_str(), 0700);
    ASSERT_EQ(symlink((home.path() + "/dotfiles/ravlin.json").c_str(), get_config_path().c_str()), 0);
    ASSERT_TRUE(store_config(Document{{"a", 1}}).ok());
    struct stat st;
    ASSERT_EQ(lstat(get_config_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(test::read_file(home.path() + "/dotfiles/ravlin.json"), "{\n  \"a\": 1\n}");
    auto listing = test::run_shell("ls -A '" + get_config_dir() + "'");
    EXPECT_EQ(listing.out, "ravlin.json\nravlin.json.lock\n");
}

TEST(StoreConfig, ADanglingSymlinkIsWrittenThroughToItsTarget) {
    TempHome home;
    mkdir((home.path() + "/dotfiles").c_str(), 0700);
    mkdir(get_config_dir().c_str(), 0700);
    ASSERT_EQ(symlink("../dotfiles/ravlin.json", get_config_path().c_str()), 0);
    EXPECT_EQ(*load_config(), Document::object());  // nothing there yet
    ASSERT_TRUE(update_config([](Document& d) -> Result<Update> {
                    d["a"] = 1;
                    return Update::write;
                }).ok());
    struct stat st;
    ASSERT_EQ(lstat(get_config_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is kept";
    EXPECT_EQ(test::read_file(home.path() + "/dotfiles/ravlin.json"), "{\n  \"a\": 1\n}");
    EXPECT_EQ(test::file_mode(home.path() + "/dotfiles/ravlin.json"), 0600u);
    EXPECT_EQ((*load_config())["a"], 1);
}

TEST(StoreConfig, TemporaryFilesOfKilledWritersGoWithTheNextWrite) {
    // A full copy of the document, keys included, as a writer killed before
    // its rename leaves it.
    TempHome home;
    const std::string stale = get_config_dir() + "/.ravlin.json.tmp-k1LLed";
    test::write_file(stale, R"({"models":{"providers":{"x":{"apiKey":"sk-secret"}}}})");
    const std::string env_stale = get_config_dir() + "/.env.tmp-Q7xZ0a";
    test::write_file(env_stale, "export KEY=\"secret\"\n");
    ASSERT_TRUE(store_config(Document{{"a", 1}}).ok());
    EXPECT_FALSE(test::exists(stale));
    EXPECT_TRUE(test::exists(env_stale)) << "another file's are left to its own writes";
    ASSERT_TRUE(write_env_value(get_env_path(), "KEY", "v").ok());
    EXPECT_FALSE(test::exists(env_stale));

    // Writers killed at any moment, then one more write: nothing is left over.
    Document big = Document::object();
    for (int i = 0; i < 20000; ++i) big["key" + std::to_string(i)] = std::string(200, 'y');
    for (int delay_us : {0, 500, 2000, 5000, 10000, 20000}) {
        const pid_t child = fork();
        if (child == 0) {
            store_config(big);
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delay_us));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(store_config(Document{{"a", 2}}).ok());
    auto listing = test::run_shell("ls -A '" + get_config_dir() + "'");
    EXPECT_EQ(listing.out, "env\nenv.lock\nravlin.json\nravlin.json.lock\n");
}

TEST(StoreConfig, FailuresCarryTheMessageAndKeepTheOldFile) {
    TempHome home;
    // A file where the folder should be.
    test::write_file(home.path() + "/.ravlin", "not a folder");
    auto s = store_config(Document::object());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().rfind("写入配置文件失败: ", 0), 0u) << s.error();

    TempHome home2;
    auto bad = store_config(Document{{"s", std::string("\xff")}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("序列化配置失败: ", 0), 0u) << bad.error();
    EXPECT_FALSE(test::exists(get_config_path()));
}

TEST(Paths, FollowHomeAndFallBackToLiteralTilde) {
    TempHome home;
    EXPECT_EQ(get_config_path(), home.path() + "/.ravlin/ravlin.json");
    EXPECT_EQ(get_env_path(), home.path() + "/.ravlin/env");
    // An empty HOME falls back to the user database, which always has a home here.
    setenv("HOME", "", 1);
    EXPECT_NE(get_config_dir(), "/.ravlin");
    EXPECT_EQ(get_config_dir().substr(get_config_dir().size() - 8), "/.ravlin");
}

TEST(Concurrency, FiftyParallelUpdatesOfDifferentKeysAllSurvive) {
    TempHome home;
    std::vector<std::thread> threads;
    for (int i = 0; i < 50; ++i)
        threads.emplace_back([i] {
            auto s = update_config([i](Document& d) -> Result<Update> {
                d["k" + std::to_string(i)] = i;
                return Update::write;
            });
            EXPECT_TRUE(s.ok()) << s.error();
        });
    for (auto& t : threads) t.join();
    auto doc = load_config();
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->size(), 50u);
}

TEST(Concurrency, ReaderNeverSeesAHalfWrittenDocument) {
    TempHome home;
    Document big = Document::object();
    for (int i = 0; i < 2000; ++i) big["key" + std::to_string(i)] = std::string(100, 'x');
    ASSERT_TRUE(store_config(big).ok());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            big["n"] = i;
            ASSERT_TRUE(store_config(big).ok());
        }
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        auto doc = load_config();
        ASSERT_TRUE(doc.ok()) << doc.error();
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
}

TEST(CrashSafety, WriterKilledMidWriteLeavesOldOrNewDocument) {
    TempHome home;
    Document big = Document::object();
    for (int i = 0; i < 20000; ++i) big["key" + std::to_string(i)] = std::string(200, 'y');
    const std::string old_text = "{\n  \"old\": true\n}";
    test::write_file(get_config_path(), old_text);
    const std::string new_text = serialize_document(big);
    for (int delay_us : {0, 200, 1000, 3000, 10000}) {
        test::write_file(get_config_path(), old_text);
        const pid_t child = fork();
        if (child == 0) {
            store_config(big);
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delay_us));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        const std::string now = test::read_file(get_config_path());
        EXPECT_TRUE(now == old_text || now == new_text)
            << "torn document after " << delay_us << "us, " << now.size() << " bytes";
    }
}

}  // namespace
}  // namespace ravlin::config
