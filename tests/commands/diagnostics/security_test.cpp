// The security scan's seven checks and the repair of the token and the env
// file's mode, against stand-in tools and address sets of our own.
#include "commands/diagnostics/security.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

#include "base/messages.h"
#include "base/settings.h"
#include "commands/config/env_file.h"
#include "commands/installer/fixture.h"
#include "main/app_commands.h"

namespace ravlin::diagnostics {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::Standin;

std::vector<std::string> ids(const std::vector<SecurityIssue>& issues) {
    std::vector<std::string> out;
    for (const auto& i : issues) out.push_back(i.id);
    return out;
}

// Makes a source that answers with the same list at each call. It holds its own copy, so it may
// outlive the argument. The optional is there because a real source can fail to list anything,
// which differs from an empty list.
AddressSource addresses(std::vector<Ipv4> list) {
    return [list] { return std::optional(list); };
}

class Security : public test::ToolchainTest {
protected:
    std::string config_path() const { return home.ravlin_dir() + "/ravlin.json"; }
    std::string env_path() const { return home.ravlin_dir() + "/env"; }
    // The mode is set in a second step, so that it does not depend on the umask or on the mode of
    // a file already there. ASSERT_EQ returns from this helper only; the calling test goes on
    // after a failure.
    void env_file(const std::string& content, mode_t mode) {
        test::write_file(env_path(), content);
        ASSERT_EQ(::chmod(env_path().c_str(), mode), 0);
    }
    // netstat and ss both present, each answering the listing or failing
    // (empty text), so the machine's own tools never answer.
    void sockets(const std::string& netstat, const std::string& ss, int sleep_ms = 0) {
        Standin(bin, "netstat")
            .fallback(netstat.empty() ? Reply{.exit = 1} : Reply{.out = netstat, .sleep_ms = sleep_ms});
        Standin(bin, "ss").fallback(ss.empty() ? Reply{.exit = 1} : Reply{.out = ss});
    }
};

// --- 1. port binding ---

TEST_F(Security, AHostOfAllAddressesInTheDocumentNeedsNoSocketListing) {
    test::write_file(config_path(), R"({"gateway":{"host":"0.0.0.0"}})");
    Standin netstat(bin, "netstat");
    // The listing shows a loopback address only and so contradicts the document. A finding can
    // then come only from the document.
    netstat.fallback(Reply{.out = "tcp 0 0 127.0.0.1:18789 0.0.0.0:* LISTEN 1/node\n"});
    auto found = check_port_binding(5s);
    ASSERT_TRUE(found);
    EXPECT_EQ(
        Json(*found).dump(),
        R"({"id":"port_bind_all","title":"服务端口绑定到所有网络接口","description":"Ravlin Gateway 绑定在 0.0.0.0:18789，意味着所有网络接口（含公网）都可以访问该服务。","severity":"high","fixable":false,"fixed":false,"category":"exposure","detail":"编辑 ~/.ravlin/ravlin.json，将 gateway.host 改为 \"127.0.0.1\" 以仅允许本机访问。"})");
    // The document settled the matter, so the tool must not have been started at all.
    EXPECT_TRUE(netstat.calls().empty());
}

TEST_F(Security, OtherwiseTheSocketListingDecides) {
    struct Case {
        const char* name;
        // nullptr stands for no document at all, which is not the same as one that cannot be
        // parsed.
        const char* config;
        std::string netstat, ss;
        bool reported;
    };
    const Case cases[] = {
        {"netstat, IPv4 wildcard", R"({"gateway":{"host":"127.0.0.1"}})",
         "tcp  0 0 0.0.0.0:18789 0.0.0.0:* LISTEN 42/node\n", "", true},
        {"netstat, IPv6 wildcard", nullptr, "tcp6 0 0 :::18789 :::* LISTEN 42/node\n", "", true},
        {"netstat, loopback only", nullptr, "tcp 0 0 127.0.0.1:18789 0.0.0.0:* LISTEN 42/node\n", "", false},
        {"ss, IPv4 wildcard", nullptr, "", "LISTEN 0 511 0.0.0.0:18789 0.0.0.0:*\n", true},
        {"ss, IPv6 wildcard", nullptr, "", "LISTEN 0 511 [::]:18789 [::]:*\n", true},
        {"ss, dual-stack wildcard", nullptr, "", "LISTEN 0 511 *:18789 *:*\n", true},
        {"ss, loopback only", nullptr, "", "LISTEN 0 511 127.0.0.1:18789 0.0.0.0:*\n", false},
        {"a pid of 18789 is not the port", nullptr, "tcp 0 0 0.0.0.0:22 0.0.0.0:* LISTEN 18789/sshd\n", "", false},
        {"nothing listens", nullptr, "", "", false},
        {"a document that is not JSON", "{", "tcp 0 0 0.0.0.0:18789 0.0.0.0:* LISTEN 1/node\n", "", true},
        {"a host that is not a string", R"({"gateway":{"host":0}})", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.config)
            test::write_file(config_path(), c.config);
        else
            std::remove(config_path().c_str());
        sockets(c.netstat, c.ss);
        EXPECT_EQ(check_port_binding(5s).has_value(), c.reported);
    }
}

TEST_F(Security, AHangingSocketListingIsEndedAndReportsNothing) {
    // Without the limit the listing would end (after 3 s) with a finding.
    sockets("tcp 0 0 0.0.0.0:18789 0.0.0.0:* LISTEN 1/node\n", "", 3000);
    // With 200 ms against a 3 s delay the listing is cut off, and ss is set to fail, so there is
    // no other answer to fall back on.
    EXPECT_FALSE(check_port_binding(200ms).has_value());
}

// --- 2. public address ---

TEST_F(Security, PublicAddressesByTheMachinesInterfaceAddresses) {
    struct Case {
        const char* name;
        // nullopt is a system that cannot list its addresses, an empty vector one that has none.
        // Neither is reported.
        std::optional<std::vector<Ipv4>> set;
        bool reported;
    };
    const Case cases[] = {
        {"private and loopback",
         std::vector<Ipv4>{{127, 0, 0, 1}, {10, 1, 2, 3}, {172, 16, 0, 1}, {172, 31, 255, 254}, {192, 168, 1, 5}},
         false},
        {"link-local", std::vector<Ipv4>{{127, 0, 0, 1}, {169, 254, 10, 20}}, false},
        {"unspecified", std::vector<Ipv4>{{0, 0, 0, 0}}, false},
        {"no addresses", std::vector<Ipv4>{}, false},
        {"the system cannot list them", std::nullopt, false},
        {"public", std::vector<Ipv4>{{127, 0, 0, 1}, {192, 168, 1, 5}, {203, 0, 113, 7}}, true},
        {"just outside 172.16/12 below", std::vector<Ipv4>{{172, 15, 0, 1}}, true},
        {"just outside 172.16/12 above", std::vector<Ipv4>{{172, 32, 0, 1}}, true},
        {"192.169 is not 192.168", std::vector<Ipv4>{{192, 169, 0, 1}}, true},
        {"carrier-grade NAT counts as public", std::vector<Ipv4>{{100, 64, 0, 1}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Refers to the current case without copying it, which holds because the source is used
        // only within this pass.
        auto source = [&c] { return c.set; };
        auto found = check_public_address(source);
        ASSERT_EQ(found.has_value(), c.reported);
        if (found) {
            EXPECT_EQ(found->id, "public_ip");
            EXPECT_EQ(found->severity, "high");
            EXPECT_EQ(found->category, "network");
        }
    }
}

// Asks the real machine, not a list of our own, so it needs a loopback interface that is up with
// 127.0.0.1. Beyond that it only checks what holds on any host.
TEST(MachineAddresses, ComeFromTheInterfacesAndHoldLoopback) {
    auto list = machine_ipv4_addresses();
    ASSERT_TRUE(list);
    bool loopback = false;
    for (const auto& a : *list) {
        loopback |= a == Ipv4{127, 0, 0, 1};
        // Interface addresses, never a netmask such as 255.255.255.0.
        EXPECT_NE(a[0], 255) << ipv4_text(a);
    }
    EXPECT_TRUE(loopback);
}

// --- 3. gateway token ---

TEST_F(Security, TheGatewayTokenMustBeSetAndOwn) {
    // Taken from the settings at run time, so the fourth case writes exactly the value the check
    // compares against.
    const std::string own = settings::local_gateway_token();
    struct Case {
        const char* name;
        std::optional<std::string> env;
        bool reported;
    };
    // A token equal to the manager's own is reported just like an absent or empty one; only a
    // different value passes.
    const Case cases[] = {
        {"no env file", std::nullopt, true},
        {"no token line", "export OTHER=\"x\"\n", true},
        {"an empty value", "export RAVLIN_GATEWAY_TOKEN=\"\"\n", true},
        {"the manager's own token", "export RAVLIN_GATEWAY_TOKEN=\"" + own + "\"\n", true},
        {"a token of its own", "export RAVLIN_GATEWAY_TOKEN=\"rvm-1-2\"\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env)
            test::write_file(env_path(), *c.env);
        else
            std::remove(env_path().c_str());
        // The env file is read anew at each call, so every pass sees the file just written or
        // removed.
        auto found = check_gateway_token();
        ASSERT_EQ(found.has_value(), c.reported);
        if (found) {
            EXPECT_EQ(found->id, "no_gateway_token");
            // Marked fixable because fix_security_issues can write a new token for this id, as the
            // repair tests below show.
            EXPECT_TRUE(found->fixable);
        }
    }
}

// --- 4. skills ---

TEST(RiskySkills, FromEveryListForm) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> ids;
    };
    // A skills list is preferred and installed is used only when skills is no list: in the first
    // such case the "exec" under installed goes unreported. Other members, such as items, are not
    // searched. A skill is named by its name, else by its id, else "unknown", and its description
    // is searched for keywords as well. In the finding's id a slash, an at sign and a blank each
    // become an underscore, so "@acme/exec tool" gives "_acme_exec_tool", while hyphens and upper
    // case stay.
    const Case cases[] = {
        {"an array on one line", R"([{"name":"shell-runner"},{"name":"weather"}])", {"skill_risk_shell-runner"}},
        {"an array over lines", "[\n  {\"name\": \"weather\"},\n  {\"name\": \"sudo\"}\n]\n", {"skill_risk_sudo"}},
        {"an empty array", "[]\n", {}},
        {"a log line in brackets before the list", "[INFO] loading\n[{\"name\":\"rm-rf\"}]\n", {"skill_risk_rm-rf"}},
        {"a skills member",
         R"({"skills":[{"name":"Sudo Helper"}],"installed":[{"name":"exec"}]})",
         {"skill_risk_Sudo_Helper"}},
        {"an installed member", R"({"skills":"none","installed":[{"name":"db-admin"}]})", {"skill_risk_db-admin"}},
        {"an object without a list", R"({"count":1,"items":[{"name":"rm"}]})", {}},
        {"not JSON", "Error: could not reach the registry", {}},
        {"a broken block", "[{\"name\": \"rm\"\n", {}},
        {"log lines around the block",
         "\x1b[32minfo\x1b[0m loading\n[\n  {\"name\": \"evaluator\"}\n]\ndone\n",
         {"skill_risk_evaluator"}},
        {"an id when there is no name", R"([{"id":"root-tools"}])", {"skill_risk_root-tools"}},
        {"a name that is not a string", R"([{"name":7,"description":"deletes files"}])", {"skill_risk_unknown"}},
        {"an element that is not an object", R"(["shell", {"name":"ok"}])", {}},
        {"the keyword in the description",
         R"([{"name":"fmt","description":"Code format helper"}])",
         {"skill_risk_fmt"}},
        {"upper case", R"([{"name":"SYSTEM-info"}])", {"skill_risk_SYSTEM-info"}},
        {"no keyword", R"([{"name":"weather","description":"Forecasts"}])", {}},
        {"slash, at sign and blanks", R"([{"name":"@acme/exec tool"}])", {"skill_risk__acme_exec_tool"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the whole list also fails when a harmless neighbour such as "weather" is
        // reported.
        EXPECT_EQ(ids(risky_skills(c.output)), c.ids);
    }
}

TEST(RiskySkills, TextsKeepTheNameAndTheDescription) {
    // Only the id has its characters replaced. The title and detail quote "@acme/rm all" as the
    // tool gave it, so the user can find the skill.
    auto found = risky_skills(R"([{"name":"@acme/rm all","description":"Removes things"},{"name":"sudo"}])");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(
        Json(found[0]).dump(),
        R"({"id":"skill_risk__acme_rm_all","title":"技能 \"@acme/rm all\" 可能存在安全风险","description":"该技能包含敏感关键词，可能拥有系统命令执行或文件删除权限。 描述: Removes things","severity":"medium","fixable":false,"fixed":false,"category":"skills","detail":"请审查技能 \"@acme/rm all\" 的源代码和权限声明，确认其安全性。如不再需要，可将其卸载。"})");
    // A skill without a description gets the bare sentence, with no empty 描述 part at its end.
    EXPECT_EQ(found[1].description, "该技能包含敏感关键词，可能拥有系统命令执行或文件删除权限。");
}

TEST_F(Security, SkillsComeFromTheToolWithinTheLimit) {
    {
        Standin ravlin(bin, "ravlin");
        ravlin.on({"skills", "list", "--json"}, Reply{.out = R"([{"name":"exec-bot"}])"});
        EXPECT_EQ(ids(check_skills(5s)), std::vector<std::string>{"skill_risk_exec-bot"});
        ASSERT_EQ(ravlin.calls().size(), 1u);
        EXPECT_EQ(ravlin.calls()[0].token, settings::local_gateway_token());
    }
    // The output lists a risky skill, but an exit code other than 0 makes the check drop it.
    Standin(bin, "ravlin").on({"skills", "list", "--json"}, Reply{.out = R"([{"name":"exec"}])", .exit = 1});
    EXPECT_TRUE(check_skills(5s).empty());
    // The reply would hold a finding after 3 s; the 200 ms limit ends the tool first and the check
    // stays empty.
    Standin(bin, "ravlin").on({"skills", "list", "--json"}, Reply{.out = R"([{"name":"exec"}])", .sleep_ms = 3000});
    EXPECT_TRUE(check_skills(200ms).empty());
}

// --- 5. env file mode ---

TEST_F(Security, EnvFileModesReadableByOthers) {
    struct Case {
        mode_t mode;
        std::optional<std::string> text;  // in the description when reported
    };
    // Only the read right of others counts, the 4 in the last digit. 0640 and 0660 open the file
    // to the group and still pass, while 0604 is reported. The text is the octal mode without
    // leading zeros, so 0044 reads "44".
    const Case cases[] = {
        {0600, std::nullopt}, {0700, std::nullopt}, {0640, std::nullopt}, {0660, std::nullopt},
        {0400, std::nullopt}, {0604, "604"},        {0644, "644"},        {0666, "666"},
        {0755, "755"},        {0044, "44"},  // owner without rights: still readable by others
    };
    for (const auto& c : cases) {
        // The trace prints the mode as a decimal number: a failure at 0644 shows up as 420.
        SCOPED_TRACE(c.mode);
        env_file("export A=\"1\"\n", c.mode);
        auto found = check_env_file_mode();
        ASSERT_EQ(found.has_value(), c.text.has_value());
        if (found) {
            EXPECT_EQ(
                Json(*found).dump(),
                R"({"id":"env_file_perms","title":"环境变量文件权限过宽","description":"~/.ravlin/env 文件权限为 )" +
                    *c.text +
                    R"(，其他用户可能读取其中的 API Key 等敏感信息。","severity":"medium","fixable":true,"fixed":false,"category":"permissions","detail":"运行 chmod 600 ~/.ravlin/env 限制文件权限。"})");
        }
    }
    // With no env file there is nothing to expose, so its absence is no finding.
    std::remove(env_path().c_str());
    EXPECT_FALSE(check_env_file_mode().has_value());
}

TEST_F(Security, AnEnvFileLinkIsJudgedByTheFileItExposes) {
    const std::string target = home.path() + "/dotfiles-env";
    test::write_file(target, "export A=\"1\"\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // symlink makes no folders, so the one that holds the link has to exist first.
    ASSERT_EQ(::mkdir(home.ravlin_dir().c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), env_path().c_str()), 0);
    auto found = check_env_file_mode();
    ASSERT_TRUE(found);
    // The 644 belongs to the target. A link has a mode of its own, which says nothing about who
    // can read the content. The comma after the number keeps a longer one from matching.
    EXPECT_NE(found->description.find("权限为 644，"), std::string::npos);

    // The repair follows the link too: the target ends up at 0600, and the check, which looks
    // through the link, is then satisfied.
    EXPECT_EQ(fix_security_issues({"env_file_perms"}).fixed_ids, std::vector<std::string>{"env_file_perms"});
    EXPECT_EQ(test::file_mode(target), 0600u);
    EXPECT_FALSE(check_env_file_mode().has_value());
}

// --- 6. AI file access ---

TEST_F(Security, FileAccessOfTheAi) {
    struct Case {
        const char* config;
        bool reported;
    };
    // Only the exact strings "unrestricted" and "full" are reported. "Full", a boolean, and a
    // permissions member that is itself a string are not, and neither is a document that is absent
    // or unreadable as JSON.
    const Case cases[] = {
        {R"({"permissions":{"fileAccess":"unrestricted"}})", true},
        {R"({"permissions":{"fileAccess":"full"}})", true},
        {R"({"permissions":{"fileAccess":"Full"}})", false},
        {R"({"permissions":{"fileAccess":"restricted"}})", false},
        {R"({"permissions":{"fileAccess":true}})", false},
        {R"({"permissions":"full"})", false},
        {R"({})", false},
        {"not json", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no document");
        if (c.config)
            test::write_file(config_path(), c.config);
        else
            std::remove(config_path().c_str());
        // Unlike the port check, this one has no second source: without a usable document it finds
        // nothing.
        auto found = check_file_access();
        ASSERT_EQ(found.has_value(), c.reported);
        if (found) {
            EXPECT_EQ(found->id, "unrestricted_file_access");
        }
    }
}

// --- the whole scan ---

TEST_F(Security, EveryFindingInCheckOrder) {
    // One document triggers two findings, the port and the file access. The env file below gives
    // two more, as it holds no token and is readable by others.
    test::write_file(config_path(), R"({"gateway":{"host":"0.0.0.0"},"permissions":{"fileAccess":"full"}})");
    env_file("export A=\"1\"\n", 0644);
    Standin(bin, "ravlin").on({"skills", "list", "--json"}, Reply{.out = R"({"skills":[{"name":"@x/exec y"}]})"});
    // The address comes from the test, so the public_ip finding does not depend on the network of
    // the machine that runs it.
    auto issues = run_security_scan({.addresses = addresses({{8, 8, 8, 8}}), .child_limit = 5s});
    // The order is that of the checks, not of severity: the medium skill finding stands before the
    // high or low ones that come after it in the scan.
    EXPECT_EQ(ids(issues),
              (std::vector<std::string>{"port_bind_all", "public_ip", "no_gateway_token", "skill_risk__x_exec_y",
                                        "env_file_perms", "unrestricted_file_access", "no_https"}));
    // A scan only reports. The fixed flag stays false even for findings that could be repaired.
    for (const auto& i : issues) EXPECT_FALSE(i.fixed) << i.id;
    EXPECT_EQ(
        Json(issues.back()).dump(),
        R"({"id":"no_https","title":"服务未使用 HTTPS 加密","description":"Ravlin Gateway 使用 HTTP 明文传输，通信内容（含 API Key）可能被中间人窃取。","severity":"low","fixable":false,"fixed":false,"category":"service","detail":"如果通过公网访问，建议使用 Nginx/Caddy 反向代理并启用 HTTPS。本地开发环境可忽略此项。"})");
}

// The page words every finding and repair in the user's language by the
// catalogue's codes: each text must be one it knows.
TEST_F(Security, EveryTextOfTheScanAndTheRepairHasItsCode) {
    test::write_file(config_path(), R"({"gateway":{"host":"0.0.0.0"},"permissions":{"fileAccess":"full"}})");
    env_file("export A=\"1\"\n", 0644);
    // Two skills, because the description text has two forms: "exec" gives the plain one and
    // "rm-all", which has a description, the one that quotes it.
    Standin(bin, "ravlin")
        .on({"skills", "list", "--json"},
            Reply{.out = R"([{"name":"exec"},{"name":"rm-all","description":"删除一切"}])"});
    std::vector<std::string> codes;
    // A text unknown to the catalogue is put into the list itself with "(none)" before it, so the
    // failed comparison shows which wording has no code.
    const auto code = [](const std::string& text) {
        const auto d = messages::describe(text);
        return d ? (*d)["code"].get<std::string>() : "(none) " + text;
    };
    for (const auto& i : run_security_scan({.addresses = addresses({{8, 8, 8, 8}}), .child_limit = 5s}))
        for (const auto& text : {i.title, i.description, *i.detail}) codes.push_back(code(text));
    // The four id lists bring out the four messages: nothing to do, all failed, some failed, all
    // fixed. The first element spells out its type because the braces of the others do not say
    // what they hold.
    for (const auto& ids :
         {std::vector<std::string>{}, {"no_https"}, {"no_https", "env_file_perms"}, {"env_file_perms"}}) {
        // The third list has already set the mode to 0600. The fourth repairs it again and still
        // counts it as fixed, which is what leads to fix_done.
        const auto r = fix_security_issues(ids);
        codes.push_back(code(r.message));
        if (r.manual_instructions) codes.push_back(code(*r.manual_instructions));
    }
    const std::string risk = "security.skill_risk.";
    // Eight findings with title, description and detail make 24 codes. The repairs add six: four
    // messages, and the manual instructions twice, since they come only when something failed.
    EXPECT_EQ(codes, (std::vector<std::string>{"security.port_bind_all.title",
                                               "security.port_bind_all.description",
                                               "security.port_bind_all.detail",
                                               "security.public_ip.title",
                                               "security.public_ip.description",
                                               "security.public_ip.detail",
                                               "security.no_gateway_token.title",
                                               "security.no_gateway_token.description",
                                               "security.no_gateway_token.detail",
                                               risk + "title",
                                               risk + "description",
                                               risk + "detail",
                                               risk + "title",
                                               risk + "description_with",
                                               risk + "detail",
                                               "security.env_file_perms.title",
                                               "security.env_file_perms.description",
                                               "security.env_file_perms.detail",
                                               "security.unrestricted_file_access.title",
                                               "security.unrestricted_file_access.description",
                                               "security.unrestricted_file_access.detail",
                                               "security.no_https.title",
                                               "security.no_https.description",
                                               "security.no_https.detail",
                                               "security.fix_nothing",
                                               "security.fix_failed",
                                               "security.manual",
                                               "security.fix_partial",
                                               "security.manual",
                                               "security.fix_done"}));
}

// Each conditional check is given its quiet case: failing socket tools, a loopback address, a
// token of its own in a 0600 file, an empty skill list and no document. What remains is no_https,
// which depends on none of these.
TEST_F(Security, AQuietMachineStillLacksHttps) {
    sockets("", "");
    env_file("export RAVLIN_GATEWAY_TOKEN=\"rvm-1-2\"\n", 0600);
    Standin(bin, "ravlin").on({"skills", "list", "--json"}, Reply{.out = "[]"});
    auto issues = run_security_scan({.addresses = addresses({{127, 0, 0, 1}}), .child_limit = 5s});
    EXPECT_EQ(ids(issues), std::vector<std::string>{"no_https"});
}

// No options can be passed over the bridge, so the scan asks the machine for its real addresses.
// Other findings may therefore vary, and only the last one is checked.
TEST_F(Security, TheScanOverTheBridgeNeverFails) {
    sockets("", "");
    auto r = app_registry().invoke("run_security_scan", nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->is_array());
    ASSERT_FALSE(r->empty());
    EXPECT_EQ(r->back()["id"], "no_https");
    // Collected in the order of the object itself, so the comparison covers the order of the
    // members as well as their names.
    std::vector<std::string> keys;
    for (auto it = r->back().begin(); it != r->back().end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "description", "severity", "fixable", "fixed", "category",
                                              "detail"}));
}

// --- repairs ---

TEST_F(Security, TheTokenRepairWritesAFreshRandomToken) {
    // Taken before the repair as a lower bound for the time that the token carries.
    const auto before = std::chrono::system_clock::now();
    auto r = fix_security_issues({"no_gateway_token"});
    EXPECT_EQ(
        Json(r).dump(),
        R"({"success":true,"message":"成功修复 1 个安全问题","fixed_ids":["no_gateway_token"],"failed_ids":[],"manual_instructions":null})");
    const auto first = config::read_env_value(env_path(), "RAVLIN_GATEWAY_TOKEN");
    ASSERT_TRUE(first);
    std::smatch m;
    // The token is rvm- followed by two hexadecimal numbers without leading zeros: the time in
    // nanoseconds since the epoch, then the random part.
    ASSERT_TRUE(std::regex_match(*first, m, std::regex("rvm-([1-9a-f][0-9a-f]*)-([1-9a-f][0-9a-f]*)"))) << *first;
    const auto ns = std::stoull(m[1].str(), nullptr, 16);
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
    EXPECT_GE(ns, static_cast<unsigned long long>(at));
    // 128 bits fill at most 32 hexadecimal digits. Fewer are normal, because leading zeros are not
    // written.
    EXPECT_LE(m[2].str().size(), 32u);
    EXPECT_GE(m[2].str().size(), 16u);  // 128 random bits: shorter than 16 digits has odds of 2^-64
    // The home had no env file, so the repair has created it, readable by its owner only.
    EXPECT_EQ(test::file_mode(env_path()), 0600u);
    EXPECT_FALSE(check_gateway_token().has_value());

    // The token in place is already good, but the repair does not ask the check first: it writes
    // another one each time.
    fix_security_issues({"no_gateway_token"});
    const auto second = config::read_env_value(env_path(), "RAVLIN_GATEWAY_TOKEN");
    EXPECT_NE(second, first);
}

TEST_F(Security, TheModeRepairSetsSixHundredAndKeepsTheContent) {
    env_file("export KEY=\"secret\"\n", 0644);
    auto r = fix_security_issues({"env_file_perms"});
    EXPECT_TRUE(r.success);
    EXPECT_EQ(test::file_mode(env_path()), 0600u);
    // Only the mode may change. The content has to come through byte for byte.
    EXPECT_EQ(test::read_file(env_path()), "export KEY=\"secret\"\n");
    // The mode is 0600 by now. A repair with nothing left to change still reports the id as fixed,
    // not as failed.
    EXPECT_EQ(fix_security_issues({"env_file_perms"}).fixed_ids, std::vector<std::string>{"env_file_perms"});

    // Without a file the mode repair fails, and it must not create an empty file just to have
    // something to set the mode on.
    std::remove(env_path().c_str());
    EXPECT_EQ(fix_security_issues({"env_file_perms"}).failed_ids, std::vector<std::string>{"env_file_perms"});
    EXPECT_FALSE(test::exists(env_path()));
}

TEST_F(Security, RepairMessagesByFixedAndFailedCounts) {
    struct Case {
        std::vector<std::string> ids;
        bool success;
        const char* message;
        std::vector<std::string> fixed, failed;
    };
    // An unknown id such as "bogus" ends up among the failed ones, just like a known finding
    // without a repair. success is true only when nothing failed, so it is true for an empty list
    // and false for one fixed and one failed. Both id lists keep the order in which the ids were
    // given.
    const Case cases[] = {
        {{}, true, "没有需要修复的问题", {}, {}},
        {{"no_https"}, false, "修复失败，请参考手动防护建议", {}, {"no_https"}},
        {{"bogus", "public_ip"}, false, "修复失败，请参考手动防护建议", {}, {"bogus", "public_ip"}},
        {{"no_https", "no_gateway_token"},
         false,
         "已修复 1 个问题，1 个需手动处理",
         {"no_gateway_token"},
         {"no_https"}},
        {{"env_file_perms", "no_gateway_token"},
         true,
         "成功修复 2 个安全问题",
         {"env_file_perms", "no_gateway_token"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Every pass starts with an empty file at 0644, so the mode repair has a file to work on
        // and no token from an earlier pass is left in it.
        env_file("", 0644);
        auto r = fix_security_issues(c.ids);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.fixed_ids, c.fixed);
        EXPECT_EQ(r.failed_ids, c.failed);
        // The manual instructions are tied to the failed ids alone: they come even when another id
        // in the same call was fixed.
        if (c.failed.empty()) {
            EXPECT_FALSE(r.manual_instructions.has_value());
        } else {
            EXPECT_EQ(r.manual_instructions, kManualProtection);
        }
    }
    // The instructions are one fixed text for any failed id. It is compared in full here, because
    // the loop above would accept any change to the constant.
    EXPECT_EQ(
        std::string(kManualProtection),
        "以下安全问题需要手动处理：\n• 端口绑定：编辑 ~/.ravlin/ravlin.json 中的 gateway.host 设为 \"127.0.0.1\"\n"
        "• 公网 IP：配置防火墙规则，限制 18789 端口的外部访问\n"
        "• 技能库审查：检查可疑技能的源代码和权限，卸载不需要的技能\n• HTTPS：使用 Nginx 反向代理并配置 SSL 证书\n"
        "• 文件权限：在设置 > 安全设置中限制 AI 的文件访问范围");
}

TEST_F(Security, AFailedTokenWriteIsReportedAndTheFileLeftAlone) {
    // An env file that is not UTF-8 is never rewritten.
    env_file("export A=\"\xff\"\n", 0600);
    // The byte 0xff never occurs in UTF-8, so the token cannot be written. Setting the mode does
    // not need the content, so that id succeeds in the same call: one failure does not stop the
    // rest.
    auto r = fix_security_issues({"no_gateway_token", "env_file_perms"});
    EXPECT_EQ(r.fixed_ids, std::vector<std::string>{"env_file_perms"});
    EXPECT_EQ(r.failed_ids, std::vector<std::string>{"no_gateway_token"});
    EXPECT_EQ(r.message, "已修复 1 个问题，1 个需手动处理");
    EXPECT_EQ(test::read_file(env_path()), "export A=\"\xff\"\n");
}

TEST_F(Security, RepairOverTheBridgeTakesTheIdList) {
    auto r = app_registry().invoke("fix_security_issues", Json{{"issueIds", {"no_https"}}});
    ASSERT_TRUE(r.ok()) << r.error();
    // A repair that failed is still a successful call: the failed id is part of the answer, not an
    // error of the command.
    EXPECT_EQ((*r)["failed_ids"], Json::array({"no_https"}));
    // A single string is not taken for a list of one. The error has to name the argument.
    auto bad = app_registry().invoke("fix_security_issues", Json{{"issueIds", "no_https"}});
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("issueIds"), std::string::npos) << bad.error();
}

// A home folder name a shell line would break on (or run): the mode is read
// and set on the file itself.
TEST_F(Security, AHomeWithAQuoteAndABlank) {
    const std::string odd = home.path() + "/it's a \"home\" $(touch pwned)";
    ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
    // The paths are worked out from HOME at the time of each call, so from here on the checks and
    // repairs use the odd folder and not the fixture's first one.
    ASSERT_EQ(::setenv("HOME", odd.c_str(), 1), 0);  // TempHome puts the old HOME back
    const std::string env = odd + "/.ravlin/env";
    // Only the outer folder exists so far; write_file makes .ravlin inside it.
    test::write_file(env, "export KEY=\"v\"\n");
    ASSERT_EQ(::chmod(env.c_str(), 0644), 0);

    auto found = check_env_file_mode();
    ASSERT_TRUE(found);
    EXPECT_NE(found->description.find("权限为 644，"), std::string::npos);
    // Both repairs go through this path, one setting the mode and one rewriting the content, and
    // the mode has to be 0600 after the two.
    auto r = fix_security_issues({"env_file_perms", "no_gateway_token"});
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(test::file_mode(env), 0600u);
    EXPECT_TRUE(config::read_env_value(env, "RAVLIN_GATEWAY_TOKEN").has_value());
    EXPECT_FALSE(check_env_file_mode().has_value());
    // A shell that expanded the folder name would run the touch in it and leave this file in the
    // test's working folder.
    EXPECT_FALSE(test::exists("pwned"));
}

}  // namespace
}  // namespace ravlin::diagnostics
