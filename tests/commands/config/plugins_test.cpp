// The Feishu and QQ Bot plugins: read from `ravlin plugins list`, installed
// with `ravlin plugins install` (stand-in tool).
#include "commands/config/plugins.h"

#include <gtest/gtest.h>

#include <future>

#include "commands/installer/fixture.h"
#include "main/app_commands.h"

namespace ravlin::config {
namespace {

using test::Reply;
using test::Standin;

Result<Json> call(const char* name) { return app_registry().invoke(name, Json::object()); }

TEST(PluginList, LineAndVersionRules) {
    struct Case {
        const char* name;
        const ChannelPlugin* plugin;
        const char* output;
        const char* expected;
    };
    // The first line that names the plugin, in upper or lower case, is trimmed and used. If it
    // holds an @, the version is the trimmed text after the last one, so a bare scope gives
    // "quillmoss/feishu". Otherwise the version is the first word that starts with a digit, so
    // "v2" gives null. U+3000 separates words just as a plain space does.
    const Case cases[] = {
        {"words", &feishu_plugin(), "other 1.0\n  feishu 0.3.1 enabled  \n",
         R"({"installed":true,"version":"0.3.1","plugin_name":"feishu 0.3.1 enabled"})"},
        {"last @ wins, trimmed", &feishu_plugin(), "@quillmoss/feishu@1.2.0@ beta \n",
         R"({"installed":true,"version":"beta","plugin_name":"@quillmoss/feishu@1.2.0@ beta"})"},
        {"@ only in the scope", &feishu_plugin(), "@quillmoss/feishu",
         R"({"installed":true,"version":"quillmoss/feishu","plugin_name":"@quillmoss/feishu"})"},
        {"capitals, no digit-led word", &feishu_plugin(), "FeiShu plugin v2",
         R"({"installed":true,"version":null,"plugin_name":"FeiShu plugin v2"})"},
        {"first matching line", &qqbot_plugin(), "qqbot 1.0.0\nqqbot 2.0.0\n",
         R"({"installed":true,"version":"1.0.0","plugin_name":"qqbot 1.0.0"})"},
        {"table cells and CRLF", &qqbot_plugin(), "│ name │ version │\r\n│ QQBot │ 2.0.1 │\r\n",
         R"({"installed":true,"version":"2.0.1","plugin_name":"│ QQBot │ 2.0.1 │"})"},
        {"Unicode space between words", &qqbot_plugin(), "qqbot\u30003.1",
         R"({"installed":true,"version":"3.1","plugin_name":"qqbot\u30003.1"})"},
        {"empty output", &feishu_plugin(), "", R"({"installed":false,"version":null,"plugin_name":null})"},
        {"another plugin only", &qqbot_plugin(), "feishu 1.0\n",
         R"({"installed":false,"version":null,"plugin_name":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Json(plugin_status_from_list(*c.plugin, c.output)), Json::parse(c.expected));
    }
}

class Plugins : public test::ToolchainTest {};

TEST_F(Plugins, CheckAndInstallOutcomes) {
    struct Case {
        const char* name;
        const char* command;
        // Argument patterns and the reply each one gets; "**" stands for the remaining arguments.
        std::vector<std::pair<std::vector<std::string>, Reply>> rules;
        // A row sets either value or error, and the loop chooses its branch by whether value is
        // there.
        std::optional<std::string> value;  // the reply's JSON, or
        std::optional<std::string> error;  // the failure's message
        int installs;                      // install runs of the tool
    };
    // To a check, a failing list means "not installed" and is no error. An install ends without
    // running the tool when the plugin is already listed. An exit code of 0 is not enough either:
    // the plugin must appear in the list afterwards, or the install still fails.
    const Case cases[] = {
        {"check: listed",
         "check_qqbot_plugin",
         {{{"plugins", "list"}, {.out = "qqbot 1.4.0\n"}}},
         R"({"installed":true,"version":"1.4.0","plugin_name":"qqbot 1.4.0"})",
         {},
         0},
        {"check: the list fails",
         "check_feishu_plugin",
         {{{"plugins", "list"}, {.err = "broken", .exit = 1}}},
         R"({"installed":false,"version":null,"plugin_name":null})",
         {},
         0},
        {"install: already there",
         "install_feishu_plugin",
         {{{"plugins", "list"}, {.out = "feishu 0.3.1\n"}}},
         R"("飞书插件已安装: feishu 0.3.1")",
         {},
         0},
        {"install: the tool fails",
         "install_qqbot_plugin",
         {{{"plugins", "list"}, {.out = ""}}, {{"plugins", "install", "**"}, {.err = "npm ERR! 404", .exit = 1}}},
         {},
         "安装 QQ Bot 插件失败: npm ERR! 404\n\n请手动执行: ravlin plugins install @ferrowyn/qqbot@latest",
         1},
        {"install: ran but still not listed",
         "install_feishu_plugin",
         {{{"plugins", "list"}, {.out = "nothing\n"}}, {{"plugins", "install", "**"}, {.out = "done\n"}}},
         {},
         "安装命令执行成功但插件未找到，请检查 ravlin 版本",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Standin ravlin(bin, "ravlin");
        for (const auto& [args, reply] : c.rules) ravlin.on(args, reply);
        auto r = call(c.command);
        if (c.value) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(r.value(), Json::parse(*c.value));
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        }
        EXPECT_EQ(static_cast<int>(ravlin.calls_of({"plugins", "install"}).size()), c.installs);
        // The install count above is read from this record, so it is removed before the next row
        // sets up its own tool.
        std::remove(ravlin.record_path().c_str());
    }
}

// A list or an install that hangs is ended: the check answers "not
// installed", the install fails, and the next install is not kept waiting.
TEST_F(Plugins, AHangingToolIsEndedAndReleasesTheInstallLock) {
    using namespace std::chrono_literals;
    const PluginLimits limits{.list = 300ms, .install = 300ms};
    Standin ravlin(bin, "ravlin");
    ravlin.on({"plugins", "list"}, Reply{.sleep_ms = 60000});
    // A default PluginStatus is the "not installed" answer, the same one a failing list gives.
    EXPECT_EQ(Json(check_plugin(feishu_plugin(), limits)), Json(PluginStatus{}));

    std::remove(ravlin.record_path().c_str());
    Standin hanging(bin, "ravlin");
    // The list now answers at once with nothing, so the install gets past its first look and hangs
    // in the tool's install run.
    hanging.on({"plugins", "list"}, Reply{.out = ""}).on({"plugins", "install", "**"}, Reply{.sleep_ms = 60000});
    auto r = install_plugin(qqbot_plugin(), limits);
    ASSERT_FALSE(r.ok());
    // The 300 ms limit appears as 1 second in the message: a part of a second is rounded up, not
    // cut to 0.
    EXPECT_EQ(r.error(),
              "安装 QQ Bot 插件失败: 命令超过 1 秒仍未结束，已终止\n\n"
              "请手动执行: ravlin plugins install @ferrowyn/qqbot@latest");

    Standin working(bin, "ravlin");
    working.on({"plugins", "list"}, Reply{.out = ""}).on({"plugins", "install", "**"}, Reply{.out = "ok\n"});
    // Runs on a second thread so that the test can put a 10 second bound on the wait for the lock.
    auto next = std::async(std::launch::async, [&] { return install_plugin(qqbot_plugin(), limits); });
    ASSERT_EQ(next.wait_for(10s), std::future_status::ready) << "the install lock was left held";
    // The list stays empty, so this message shows that the call got the lock, ran the tool and
    // looked again.
    EXPECT_EQ(next.get().error(), "安装命令执行成功但插件未找到，请检查 ravlin 版本");
}

// The tool lists the plugin once its (slow) install has run.
TEST_F(Plugins, InstallsStartedTogetherRunTheToolOnce) {
    const std::string state = home.path() + "/installed";
    const std::string calls = home.path() + "/installs";
    // Before the first install the state file is missing, so the list prints nothing and exits
    // with cat's failure, which has to count as not installed. The install notes its package name
    // first and writes the state file half a second later; a second request that did not wait
    // would still find nothing listed and add another line.
    shell_tool("ravlin",
               "case \"$1 $2\" in\n"
               "  'plugins list') cat '" +
                   state +
                   "' 2>/dev/null ;;\n"
                   "  'plugins install') echo \"$3\" >>'" +
                   calls +
                   "'; sleep 0.5;"
                   " echo 'feishu 0.3.1' >'" +
                   state +
                   "'; echo ok ;;\n"
                   "  *) exit 64 ;;\n"
                   "esac\n");
    auto first = std::async(std::launch::async, [] { return call("install_feishu_plugin"); });
    auto second = std::async(std::launch::async, [] { return call("install_feishu_plugin"); });
    std::vector<Json> answers;
    for (auto* f : {&first, &second}) {
        auto r = f->get();
        ASSERT_TRUE(r.ok()) << r.error();
        answers.push_back(r.value());
    }
    // Either thread may get the lock first, so the answers are sorted to give one fixed order for
    // the comparison.
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(answers, (std::vector<Json>{"飞书插件安装成功: feishu 0.3.1", "飞书插件已安装: feishu 0.3.1"}));
    // One line means one install run: the request that waited looked at the list again before it
    // would have run the tool.
    EXPECT_EQ(test::read_file(calls), "@quillmoss/feishu\n");
}

}  // namespace
}  // namespace ravlin::config
