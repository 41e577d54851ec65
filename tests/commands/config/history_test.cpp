// The history of ravlin.json and env: a version kept by every writing
// command, changes made outside the manager, restore, the diff, the bounds,
// and a history folder that cannot take a version.
#include "commands/config/history.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "base/logger.h"
#include "commands/config/paths.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin::config::history {
namespace {

using test::TempHome;
namespace fs = std::filesystem;

Result<Json> call(const char* name, const Json& args = Json::object()) { return app_registry().invoke(name, args); }

std::vector<Version> versions() { return get_config_history().versions; }

// The kept bytes of a version.
std::string kept(std::uint64_t id) {
    // Matching includes the dot after the ten digits, so the id has to fill the whole first field
    // of the name.
    for (const auto& e : fs::directory_iterator(history_dir()))
        if (e.path().filename().string().starts_with(fmt::format("{:010}.", id))) return test::read_file(e.path());
    // Records a failure without ending the test, because a function that returns a value cannot
    // use the ASSERT or FAIL forms.
    ADD_FAILURE() << "no version " << id;
    return {};
}

// "<by> <file>" newest first, for short expectations.
std::vector<std::string> summary() {
    std::vector<std::string> out;
    for (const auto& v : versions()) out.push_back(v.by + " " + v.file);
    return out;
}

// Holds something for every command below to change or remove: a provider with a model, a second
// agent that is not the default, and an enabled channel. It has no gateway section, so asking for
// a token must write one.
constexpr const char* kDocument = R"({"agents":{"defaults":{"model":{"primary":"p/m1"},"models":{"p/m1":{}}},
 "list":[{"id":"main","default":true},{"id":"helper"}]},
 "models":{"providers":{"p":{"baseUrl":"https://x","apiKey":"sk-old","models":[{"id":"m1"}]}}},
 "channels":{"telegram":{"enabled":true,"botToken":"1:a"}}})";
// Begins with a comment line, so a version rebuilt from parsed variables instead of copied bytes
// would show.
constexpr const char* kEnv = "# mine\nexport RAVLIN_TELEGRAM_USERID=\"7\"\n";

// One command with arguments that make it change the files listed. A command that rewrote
// identical bytes would keep no version and fail the count.
struct Writer {
    const char* name;
    Json args;
    std::vector<std::string> files;  // those it replaces, in the order it writes them
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Writer. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Writer& w, std::ostream* os) { *os << w.name; }

class EveryWriter : public testing::TestWithParam<Writer> {};

// Both files exist before the command runs, so each one it replaces must yield exactly one
// version. Comparing the counts also catches a command that touches a file it does not list.
TEST_P(EveryWriter, KeepsTheVersionItReplacesUnderItsOwnName) {
    TempHome home;
    test::write_file(get_config_path(), kDocument);
    test::write_file(get_env_path(), kEnv);
    const Writer& w = GetParam();
    auto r = call(w.name, w.args);
    ASSERT_TRUE(r.ok()) << r.error();

    auto list = versions();
    ASSERT_EQ(list.size(), w.files.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The list is newest first and files is in writing order, so it is read from the back:
        // with two versions, i = 0 looks at list[1].
        const auto& v = list[list.size() - 1 - i];
        EXPECT_EQ(v.by, w.name);
        EXPECT_EQ(v.file, w.files[i]);
        // Each file is replaced once per command, so the kept bytes are the seeded ones even when
        // the other file was written before it.
        EXPECT_EQ(kept(v.id), v.file == "env" ? kEnv : kDocument);
        EXPECT_EQ(v.size, v.file == "env" ? std::string(kEnv).size() : std::string(kDocument).size());
    }
}

// Uses the id as the channel type too, which fits the single caller.
Json channel(const char* id, Json config) {
    return {{"channel", {{"id", id}, {"channel_type", id}, {"enabled", true}, {"config", std::move(config)}}}};
}

// The order within files matters: save_channel_config writes ravlin.json and then env,
// save_skill_config the other way round. The last argument turns the command names into test
// names, which works because they are unique and hold only letters and underscores.
INSTANTIATE_TEST_SUITE_P(
    Commands, EveryWriter,
    testing::Values(Writer{"save_config", {{"config", {{"a", 1}}}}, {"ravlin.json"}},
                    Writer{"save_env_value", {{"key", "K"}, {"value", "v"}}, {"env"}},
                    Writer{"save_provider",
                           {{"providerName", "q"},
                            {"baseUrl", "https://q"},
                            {"apiKey", "sk-q"},
                            {"apiType", "openai-completions"},
                            {"models", Json::array({{{"id", "m"}, {"name", "M"}}})}},
                           {"ravlin.json"}},
                    Writer{"delete_provider", {{"providerName", "p"}}, {"ravlin.json"}},
                    Writer{"set_primary_model", {{"modelId", "p/m2"}}, {"ravlin.json"}},
                    Writer{"add_available_model", {{"modelId", "p/m2"}}, {"ravlin.json"}},
                    Writer{"remove_available_model", {{"modelId", "p/m1"}}, {"ravlin.json"}},
                    Writer{"save_agent",
                           {{"agent",
                             {{"id", "new"},
                              {"name", "New"},
                              {"emoji", "🤖"},
                              {"workspace", "~/.ravlin/workspace-new"},
                              {"isDefault", false},
                              {"sandboxMode", "off"},
                              {"toolsAllow", Json::array()},
                              {"toolsDeny", Json::array()},
                              {"bindings", Json::array()},
                              {"mentionPatterns", Json::array()},
                              {"subagentAllow", Json::array()}}}},
                           {"ravlin.json"}},
                    Writer{"delete_agent", {{"agentId", "helper"}}, {"ravlin.json"}},
                    Writer{"set_default_agent", {{"agentId", "helper"}}, {"ravlin.json"}},
                    Writer{"save_channel_config",
                           channel("telegram", {{"botToken", "2:b"}, {"userId", "8"}}),
                           {"ravlin.json", "env"}},
                    Writer{"clear_channel_config", {{"channelId", "telegram"}}, {"ravlin.json", "env"}},
                    Writer{"save_skill_config",
                           {{"skillId", "github"}, {"enabled", true}, {"config", {{"token", "ghp_1"}}}},
                           {"env", "ravlin.json"}},
                    Writer{"get_or_create_gateway_token", Json::object(), {"ravlin.json"}},
                    Writer{"fix_security_issues", {{"issueIds", {"no_gateway_token"}}}, {"env"}}),
    [](const testing::TestParamInfo<Writer>& i) { return std::string(i.param.name); });

TEST(History, AnEditOutsideTheManagerIsKeptBeforeTheManagersNextWrite) {
    TempHome home;
    // env does not exist yet, so this save has nothing to replace and keeps no version.
    ASSERT_TRUE(call("save_env_value", {{"key", "A"}, {"value", "1"}}).ok());
    const std::string ours = test::read_file(get_env_path());
    ASSERT_TRUE(call("save_env_value", {{"key", "B"}, {"value", "2"}}).ok());
    EXPECT_EQ(summary(), (std::vector<std::string>{"save_env_value env"}));
    EXPECT_EQ(kept(versions()[0].id), ours);

    const std::string by_hand = test::read_file(get_env_path()) + "export HAND=\"yes\"\n";
    test::write_file(get_env_path(), by_hand);
    ASSERT_TRUE(call("save_env_value", {{"key", "C"}, {"value", "3"}}).ok());
    // One save adds two versions here: first the edited file under "outside", then the same file
    // as the state this save replaces. The oldest entry is from the save of B.
    EXPECT_EQ(summary(), (std::vector<std::string>{"save_env_value env", "outside env", "save_env_value env"}));
    const auto list = versions();
    // Both hold the same bytes, so the edit survives under either entry.
    EXPECT_EQ(kept(list[0].id), by_hand);
    EXPECT_EQ(kept(list[1].id), by_hand);

    // Seen once, the edit is not recorded again.
    ASSERT_TRUE(call("save_env_value", {{"key", "D"}, {"value", "4"}}).ok());
    // Three from before and a single new one; a second "outside" entry would make it five.
    EXPECT_EQ(versions().size(), 4u);
    EXPECT_EQ(versions()[0].by, "save_env_value");
}

// The replacement is as long as the file the manager wrote, so comparing sizes alone would miss
// it.
TEST(History, TheToolRewritingItsDocumentCountsAsOutsideToo) {
    TempHome home;
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 1}}}}).ok());
    // Same size, new inode: what a rename by another program looks like.
    test::write_file(get_config_path() + ".new", "{\n  \"a\": 2\n}");
    fs::rename(get_config_path() + ".new", get_config_path());
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 3}}}}).ok());
    // Two entries, not three: the first save created the document and had no earlier state to
    // keep.
    EXPECT_EQ(summary(), (std::vector<std::string>{"save_config ravlin.json", "outside ravlin.json"}));
    // Index 1 is the older of the two, the "outside" entry.
    EXPECT_EQ(kept(versions()[1].id), "{\n  \"a\": 2\n}");
}

// The first save of each file creates it and the second changes nothing, so neither leaves a
// version behind.
TEST(History, WritingTheSameBytesAgainKeepsNothing) {
    TempHome home;
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 1}}}}).ok());
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 1}}}}).ok());
    ASSERT_TRUE(call("save_env_value", {{"key", "A"}, {"value", "1"}}).ok());
    ASSERT_TRUE(call("save_env_value", {{"key", "A"}, {"value", "1"}}).ok());
    EXPECT_TRUE(versions().empty());
}

TEST(History, VersionsArePrivateWhateverTheFileWas) {
    TempHome home;
    // One mode readable by others and one already private, since a version may be kept by a copy
    // or by a link and must end up at 0600 both ways.
    for (unsigned mode : {0644u, 0600u}) {
        test::write_file(get_config_path(), fmt::format("{{\"mode\": {}}}", mode));
        ASSERT_EQ(chmod(get_config_path().c_str(), mode), 0);
        ASSERT_TRUE(call("save_config", {{"config", {{"a", mode}}}}).ok());
        EXPECT_EQ(test::file_mode(get_config_path()), mode) << "the file keeps its own mode";
        // The mode is printed in decimal, so 0644 gives {"mode": 420} and 0600 gives {"mode":
        // 384}. The two contents differ, which shows that the newest version belongs to this
        // round.
        EXPECT_EQ(kept(versions()[0].id), fmt::format("{{\"mode\": {}}}", mode));
    }
    // Runs after both rounds, so it also covers the "outside" version the second round leaves by
    // overwriting the saved document.
    for (const auto& e : fs::directory_iterator(history_dir())) EXPECT_EQ(test::file_mode(e.path()), 0600u) << e.path();
    EXPECT_EQ(test::file_mode(history_dir()), 0700u);
    EXPECT_EQ(test::file_mode(state_dir()), 0700u);
    EXPECT_EQ(state_dir(), home.path() + "/.local/state/ravlin-manager");
}

// The XDG base directory rules tell programs to ignore a relative path, so the second case falls
// back to the folder under the home.
TEST(History, StateFolderFollowsAnAbsoluteXdgStateHomeOnly) {
    TempHome home;
    {
        // The inner block ends this override before the relative one is set.
        test::ScopedEnv state("XDG_STATE_HOME", home.path() + "/state");
        EXPECT_EQ(state_dir(), home.path() + "/state/ravlin-manager");
    }
    test::ScopedEnv relative("XDG_STATE_HOME", "state");
    EXPECT_EQ(state_dir(), home.path() + "/.local/state/ravlin-manager");
}

TEST(Restore, PutsTheVersionBackByteForByteAsAChangeOfItsOwn) {
    TempHome home;
    // Forms the manager would never write: key order, spacing, CRLF.
    const std::string doc = "{\"z\":1,  \"a\":{\"b\":[1,2]}, \"s\":\"\\u00e9\"}\n";
    // The carriage returns, the comment and the single quotes would be lost if a restore parsed
    // the variables and wrote them out again.
    const std::string env = "export A=\"1\"\r\n# note\r\nexport B='$x'\r\n";
    test::write_file(get_config_path(), doc);
    test::write_file(get_env_path(), env);
    ASSERT_TRUE(call("save_config", {{"config", {{"other", true}}}}).ok());
    ASSERT_TRUE(call("save_env_value", {{"key", "A"}, {"value", "2"}}).ok());
    const std::string saved_doc = test::read_file(get_config_path());
    const std::string saved_env = test::read_file(get_env_path());
    // env was saved last, so it is at index 0 and the document at index 1.
    const auto list = versions();  // env, ravlin.json

    auto r = call("restore_config_version", {{"id", list[1].id}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), fmt::format("ravlin.json 已恢复到版本 {}", list[1].id));
    ASSERT_TRUE(call("restore_config_version", {{"id", list[0].id}}).ok());
    EXPECT_EQ(test::read_file(get_config_path()), doc);
    EXPECT_EQ(test::read_file(get_env_path()), env);

    // What the restores replaced is kept in turn, so a restore can be undone.
    const auto after = versions();
    // Two versions from the saves and two from the restores; restoring does not use up the version
    // it reads.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].by, "restore_config_version");
    EXPECT_EQ(kept(after[0].id), saved_env);
    // The document was restored first and env second, so the older of the two new entries holds
    // the document.
    EXPECT_EQ(kept(after[1].id), saved_doc);
    // Undoing is a plain restore of the version the earlier restore left behind.
    ASSERT_TRUE(call("restore_config_version", {{"id", after[1].id}}).ok());
    EXPECT_EQ(test::read_file(get_config_path()), saved_doc);
}

TEST(Restore, RefusesAVersionThatNoLongerParsesAndWritesNothing) {
    TempHome home;
    test::write_file(get_config_path(), "{\"a\":1}");
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 2}}}}).ok());
    const auto id = versions()[0].id;
    const std::string current = test::read_file(get_config_path());

    // The placeholder in each text takes the version id. The first text ends at the colon because
    // the parser's own message follows; 0xff can never occur in valid UTF-8.
    struct Case {
        const char* content;
        const char* why;
    } cases[] = {{"{\"a\":", "历史版本 {} 无法解析，不能恢复: "},
                 {"[1,2]", "历史版本 {} 无法解析，不能恢复: 不是 JSON 对象"},
                 {"{\"a\":\"\xff\"}", "历史版本 {} 无法解析，不能恢复: 不是有效的 UTF-8 文本"}};
    for (const auto& c : cases) {
        // Only one version exists, so the first directory entry is that version. Its name, and
        // with it the id, stays while its content is spoiled.
        test::write_file(history_dir() + "/" + fs::directory_iterator(history_dir())->path().filename().string(),
                         c.content);
        auto r = call("restore_config_version", {{"id", id}});
        ASSERT_FALSE(r.ok()) << c.content;
        // The format text is only known at run time, and fmt::runtime is what lets fmt accept it
        // in place of a compile-time checked one.
        EXPECT_TRUE(r.error().starts_with(fmt::format(fmt::runtime(c.why), id))) << r.error();
        EXPECT_EQ(test::read_file(get_config_path()), current);
    }
    auto missing = call("restore_config_version", {{"id", 999}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "找不到历史版本 999");
    // Still the version from the first save: none of the refused restores kept a copy of the
    // current file.
    EXPECT_EQ(versions().size(), 1u);
}

// The kept version is the "before" side and the file on disk the "after" side.
TEST(Diff, MemberByMemberFromTheVersionToTheCurrentFileWithSecretsMasked) {
    TempHome home;
    test::write_file(
        get_config_path(),
        R"({"models":{"providers":{"p":{"apiKey":"sk-old-1234567890","baseUrl":"https://a","models":["m1","m2","m3"]}}},"gone":true})");
    ASSERT_TRUE(
        call("save_config",
             {{"config",
               {{"models",
                 {{"providers",
                   {{"p", {{"apiKey", "sk-new-0987654321"}, {"baseUrl", "https://b"}, {"models", {"m1", "m3"}}}},
                    {"q", {{"token", "abc"}, {"port", 1}}}}}}}}}})
            .ok());
    auto r = call("get_config_diff", {{"id", versions()[0].id}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value()["identical"], false);
    // Comparing the dumped text also fixes the order of the changes. Arrays are aligned rather
    // than compared by index: going from m1, m2, m3 to m1, m3 is one removal at index 1, not a
    // change there and a removal at 2. The API key is reported as changed although both sides are
    // masked, and a member added whole has the token inside it masked.
    EXPECT_EQ(
        r.value()["changes"].dump(),
        R"([{"path":["gone"],"kind":"removed","before":true,"after":null},)"
        R"({"path":["models","providers","p","apiKey"],"kind":"changed","before":"***","after":"***"},)"
        R"({"path":["models","providers","p","baseUrl"],"kind":"changed","before":"https://a","after":"https://b"},)"
        R"({"path":["models","providers","p","models",1],"kind":"removed","before":"m2","after":null},)"
        R"({"path":["models","providers","q"],"kind":"added","before":null,"after":{"port":1,"token":"***"}}])");
    EXPECT_EQ(r.value()["version"]["by"], "save_config");
}

TEST(Diff, EnvVariablesWithSecretNamesAreMasked) {
    TempHome home;
    test::write_file(get_env_path(),
                     "export OPENAI_API_KEY=\"sk-a\"\nexport RAVLIN_TELEGRAM_USERID=\"7\"\nexport OLD=\"x\"\n");
    ASSERT_TRUE(call("save_env_value", {{"key", "OPENAI_API_KEY"}, {"value", "sk-b"}}).ok());
    ASSERT_TRUE(call("save_env_value", {{"key", "RAVLIN_TELEGRAM_USERID"}, {"value", "8"}}).ok());
    ASSERT_TRUE(call("save_env_value", {{"key", "NEW_TOKEN"}, {"value", "t"}}).ok());
    // back() is the oldest version, the seeded file, so the diff spans all three saves.
    auto r = call("get_config_diff", {{"id", versions().back().id}});
    ASSERT_TRUE(r.ok()) << r.error();
    // Changes come by variable name, with the one added last listed first. OLD did not change and
    // is absent, and the user id shows that only secret names are masked.
    EXPECT_EQ(r.value()["changes"].dump(),
              R"([{"path":["NEW_TOKEN"],"kind":"added","before":null,"after":"***"},)"
              R"({"path":["OPENAI_API_KEY"],"kind":"changed","before":"***","after":"***"},)"
              R"({"path":["RAVLIN_TELEGRAM_USERID"],"kind":"changed","before":"7","after":"8"}])");
}

TEST(Diff, AVersionOrACurrentFileThatDoesNotParseIsTheError) {
    TempHome home;
    test::write_file(get_config_path(), "{\"a\":1}");
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 2}}}}).ok());
    const auto id = versions()[0].id;
    auto same = call("get_config_diff", {{"id", id}});
    ASSERT_TRUE(same.ok());
    // Writing the old bytes back by hand makes the file equal to the version, whatever was saved
    // in between.
    test::write_file(get_config_path(), "{\"a\":1}");
    EXPECT_EQ(call("get_config_diff", {{"id", id}}).value()["identical"], true);

    test::write_file(get_config_path(), "{oops");
    auto broken = call("get_config_diff", {{"id", id}});
    ASSERT_FALSE(broken.ok());
    // The message names the current file, so the reader knows that the version itself is not the
    // broken side.
    EXPECT_TRUE(broken.error().starts_with("当前的 ravlin.json 无法解析: ")) << broken.error();
    // Restoring is how a broken file gets mended.
    ASSERT_TRUE(call("restore_config_version", {{"id", id}}).ok());
    EXPECT_EQ(test::read_file(get_config_path()), "{\"a\":1}");
    // The broken text is kept like any other replaced state, though it could not be restored
    // through the parse check.
    EXPECT_EQ(kept(versions()[0].id), "{oops");
}

// Fake versions: "<id>.<ms>.json.<size>.save_config" with `size` in the name
// (what the bounds count) and a few bytes on disk.
void plant_versions(std::uint64_t count, std::uint64_t size_each) {
    fs::create_directories(history_dir());
    // Ids start at 1 and the times rise with them, so id order and age agree. A count of 0 leaves
    // an empty folder.
    for (std::uint64_t id = 1; id <= count; ++id)
        test::write_file(
            fmt::format("{}/{:010}.{}.json.{}.save_config", history_dir(), id, 1700000000000 + id, size_each), "{}");
}

// At the count, the new version makes one too many and id 1 goes, leaving 2 as the oldest. Over
// the bytes, five versions of half the limit each plus a new one of 2 bytes leave room for just
// one old version: ids 5 and 6 fit, and adding 4 would pass the limit by those 2 bytes.
TEST(Bounds, TheOldestVersionsAreDroppedFirst) {
    struct Case {
        const char* what;
        std::uint64_t planted, size_each;
        std::uint64_t oldest_left;  // id
    } cases[] = {
        {"at the count", kMaxVersions, 10, 2},
        {"over the bytes", 5, kMaxBytes / 2, 5},
        {"one version alone over the bytes stays", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        plant_versions(c.planted, c.size_each);
        // With nothing planted the document is one and a half times the byte limit. The padding is
        // spaces, which JSON allows before a value, so it still parses.
        test::write_file(get_config_path(), c.planted ? "{}" : std::string(kMaxBytes / 2 * 3, ' ') + "{}");
        ASSERT_TRUE(call("save_config", {{"config", {{"a", 1}}}}).ok());
        const auto list = versions();
        EXPECT_EQ(list.front().by, "save_config");
        // Numbering continues from the highest planted id, even when older versions are dropped in
        // the same save.
        EXPECT_EQ(list.front().id, c.planted + 1);
        // An oldest_left of 0 means that the new version is the only one, so first and last are
        // the same entry.
        EXPECT_EQ(list.back().id, c.oldest_left ? c.oldest_left : list.front().id);
        EXPECT_LE(list.size(), kMaxVersions);
    }
}

TEST(BrokenHistory, NeverStopsASaveAndSaysWhy) {
    // The spoilers are plain function pointers, which works because the lambdas capture nothing.
    // They ask for the folders when called, so they have to run after TempHome is set up.
    struct Case {
        const char* what;
        void (*spoil)();
        bool keeps;  // a version is still kept
    } cases[] = {
        {"state folder is a file", [] { test::write_file(state_dir(), "x"); }, false},
        {"history folder is a file", [] { test::write_file(history_dir(), "x"); }, false},
        {"history lock is a folder", [] { fs::create_directories(history_dir() + ".lock"); }, false},
        {"damaged entries",
         [] {
             fs::create_directories(history_dir() + "/0000000007.1.json.2.save_config");  // a folder
             test::write_file(history_dir() + "/junk", "x");
             test::write_file(history_dir() + "/0000000003.x.json.2.save_config", "{}");
             test::write_file(history_dir() + "/.tmp-abcdef", "left by a copy that died");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        test::write_file(get_config_path(), "{\"a\":1}");
        c.spoil();
        testing::internal::CaptureStderr();
        auto r = call("save_config", {{"config", {{"a", 2}}}});
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.ok()) << r.error();
        // The save must reach the document in every case, including those where no version could
        // be kept.
        EXPECT_EQ(test::read_file(get_config_path()), "{\n  \"a\": 2\n}");
        const auto h = get_config_history();
        if (c.keeps) {
            EXPECT_FALSE(h.warning) << *h.warning;
            ASSERT_EQ(h.versions.size(), 2u);  // the folder-entry counts, the junk does not
            // The folder named with id 7 still takes part in the numbering, so the next version is
            // 8. The entry with x for its time is ignored.
            EXPECT_EQ(h.versions[0].id, 8u);
            EXPECT_EQ(kept(8), "{\"a\":1}");
            // The leftover temporary file is cleared away by the time the save has finished.
            EXPECT_FALSE(test::exists(history_dir() + "/.tmp-abcdef"));
        } else {
            // The failure was logged during the save, yet a later call to get_config_history still
            // reports it.
            ASSERT_TRUE(h.warning);
            EXPECT_TRUE(h.versions.empty());
            EXPECT_NE(log.find("[配置历史] ✗ 未能保存历史版本（修改照常写入）"), std::string::npos) << log;
            // Once a version can be kept again the warning goes.
            fs::remove_all(state_dir());
            ASSERT_TRUE(call("save_config", {{"config", {{"a", 3}}}}).ok());
            EXPECT_FALSE(get_config_history().warning);
        }
    }
}

TEST(BrokenHistory, AFailedWriteTakesItsVersionsBack) {
    TempHome home;
    test::write_file(get_config_path(), "{\"a\":1}");
    // The link matters because the size limit below would also hit a copied version; this way it
    // is the document's write that fails.
    ASSERT_EQ(chmod(get_config_path().c_str(), 0600), 0);  // kept by a link: nothing written for the version
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 2}}}}).ok());
    // A file size limit makes the document's own write fail (also for root).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit tiny = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. The document
    // to write has 12 bytes, well over 4.
    tiny.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto r = call("save_config", {{"config", {{"a", 3}}}});
    // Lifted before the assertions, since a failing ASSERT leaves the test at once and the limit
    // would stay for the rest of the process.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(r.ok());
    // The version left is from the first save; the one kept for the failed write has been removed
    // again.
    EXPECT_EQ(versions().size(), 1u);
    EXPECT_EQ(test::read_file(get_config_path()), "{\n  \"a\": 2\n}");
    // The file the failed write left is still the current one: it is not
    // recorded as changed outside at the next write.
    ASSERT_TRUE(call("save_config", {{"config", {{"a", 4}}}}).ok());
    // Two saves that succeeded and two versions, with no "outside" entry between them.
    EXPECT_EQ(summary(), (std::vector<std::string>{"save_config ravlin.json", "save_config ravlin.json"}));
}

}  // namespace
}  // namespace ravlin::config::history
