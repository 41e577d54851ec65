// The doctor's items and the system information record, with and without
// the tool.
#include "commands/diagnostics/system_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "base/messages.h"
#include "base/registry.h"
#include "commands/installer/fixture.h"
#include "main/app_commands.h"

namespace ravlin::diagnostics {
namespace {

using test::Reply;
using test::Standin;

// Each test lays programs in the fixture's `bin` folder and files in its temporary HOME, then
// calls the command and compares the record it returns. `Doctor` covers `run_doctor()`, whose
// items come in a fixed order: installation, Node.js, configuration file, environment file, and
// the tool's own doctor as a fifth once ravlin is found. `SystemInformation` covers
// `get_system_info()`, directly and through the command registry. Programs and files must be in
// place before the call, because each call looks at the current state again.
class Doctor : public test::ToolchainTest {};

TEST_F(Doctor, WithoutTheToolFourItems) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    test::write_file(home.ravlin_dir() + "/ravlin.json", "");  // empty still counts as present
    test::write_file(home.ravlin_dir() + "/env", "");
    const std::string cfg = home.ravlin_dir() + "/ravlin.json";
    const std::string env = home.ravlin_dir() + "/env";
    // Parsing and dumping the expected text drops its layout, so the literal can be spread over
    // lines. The two paths are spliced in unescaped and so must hold no quote or backslash. The
    // newline that node prints is trimmed: `v22.12.0\n` becomes `v22.12.0`.
    EXPECT_EQ(Json(run_doctor()).dump(), Json::parse(R"([
                {"name":"Ravlin 安装","passed":false,"message":"Ravlin 未安装","suggestion":"运行: npm install -g ravlin"},
                {"name":"Node.js","passed":true,"message":"v22.12.0","suggestion":null},
                {"name":"配置文件","passed":true,"message":"配置文件存在: )" +
                                                     cfg + R"(","suggestion":null},
                {"name":"环境变量","passed":true,"message":"环境变量文件存在: )" +
                                                     env + R"(","suggestion":null}
              ])")
                                             .dump());
}

TEST_F(Doctor, MissingFilesAndBrokenNode) {
    // A node that is found but exits 9 is reported just like a missing one, and its stderr does
    // not reach the item.
    Standin(bin, "node").fallback(Reply{.err = "node: bad option", .exit = 9});
    // API keys in the document do not stand in for the environment file.
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"models":{"providers":{"x":{"apiKey":"k"}}}})");
    const auto items = run_doctor();
    // Stops the test here if the count is off, since the lines below index into the list.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(Json(items[1]).dump(),
              R"({"name":"Node.js","passed":false,"message":"未安装","suggestion":"请安装 Node.js 22+"})");
    EXPECT_TRUE(items[2].passed);
    EXPECT_EQ(Json(items[3]).dump(),
              R"({"name":"环境变量","passed":false,"message":"环境变量文件不存在","suggestion":"请配置 AI API Key"})");

    // The second call must notice the removal, so a result kept from the first call would fail
    // here.
    std::remove((home.ravlin_dir() + "/ravlin.json").c_str());
    EXPECT_EQ(Json(run_doctor()[2]).dump(),
              R"({"name":"配置文件","passed":false,"message":"配置文件不存在","suggestion":"运行 ravlin 初始化配置"})");
}

// The page words the items by the catalogue's codes; the tool's own output
// and the version are shown as they are.
TEST_F(Doctor, EveryTextOfOursHasItsCode) {
    // Filled by both `collect()` calls: 12 entries from the first (four failed items with three
    // texts each) and 11 from the second.
    std::vector<std::string> codes;
    const auto collect = [&] {
        for (const auto& item : run_doctor())
            for (const auto& text : {std::optional(item.name), std::optional(item.message), item.suggestion}) {
                // A passed item has no suggestion, so it adds two entries instead of three.
                if (!text) continue;
                const auto d = messages::describe(*text);
                // A text without a code is kept behind `(none) `, so wording that drops out of the
                // catalogue shows up in the comparison by its own text.
                codes.push_back(d ? (*d)["code"].get<std::string>() : "(none) " + *text);
            }
    };
    // This node stays in place for both rounds, which is why `doctor.node_missing` and its hint
    // appear twice in the list.
    Standin(bin, "node").fallback(Reply{.exit = 1});
    collect();
    test::write_file(home.ravlin_dir() + "/ravlin.json", "{}");
    test::write_file(home.ravlin_dir() + "/env", "");
    Standin(bin, "ravlin").on({"doctor"}, Reply{.out = "all good\n"});
    collect();
    EXPECT_EQ(codes, (std::vector<std::string>{
                         "doctor.ravlin",       "ravlin.not_installed", "doctor.ravlin_hint",  "(none) Node.js",
                         "doctor.node_missing", "doctor.node_hint",     "doctor.config",       "doctor.config_missing",
                         "doctor.config_hint",  "doctor.env",           "doctor.env_missing",  "doctor.env_hint",
                         "doctor.ravlin",       "ravlin.installed",     "(none) Node.js",      "doctor.node_missing",
                         "doctor.node_hint",    "doctor.config",        "doctor.config_found", "doctor.env",
                         "doctor.env_found",    "(none) Ravlin Doctor", "(none) all good\n"}));
}

TEST_F(Doctor, WithTheToolItsOwnDoctorIsTheFifthItem) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    struct Case {
        Reply reply;
        bool passed;
        const char* message;
    };
    // With exit code 0 the output is shown unchanged, newline included, and lower-case `invalid`
    // alone turns the item to failed. In the last case the non-zero exit fails it, and the message
    // is `partial\n`, a joining newline and the trimmed stderr.
    const Case cases[] = {
        {{.out = "All checks passed\n"}, true, "All checks passed\n"},
        {{.out = "warning: invalid key gateway.foo\n"}, false, "warning: invalid key gateway.foo\n"},
        {{.out = "Config INVALID\n"}, true, "Config INVALID\n"},  // the marker is case-sensitive
        {{.out = "partial\n", .err = "doctor crashed\n", .exit = 1}, false, "partial\n\ndoctor crashed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Set up again under the same name in each round, so the doctor gets this case's reply.
        Standin ravlin(bin, "ravlin");
        ravlin.on({"doctor"}, c.reply);
        const auto items = run_doctor();
        ASSERT_EQ(items.size(), 5u);
        EXPECT_EQ(Json(items[0]).dump(),
                  R"({"name":"Ravlin 安装","passed":true,"message":"Ravlin 已安装","suggestion":null})");
        EXPECT_EQ(items[4].name, "Ravlin Doctor");
        EXPECT_EQ(items[4].passed, c.passed);
        EXPECT_EQ(items[4].message, c.message);
        // Even a failed fifth item carries no suggestion; the tool's output has to speak for
        // itself.
        EXPECT_FALSE(items[4].suggestion.has_value());
    }
}

class SystemInformation : public test::ToolchainTest {};

TEST_F(SystemInformation, WithTheTool) {
    platform("macos");
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.2.3\n"});
    Standin(bin, "sw_vers").on({"-productVersion"}, Reply{.out = "14.5\n"});
    // Taken from the build instead of written out, so the expected record holds on whichever
    // processor the tests run.
    const std::string arch = build_arch();
    // The tool's version keeps its newline (`1.2.3\n`), while the Node.js and system versions are
    // trimmed. A change to one of them must not be carried over to the others.
    EXPECT_EQ(Json(get_system_info()).dump(),
              R"({"os":"macos","os_version":"14.5","arch":")" + arch +
                  R"(","ravlin_installed":true,"ravlin_version":"1.2.3\n","node_version":"v22.12.0","config_dir":")" +
                  home.ravlin_dir() + R"("})");
    utsname u;
    ASSERT_EQ(::uname(&u), 0);
    // The two names are compared just for these machines, as uname can spell others differently,
    // such as `arm64`.
    if (std::string(u.machine) == "x86_64" || std::string(u.machine) == "aarch64") {
        EXPECT_EQ(arch, u.machine);
    }
}

TEST_F(SystemInformation, WithoutTheToolOrSwVers) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v20.1.0\n"});
    const auto s = get_system_info();
    // The fixture's SetUp chose this name; it does not come from the machine running the test.
    EXPECT_EQ(s.os, "linux");
    EXPECT_EQ(s.os_version, "unknown");
    EXPECT_FALSE(s.ravlin_installed);
    EXPECT_FALSE(s.ravlin_version.has_value());
    EXPECT_EQ(s.node_version, "v20.1.0");

    // A tool that is found but fails to answer gives a null version.
    Standin(bin, "ravlin").fallback(Reply{.exit = 1});
    Standin(bin, "sw_vers").fallback(Reply{.exit = 1});
    const auto broken = get_system_info();
    // Being found is enough here, unlike in `check_environment()`, which reports a tool that exits
    // 1 as not installed.
    EXPECT_TRUE(broken.ravlin_installed);
    EXPECT_FALSE(broken.ravlin_version.has_value());
    EXPECT_EQ(broken.os_version, "unknown");
}

TEST_F(SystemInformation, MembersInOrderOverTheBridge) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    // The command takes no arguments, so null is passed in their place.
    auto r = app_registry().invoke("get_system_info", nullptr);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> keys;
    for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
    // There is no ravlin in this test, yet `ravlin_version` is among the keys: an absent value is
    // sent as null, not left out.
    EXPECT_EQ(keys, (std::vector<std::string>{"os", "os_version", "arch", "ravlin_installed", "ravlin_version",
                                              "node_version", "config_dir"}));
}

}  // namespace
}  // namespace ravlin::diagnostics
