// The agent commands through the bridge: the listing of a document, the
// stored form of a saved record, deleting and the default agent.
#include "commands/config/agents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/registry.h"
#include "main/app_commands.h"
#include "support/temp_home.h"

namespace ravlin {
namespace {

using test::TempHome;

// Sends agent commands through the application's registry and compares their replies, errors and
// log lines with expected texts, then reads the configuration file to see what was stored. Tests
// that touch the configuration work in their own temporary home, so documents do not carry over.
// The usual path is to write a starting document, call a command through the small helpers below,
// and compare either the listing or the parsed file. This constant is the listing's answer when no
// agent is configured; cases adjust its workspace.
const char* const main_agent_text =
    R"({"id":"main","name":"Main Agent","emoji":"🤖","theme":"通用智能助手","workspace":"~/.ravlin/workspace",)"
    R"("agentDir":null,"model":null,"isDefault":true,"sandboxMode":"off","toolsProfile":null,"toolsAllow":[],)"
    R"("toolsDeny":[],"bindings":[],"mentionPatterns":[],"subagentAllow":["*"]})";

// Going through the registry means that argument reading is tested along with the command, so
// errors such as an absent key arrive in the form the page would see. Commands without arguments
// get an empty object.
Result<Json> call(const char* name, Json args = Json::object()) { return app_registry().invoke(name, args); }

std::string config_path(const TempHome& home) { return home.ravlin_dir() + "/ravlin.json"; }
void write_doc(const TempHome& home, const std::string& text) { test::write_file(config_path(home), text); }
// Throws if the text is not valid JSON, so the tests of broken documents compare the raw file text
// instead. Comparing two Documents ignores white space and layout.
Document read_doc(const TempHome& home) { return Document::parse(test::read_file(config_path(home))); }

// A full record as the page sends it; `changes` replaces members.
Json record(const std::string& id, const Json& changes = Json::object()) {
    // The nullable members are written out as null and the lists as empty, which is the complete
    // form. Tests of absent members erase them afterwards.
    Json r = {{"id", id},
              {"name", "Agent " + id},
              {"emoji", "🤖"},
              {"theme", nullptr},
              {"workspace", "~/.ravlin/workspace-" + id},
              {"agentDir", nullptr},
              {"model", nullptr},
              {"isDefault", false},
              {"sandboxMode", "off"},
              {"toolsProfile", nullptr},
              {"toolsAllow", Json::array()},
              {"toolsDeny", Json::array()},
              {"bindings", Json::array()},
              {"mentionPatterns", Json::array()},
              {"subagentAllow", Json::array()}};
    // A member in `changes` replaces the default as a whole; lists are not joined.
    r.update(changes);
    return r;
}

Result<Json> save(const Json& agent) { return call("save_agent", {{"agent", agent}}); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure it
// returns a null Json, and the test goes on to its own comparison.
Json listed() {
    auto r = call("get_agents_list");
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json();
}

// --- listing ---------------------------------------------------------------

TEST(AgentsList, SynthesisedMainAgentWhenTheListIsMissingOrEmpty) {
    // A workspace default counts only if it is a string, so 7 falls back to the built-in path. A
    // list that is an object, or `agents` being plain text, is read as if there were no agents,
    // although the writers refuse such documents.
    struct {
        const char* doc;  // nullptr: no file
        const char* workspace;
    } cases[] = {
        {nullptr, "~/.ravlin/workspace"},
        {R"({"agents":{"defaults":{"workspace":"/srv/ws"}}})", "/srv/ws"},
        {R"({"agents":{"defaults":{"workspace":7},"list":[]}})", "~/.ravlin/workspace"},
        {R"({"agents":{"list":{"id":"x"}}})", "~/.ravlin/workspace"},
        {R"({"agents":"text"})", "~/.ravlin/workspace"},
    };
    for (const auto& c : cases) {
        TempHome home;
        if (c.doc) write_doc(home, c.doc);
        Json expected = Json::parse(main_agent_text);
        // Assigning to an existing key keeps its position, so the dumped texts can still be
        // compared.
        expected["workspace"] = c.workspace;
        EXPECT_EQ(listed().dump(), Json::array({expected}).dump()) << (c.doc ? c.doc : "no file");
    }
}

TEST(AgentsList, FullElementInRecordOrder) {
    TempHome home;
    // Fills every member the listing shows. The 3 in tools.allow is dropped from the list, the
    // model's fallbacks are not shown, and the discord binding without an account is listed with a
    // null accountId.
    write_doc(home, R"({"agents":{"list":[{"id":"coder","default":true,"workspace":"/w/coder","agentDir":"/a/coder",
        "model":{"primary":"anthropic/claude-sonnet-4-5","fallbacks":["x/y"]},
        "identity":{"name":"Coder","emoji":"👨‍💻","theme":"writes code"},"sandbox":{"mode":"all"},
        "tools":{"profile":"coding","allow":["browser",3,"read"],"deny":["exec"]},
        "groupChat":{"mentionPatterns":["@coder"]},"subagents":{"allowAgents":["*"]}}]},
        "bindings":[{"agentId":"coder","match":{"channel":"telegram","accountId":"bot1"}},
                    {"agentId":"coder","match":{"channel":"discord"}}]})");
    // Parsing the expected text and dumping it again removes its line breaks but keeps its member
    // order, which is therefore checked too.
    EXPECT_EQ(
        listed().dump(),
        Json::parse(R"([{"id":"coder","name":"Coder","emoji":"👨‍💻","theme":"writes code","workspace":"/w/coder",
        "agentDir":"/a/coder","model":"anthropic/claude-sonnet-4-5","isDefault":true,"sandboxMode":"all",
        "toolsProfile":"coding","toolsAllow":["browser","read"],"toolsDeny":["exec"],
        "bindings":[{"channel":"telegram","accountId":"bot1"},{"channel":"discord","accountId":null}],
        "mentionPatterns":["@coder"],"subagentAllow":["*"]}])")
            .dump());
}

// Each case: a document, and for each listed agent the members to check.
struct ListCase {
    // Becomes part of the test's name, where googletest accepts letters, digits and underscores.
    const char* name;
    const char* doc;
    // A JSON array with one object for each agent expected. Members not named here are not
    // compared, so a case shows just what it is about.
    const char* expected;
};

// googletest finds this by argument type and prints the case's name in messages, not the raw
// contents of the struct.
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class AgentsListing : public ::testing::TestWithParam<ListCase> {};

TEST_P(AgentsListing, ReadsElements) {
    TempHome home;
    write_doc(home, GetParam().doc);
    const Json got = listed();
    const Json want = Json::parse(GetParam().expected);
    // Checked with ASSERT because the loop below indexes `got` by positions taken from `want`.
    ASSERT_EQ(got.size(), want.size()) << got.dump();
    for (std::size_t i = 0; i < want.size(); ++i)
        for (const auto& [key, value] : want[i].items()) EXPECT_EQ(got[i][key], value) << "agent " << i << " " << key;
}

// Just a real true marks a default: "yes" does not, so the first agent is marked. Elements without
// an id, even the bare number 42, are listed as "main". Of the eight bindings in the mixed case
// three are usable: slack for b, and telegram and discord for a; the numeric accountId 7 is shown
// as null, while a number as channel or agentId drops the binding.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentsListing,
    ::testing::Values(
        ListCase{"no_default_marks_the_first", R"({"agents":{"list":[{"id":"a"},{"id":"b","default":"yes"}]}})",
                 R"([{"id":"a","isDefault":true},{"id":"b","isDefault":false}])"},
        ListCase{"a_later_default_keeps_the_first_unmarked",
                 R"({"agents":{"list":[{"id":"a"},{"id":"b","default":true}]}})",
                 R"([{"isDefault":false},{"isDefault":true}])"},
        ListCase{"element_without_members", R"({"agents":{"list":[{}, 42]}})",
                 R"([{"id":"main","name":"main","emoji":"🤖","theme":null,"workspace":"~/.ravlin/workspace",
                     "isDefault":true,"sandboxMode":"off","subagentAllow":[]},
                    {"id":"main","name":"main","isDefault":false}])"},
        ListCase{"defaults_workspace_for_elements_without_one",
                 R"({"agents":{"defaults":{"workspace":"/d"},"list":[{"id":"a","identity":"x"},
                     {"id":"b","workspace":"/b"}]}})",
                 R"([{"workspace":"/d","name":"a","emoji":"🤖"},{"workspace":"/b"}])"},
        ListCase{"model_shapes",
                 R"({"agents":{"list":[{"id":"a","model":"p/m"},{"id":"b","model":{"fallbacks":["p/m"]}},
                     {"id":"c","model":{"primary":5}},{"id":"d","model":7}]}})",
                 R"([{"model":"p/m"},{"model":null},{"model":null},{"model":null}])"},
        ListCase{"lists_keep_only_strings",
                 R"({"agents":{"list":[{"id":"a","tools":{"allow":"browser","deny":[null,"x"]},
                     "groupChat":{"mentionPatterns":[1,"@a"]},"subagents":{"allowAgents":{}}}]}})",
                 R"([{"toolsAllow":[],"toolsDeny":["x"],"mentionPatterns":["@a"],"subagentAllow":[]}])"},
        ListCase{"bindings_in_document_order_unusable_ones_skipped",
                 R"({"agents":{"list":[{"id":"a"},{"id":"b"}]},"bindings":[
                     {"agentId":"b","match":{"channel":"slack"}},
                     {"agentId":"a","match":{"channel":"telegram","accountId":7}},
                     "text", {"agentId":"a"}, {"agentId":"a","match":{"accountId":"x"}},
                     {"agentId":"a","match":{"channel":1}}, {"agentId":1,"match":{"channel":"qq"}},
                     {"agentId":"a","match":{"channel":"discord","accountId":"acc"}}]})",
                 R"([{"bindings":[{"channel":"telegram","accountId":null},{"channel":"discord","accountId":"acc"}]},
                    {"bindings":[{"channel":"slack","accountId":null}]}])"},
        ListCase{"bindings_not_an_array", R"({"agents":{"list":[{"id":"a"}]},"bindings":{"agentId":"a"}})",
                 R"([{"bindings":[]}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- saving ----------------------------------------------------------------

TEST(SaveAgent, StoredFormWritesOnlyWhatTheRecordHolds) {
    // Null members, empty lists, a sandbox mode of "off" and a false isDefault leave no trace in
    // the stored element. A section appears only when it has content: with toolsDeny alone,
    // `tools` holds just `deny`.
    struct {
        const char* name;
        Json changes;
        const char* stored;
    } cases[] = {
        {"bare", Json::object(),
         R"({"id":"a","workspace":"~/.ravlin/workspace-a","identity":{"name":"Agent a","emoji":"🤖"}})"},
        {"empty_lists_and_off_sandbox_write_no_sections",
         {{"sandboxMode", "off"}, {"toolsAllow", Json::array()}, {"toolsProfile", nullptr}},
         R"({"id":"a","workspace":"~/.ravlin/workspace-a","identity":{"name":"Agent a","emoji":"🤖"}})"},
        {"every_member",
         {{"name", "A"},
          {"emoji", "🎯"},
          {"theme", "role"},
          {"workspace", "/w/a"},
          {"agentDir", "/d/a"},
          {"model", "p/m"},
          {"isDefault", true},
          {"sandboxMode", "non-main"},
          {"toolsProfile", "full"},
          {"toolsAllow", Json::array({"browser", "read"})},
          {"toolsDeny", Json::array({"exec"})},
          {"mentionPatterns", Json::array({"@a"})},
          {"subagentAllow", Json::array({"*"})}},
         R"({"id":"a","workspace":"/w/a","default":true,"agentDir":"/d/a","model":"p/m",
             "identity":{"name":"A","emoji":"🎯","theme":"role"},"sandbox":{"mode":"non-main"},
             "tools":{"profile":"full","allow":["browser","read"],"deny":["exec"]},
             "groupChat":{"mentionPatterns":["@a"]},"subagents":{"allowAgents":["*"]}})"},
        {"one_tool_list_only",
         {{"toolsDeny", Json::array({"exec"})}},
         R"({"id":"a","workspace":"~/.ravlin/workspace-a","identity":{"name":"Agent a","emoji":"🤖"},
             "tools":{"deny":["exec"]}})"},
    };
    for (const auto& c : cases) {
        TempHome home;
        // With main already in the list, the new agent is appended behind it and is found at index
        // 1.
        write_doc(home, R"({"agents":{"list":[{"id":"main"}]}})");
        auto r = save(record("a", c.changes));
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        // The reply uses the agent's name, not its id. With the default name "Agent a" the word
        // appears twice: "Agent Agent a 已保存".
        EXPECT_EQ(r->get<std::string>(), "Agent " + c.changes.value("name", std::string("Agent a")) + " 已保存");
        // Compares the whole element, so a section written without need fails as surely as one
        // left out.
        EXPECT_EQ(read_doc(home)["agents"]["list"][1], Document::parse(c.stored)) << c.name;
    }
}

// The main agent stays first, so routing does not change, but as its id
// alone: the values the listing shows for it were never the user's choice.
TEST(SaveAgent, FirstAgentKeepsTheMainAgentBeforeItAsItsIdAlone) {
    TempHome home;
    ASSERT_TRUE(save(record("helper")).ok());
    // Starting without a file, the save also writes an empty `defaults` and an empty `bindings`,
    // even though the record has nothing for either.
    EXPECT_EQ(read_doc(home), Document::parse(R"({"agents":{"defaults":{},"list":[{"id":"main"},
                                                 {"id":"helper","workspace":"~/.ravlin/workspace-helper",
                                                 "identity":{"name":"Agent helper","emoji":"🤖"}}]},"bindings":[]})"));
    const Json agents = listed();
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0]["id"], "main");
    // No default is stored for main. It is listed as the default because it comes first and no
    // other agent is marked, which is why its place in the list matters.
    EXPECT_EQ(agents[0]["isDefault"], true);
    EXPECT_EQ(agents[1]["isDefault"], false);
}

TEST(SaveAgent, MainAgentIntoAnEmptyListIsStoredOnce) {
    TempHome home;
    write_doc(home, R"({"agents":{"defaults":{"workspace":"/ws"},"list":[]},"other":{"kept":true}})");
    // Here the saved record is the main agent itself, so no bare {"id":"main"} may be put before
    // it.
    ASSERT_TRUE(save(record("main", {{"name", "Boss"}, {"workspace", "/ws"}, {"isDefault", true}})).ok());
    // The workspace is written even though it equals the one in `defaults`: the record holds it,
    // so it is stored. Members outside the agents, such as `other`, survive.
    EXPECT_EQ(read_doc(home), Document::parse(R"({"agents":{"defaults":{"workspace":"/ws"},"list":[
        {"id":"main","workspace":"/ws","default":true,"identity":{"name":"Boss","emoji":"🤖"}}]},
        "bindings":[],"other":{"kept":true}})"));
}

TEST(SaveAgent, EmptyListGetsMainWhoseWorkspaceStaysTheDefaultsOne) {
    TempHome home;
    write_doc(home, R"({"agents":{"defaults":{"workspace":"/ws"},"list":[]}})");
    ASSERT_TRUE(save(record("a")).ok());
    const Document list = read_doc(home)["agents"]["list"];
    ASSERT_EQ(list.size(), 2u);
    // The bare id copies nothing from `defaults`, so a later change of the default workspace still
    // reaches main.
    EXPECT_EQ(list[0], Document::parse(R"({"id":"main"})"));
    // Listed (and so saved again from the page) with the workspace the tool gives it.
    EXPECT_EQ(listed()[0]["workspace"], "/ws");
}

TEST(SaveAgent, ReplacesTheFirstOfDuplicatesAndOtherMembersSurvive) {
    TempHome home;
    // Two elements share the id `a`. The first, at index 2 behind a non-object that must stay in
    // place, mixes members the page edits with others it does not know, such as avatar, heartbeat,
    // sandbox.scope and tools.elevated.
    write_doc(home, R"({"agents":{"defaults":{"model":{"primary":"p/m"}},"list":[
        {"id":"x","marker":1},"not an object",{"id":"a","identity":{"name":"old","avatar":"a.png","theme":"t"},
         "heartbeat":{"every":"1h"},"model":{"primary":"old/m","fallbacks":["f/m"]},
         "sandbox":{"mode":"all","scope":"agent"},"tools":{"profile":"coding","elevated":{"enabled":true}},
         "groupChat":{"mentionPatterns":["@old"]},"default":true},{"id":"a","marker":2}]},
        "gateway":{"port":18789},"meta":{"lastTouchedAt":"t"}})");
    // The record sets theme to null, the sandbox to "off" and the lists to empty, so those stored
    // values go. `sandbox` and `tools` remain for their unknown members, while `groupChat` held
    // nothing else and disappears. The second `a` with marker 2 is untouched.
    ASSERT_TRUE(save(record("a", {{"name", "new"}, {"model", "new/m"}})).ok());
    EXPECT_EQ(read_doc(home), Document::parse(R"({"agents":{"defaults":{"model":{"primary":"p/m"}},"list":[
        {"id":"x","marker":1},"not an object",{"id":"a","workspace":"~/.ravlin/workspace-a",
         "identity":{"name":"new","emoji":"🤖","avatar":"a.png"},"heartbeat":{"every":"1h"},
         "model":{"primary":"new/m","fallbacks":["f/m"]},"sandbox":{"scope":"agent"},
         "tools":{"elevated":{"enabled":true}}},{"id":"a","marker":2}]},
        "bindings":[],"gateway":{"port":18789},"meta":{"lastTouchedAt":"t"}})"));

    // A cleared model leaves the fallbacks; a model object with nothing else goes.
    ASSERT_TRUE(save(record("a")).ok());
    // Index 2, because the text element before it still takes up a place.
    EXPECT_EQ(read_doc(home)["agents"]["list"][2]["model"], Document::parse(R"({"fallbacks":["f/m"]})"));
    write_doc(home, R"({"agents":{"list":[{"id":"a","model":{"primary":"p/m"}}]}})");
    ASSERT_TRUE(save(record("a")).ok());
    EXPECT_FALSE(read_doc(home)["agents"]["list"][0].contains("model"));
}

TEST(SaveAgent, BindingsOfTheAgentBecomeTheRecordsOthersStayInPlace) {
    TempHome home;
    // Agent b's bindings stand between those of a, so any regrouping would show. The last one of a
    // has a peer but no channel, which the listing cannot present.
    write_doc(home, R"({"agents":{"list":[{"id":"a"},{"id":"b"}]},"bindings":[
        {"agentId":"b","match":{"channel":"slack"}},
        {"agentId":"a","match":{"channel":"whatsapp"}},
        {"agentId":"a","match":{"channel":"discord","guildId":"g1"},"note":"kept"},
        {"agentId":"b","match":{"channel":"feishu"}},
        {"agentId":"a","match":{"peer":{"kind":"dm"}}}]})");
    // discord comes without an accountId and wechat with a null one; both mean no account, and the
    // stored match then has no accountId member. discord equals the existing binding on channel
    // and account, so that one is kept with its guildId and note.
    const Json bindings = Json::parse(R"([{"channel":"telegram","accountId":"bot1"},{"channel":"discord"},
                                          {"channel":"wechat","accountId":null}])");
    ASSERT_TRUE(save(record("a", {{"bindings", bindings}})).ok());
    // whatsapp is gone; discord (unchanged) keeps its place and its members;
    // the element the page cannot show stays; new ones are appended in order.
    EXPECT_EQ(read_doc(home)["bindings"], Document::parse(R"([
        {"agentId":"b","match":{"channel":"slack"}},
        {"agentId":"a","match":{"channel":"discord","guildId":"g1"},"note":"kept"},
        {"agentId":"b","match":{"channel":"feishu"}},
        {"agentId":"a","match":{"peer":{"kind":"dm"}}},
        {"agentId":"a","match":{"channel":"telegram","accountId":"bot1"}},
        {"agentId":"a","match":{"channel":"wechat"}}])"));

    // An empty list removes the bindings of a that name a channel, including those just added. The
    // one with only a peer stays, because the page could not have known that it was leaving it
    // out.
    ASSERT_TRUE(save(record("a")).ok());
    EXPECT_EQ(read_doc(home)["bindings"], Document::parse(R"([
        {"agentId":"b","match":{"channel":"slack"}},{"agentId":"b","match":{"channel":"feishu"}},
        {"agentId":"a","match":{"peer":{"kind":"dm"}}}])"));
}

TEST(SaveAgent, WorkspaceStoredAsTypedFolderMadeUnderHome) {
    TempHome home;
    // An absolute path with a tilde inside one name and another as its last part. Neither may be
    // expanded; just a leading tilde stands for the home folder.
    const std::string odd = home.path() + "/data/a~b/~";
    struct {
        std::string workspace;
        std::string folder;
    } cases[] = {
        {"~/.ravlin/workspace-a", home.path() + "/.ravlin/workspace-a"},
        {"~", home.path()},
        {odd, odd},
    };
    // The same home serves all rows, so the first save creates main and a, and the later ones
    // replace a at index 1.
    for (const auto& c : cases) {
        ASSERT_TRUE(save(record("a", {{"workspace", c.workspace}})).ok()) << c.workspace;
        // The file keeps the text as typed, tilde included; expansion applies only to the folder
        // that is made.
        EXPECT_EQ(read_doc(home)["agents"]["list"][1]["workspace"], c.workspace);
        struct stat st {};
        ASSERT_EQ(stat(c.folder.c_str(), &st), 0) << c.folder;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.folder;
    }
    // This folder would exist if the path had been cut off at the tilde in `a~b`.
    EXPECT_FALSE(test::exists(home.path() + "/data/a"));
}

TEST(SaveAgent, WorkspaceThatCannotBeMadeIsLoggedAndTheAgentStillSaved) {
    TempHome home;
    // A regular file where a parent folder would be needed makes creating `blocker/ws` fail.
    test::write_file(home.path() + "/blocker", "a file");
    testing::internal::CaptureStderr();
    auto r = save(record("a", {{"workspace", "~/blocker/ws"}}));
    // Taken before the first ASSERT, so the capture has ended even if the save failed.
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(read_doc(home)["agents"]["list"][1]["workspace"], "~/blocker/ws");
    // The log shows the expanded path, while the stored value keeps the tilde.
    const std::string line = "[Agent 管理] ✗ 无法创建工作空间 " + home.path() + "/blocker/ws: ";
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    // Without an earlier line break rfind gives npos, and adding 1 wraps around to 0. The text
    // from here to the message is the log prefix that holds the level.
    const auto line_start = log.rfind('\n', at) + 1;  // 0 on the first line
    EXPECT_NE(log.substr(line_start, at - line_start).find(" WARN "), std::string::npos) << log;
    // The line must end later than the expected text, so at least one more character follows the
    // colon.
    EXPECT_GT(log.find('\n', at), at + line.size()) << "the reason follows the path";
}

TEST(SaveAgent, MissingMemberFailsBeforeAnythingIsWritten) {
    TempHome home;
    Json agent = record("a");
    // `workspace` is required, and the error gives its full path inside the argument,
    // `agent.workspace`.
    agent.erase("workspace");
    auto r = save(agent);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "command save_agent missing required key agent.workspace");
    // The same holds one level deeper: the binding has an account but no channel, and its index is
    // part of the path.
    agent = record("a", {{"bindings", Json::parse(R"([{"accountId":"x"}])")}});
    r = save(agent);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "command save_agent missing required key agent.bindings[0].channel");
    // The whole record has to be read before the first side effect, so neither the configuration
    // nor the workspace folder may exist after these two failures.
    EXPECT_FALSE(test::exists(config_path(home)));
    EXPECT_FALSE(test::exists(home.ravlin_dir() + "/workspace-a"));
    // The nullable members may also be left out.
    agent = record("a");
    // Leaving these out means the same as sending null.
    for (const char* key : {"theme", "agentDir", "model", "toolsProfile"}) agent.erase(key);
    EXPECT_TRUE(save(agent).ok());
}

// --- documents the writers refuse ------------------------------------------

TEST(AgentWriters, UnusableDocumentsFailAndStayAsTheyWere) {
    // The rows go from a wrong list to a wrong parent, a wrong top level, wrong bindings and text
    // that stops too early. The message names the part that is at fault.
    struct {
        const char* doc;
        const char* save_error;   // what save_agent says
        const char* other_error;  // what delete_agent and set_default_agent say; nullptr: not tried
    } cases[] = {
        {R"({"agents":{"list":{"id":"a"}}})", "配置文件格式无效: agents.list 不是 JSON 数组",
         "配置文件格式无效: agents.list 不是 JSON 数组"},
        {R"({"agents":"text"})", "配置文件格式无效: agents 不是 JSON 对象", "配置文件格式无效: agents 不是 JSON 对象"},
        {R"([{"id":"a"}])", "配置文件格式无效: 顶层不是 JSON 对象", "配置文件格式无效: 顶层不是 JSON 对象"},
        {R"({"agents":{"list":[{"id":"a"}]},"bindings":{"a":1}})", "配置文件格式无效: bindings 不是 JSON 数组",
         nullptr},
        {R"({"agents":{"list":[]},)", "解析配置文件失败: ", "解析配置文件失败: "},
    };
    for (const auto& c : cases) {
        TempHome home;
        write_doc(home, c.doc);
        auto r = save(record("a"));
        ASSERT_FALSE(r.ok()) << c.doc;
        // Just the start is compared, since the parse error goes on with details from the parser.
        EXPECT_EQ(r.error().rfind(c.save_error, 0), 0u) << r.error();
        if (c.other_error) {
            // Both commands go through the same list, so they are expected to refuse it with the
            // same text.
            for (const char* cmd : {"delete_agent", "set_default_agent"}) {
                auto o = call(cmd, {{"agentId", "a"}});
                ASSERT_FALSE(o.ok()) << cmd << " " << c.doc;
                EXPECT_EQ(o.error().rfind(c.other_error, 0), 0u) << o.error();
            }
        }
        // Compares the raw text, so even a rewrite with equal content in another layout would be
        // noticed.
        EXPECT_EQ(test::read_file(config_path(home)), c.doc);
        // The document has to be checked before the workspace folder is made.
        EXPECT_FALSE(test::exists(home.ravlin_dir() + "/workspace-a")) << c.doc;
    }
}

// --- deleting and the default ----------------------------------------------

TEST(DeleteAgent, RemovesEveryElementAndBindingOfTheId) {
    TempHome home;
    // `a` occurs twice in the list. Its second binding has no match at all, yet it belongs to the
    // id and must go, while the element without an id belongs to nobody and stays.
    write_doc(home, R"({"agents":{"list":[{"id":"a","n":1},{"id":"b"},{"id":"a","n":2},{"noid":true}]},
        "bindings":[{"agentId":"a","match":{"channel":"x"}},{"agentId":"b","match":{"channel":"y"}},
                    {"agentId":"a"}],"z":1})");
    auto r = call("delete_agent", {{"agentId", "a"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "Agent a 已删除");
    EXPECT_EQ(read_doc(home), Document::parse(R"({"agents":{"list":[{"id":"b"},{"noid":true}]},
        "bindings":[{"agentId":"b","match":{"channel":"y"}}],"z":1})"));
}

TEST(DeleteAgent, MainIsRefusedWithoutReadingAndAnUnknownIdWritesNothing) {
    TempHome home;
    // With unreadable text in the file, a command that read it first would report a parse error
    // and not the refusal of main.
    write_doc(home, "{broken");
    auto r = call("delete_agent", {{"agentId", "main"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "无法删除主 Agent");

    // Deleting an agent that is not there is a success with the usual reply. The raw text is
    // compared afterwards, so writing the unchanged document back in another layout would fail.
    const char* unsorted = R"({"z":1,"agents":{"list":[{"id":"b"}]}})";
    write_doc(home, unsorted);
    r = call("delete_agent", {{"agentId", "a"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "Agent a 已删除");
    EXPECT_EQ(test::read_file(config_path(home)), unsorted);
}

TEST(SetDefaultAgent, MarksOnlyThatAgent) {
    TempHome home;
    // `b` occurs twice, first with an explicit false. Both end up true, while the member is
    // removed from `a` and not set to false. The text element and `c`, which had no mark, stay as
    // they were.
    write_doc(home, R"({"agents":{"list":[{"id":"a","default":true},"x",{"id":"b","default":false},
        {"id":"c"},{"id":"b"}]}})");
    auto r = call("set_default_agent", {{"agentId", "b"}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "默认 Agent 已设为 b");
    EXPECT_EQ(read_doc(home)["agents"]["list"], Document::parse(R"([{"id":"a"},"x",{"id":"b","default":true},
        {"id":"c"},{"id":"b","default":true}])"));
}

// Agents are matched by id, so one whose identity is merely named "b" does not count. main is
// accepted without an element just when there is no file or the list is empty, because the listing
// then shows it as the default. With only `a` in the list, main does not exist.
TEST(SetDefaultAgent, AnIdNoAgentHasIsRefusedAndNothingWritten) {
    struct {
        const char* doc;  // nullptr: no file
        const char* id;
        const char* error;  // nullptr: success without a write
    } cases[] = {
        {R"({"agents":{"list":[{"id":"a","default":true},{"identity":{"name":"b"}}]}})", "b", "Agent b 不存在"},
        {R"({"agents":{"list":[{"id":"a","default":true}]}})", "main", "Agent main 不存在"},
        {R"({"agents":{"list":[]}})", "a", "Agent a 不存在"},
        {nullptr, "a", "Agent a 不存在"},
        // The listing's main agent is the default already.
        {R"({"agents":{"list":[]}})", "main", nullptr},
        {nullptr, "main", nullptr},
    };
    for (const auto& c : cases) {
        TempHome home;
        if (c.doc) write_doc(home, c.doc);
        auto r = call("set_default_agent", {{"agentId", c.id}});
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.id;
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, std::string("默认 Agent 已设为 ") + c.id);
        }
        // This applies to the successful rows too: they must not write the synthesised main agent
        // or create a file.
        if (c.doc)
            EXPECT_EQ(test::read_file(config_path(home)), c.doc);
        else
            EXPECT_FALSE(test::exists(config_path(home)));
    }
}

TEST(AgentCommands, LogLines) {
    TempHome home;
    // The capture spans all five commands, so their lines can be checked as one sequence.
    testing::internal::CaptureStderr();
    // Saving into an empty home stores main as well, which is why the listing further down reports
    // 2 agents.
    ASSERT_TRUE(save(record("a", {{"name", "Alpha"}})).ok());
    ASSERT_TRUE(call("set_default_agent", {{"agentId", "a"}}).ok());
    ASSERT_TRUE(call("get_agents_list").ok());
    ASSERT_TRUE(call("delete_agent", {{"agentId", "a"}}).ok());
    // The refused deletion still logs its opening line, the last one expected below.
    ASSERT_FALSE(call("delete_agent", {{"agentId", "main"}}).ok());
    const std::string log = testing::internal::GetCapturedStderr();
    // Each search starts behind the previous hit, so the lines must appear in this order. Other
    // lines may stand between them, and the timestamps before the level are not compared.
    std::size_t at = 0;
    for (const char* line : {
             "INFO  ravlin_manager::commands::config] [Agent 管理] 保存 Agent: a (Alpha)\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] ✓ Agent a 已保存\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] 设置默认 Agent: a\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] ✓ 默认 Agent 已设为 a\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] 获取 Agent 列表...\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] ✓ 返回 2 个 Agent\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] 删除 Agent: a\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] ✓ Agent a 已删除\n",
             "INFO  ravlin_manager::commands::config] [Agent 管理] 删除 Agent: main\n",
         }) {
        const auto found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << log;
        // Moves past the start of this hit, so one log line cannot satisfy two equal expectations.
        at = found + 1;
    }
}

}  // namespace
}  // namespace ravlin
