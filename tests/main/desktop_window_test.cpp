// The real window under a virtual display: the page loads from the compiled-in
// assets, calls a command through the bridge and shows the answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_home.h"

namespace ravlin {
namespace {

TEST(RealWindow, PageCallsACommandThroughTheBridgeAndShowsTheAnswer) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"probe":"line\u2028sep \"q\" 🦞"})");
    // The dashboard shows the configuration folder it got from get_system_info;
    // a second call checks that awkward text crosses the bridge intact.
    const std::string probe =
        "document.title === 'Korvane' && (window.__probeCall ??= window.__RAVLIN__.invoke('get_config', {})"
        ".then(v => window.__probeAnswer = JSON.stringify(v)), 0) || "
        "(window.__probeAnswer && "
        "document.querySelector('[data-testid=sysinfo-config-dir]')?.textContent.includes('/.ravlin') && "
        "JSON.stringify([document.querySelector('[data-testid=sysinfo-config-dir]').textContent, "
        "window.__probeAnswer]))";
    auto r = test::run_shell("RAVLIN_MANAGER_PROBE=\"" + probe + "\" timeout 120 xvfb-run -a '" + test::manager_bin() +
                             "' 2>" + home.path() + "/stderr.log");
    EXPECT_EQ(r.status, 0) << test::read_file(home.path() + "/stderr.log");
    const auto shown = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(shown.is_array()) << r.out;
    EXPECT_NE(shown[0].get<std::string>().find(home.path() + "/.ravlin"), std::string::npos) << shown[0];
    EXPECT_EQ(nlohmann::json::parse(shown[1].get<std::string>())["probe"], "line\u2028sep \"q\" 🦞");
    EXPECT_NE(test::read_file(home.path() + "/stderr.log").find("🦞 Ravlin Manager 启动"), std::string::npos);
}

TEST(RealWindow, OpensOnThePageTheEnvironmentNames) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    // A page id opens that page; anything else the dashboard.
    const std::string probe =
        "document.querySelector('[data-testid=page-logs]') ? 'logs' : "
        "document.querySelector('[data-testid=status-card]') ? 'dashboard' : ''";
    for (const auto& [page, shown] : {std::pair{"logs", "logs\n"}, std::pair{"logs&x=1", "dashboard\n"}}) {
        auto r = test::run_shell(std::string("RAVLIN_MANAGER_PAGE='") + page + "' RAVLIN_MANAGER_PROBE=\"" + probe +
                                 "\" timeout 120 xvfb-run -a '" + test::manager_bin() + "' 2>" + home.path() +
                                 "/stderr.log");
        EXPECT_EQ(r.status, 0) << test::read_file(home.path() + "/stderr.log");
        EXPECT_EQ(r.out, shown) << page;
    }
}

TEST(RealWindow, ACallForAnotherHostGoesToThatHost) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"where":"here"})");
    // "The other machine": a stand-in ssh that runs the bridge here with another HOME.
    const std::string other = home.path() + "/other";
    test::write_file(other + "/.ravlin/ravlin.json", R"({"where":"there"})");
    test::write_file(home.path() + "/bin/ssh", "#!/bin/sh\nexec env HOME='" + other + "' XDG_CONFIG_HOME='" + other +
                                                   "/.config' '" + test::manager_bin() + "' bridge\n");
    test::run_shell("chmod +x '" + home.path() + "/bin/ssh'");
    const std::string probe =
        "document.title === \"Korvane\" && (window.__probeCall ??= window.__RAVLIN__.invoke(\"save_host\", "
        "{name: \"box\", ssh: \"box\"}).then(() => Promise.all([window.__RAVLIN__.invoke(\"get_config\", {}, "
        "\"box\"), window.__RAVLIN__.invoke(\"get_config\", {})])).then(v => window.__probeAnswer = "
        "JSON.stringify(v), e => window.__probeAnswer = String(e)), 0) || window.__probeAnswer";
    auto r = test::run_shell("PATH='" + home.path() + "/bin':\"$PATH\" RAVLIN_MANAGER_PROBE='" + probe +
                             "' timeout 120 xvfb-run -a '" + test::manager_bin() + "' 2>" + home.path() + "/stderr.log");
    EXPECT_EQ(r.status, 0) << test::read_file(home.path() + "/stderr.log");
    const auto answers = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(answers.is_array()) << r.out;
    EXPECT_EQ(answers[0]["where"], "there");
    EXPECT_EQ(answers[1]["where"], "here");
}

TEST(RealWindow, MalformedPageMessagesNeverTakeTheProcessDown) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    // Messages a buggy or hostile page script could post, then a normal call
    // and an open of something that is refused: the window answers both.
    const std::string probe = R"JS(document.title === "Korvane" && (window.__run ??= (async () => {
        const h = window.webkit.messageHandlers.ravlin;
        for (const m of [`{"id":"x","cmd":"get_config"}`, `{"id":1.5,"cmd":[1]}`, `[]`, `nonsense`, `{"open":7}`,
                         `{"id":-3,"cmd":{}}`, `{"id":900001,"cmd":42}`, `{"id":900002}`]) h.postMessage(m);
        const v = await window.__RAVLIN__.invoke("get_env_value", {key: "NOPE"});
        const o = await window.__RAVLIN__.open("javascript:alert(1)?token=SECRET42").then(() => "opened", e => "refused: " + e);
        return JSON.stringify([v, o]);
    })().then(v => window.__result = v), 1) && window.__result)JS";
    auto r = test::run_shell("RAVLIN_MANAGER_PROBE='" + probe + "' timeout 120 xvfb-run -a '" + test::manager_bin() +
                             "' 2>" + home.path() + "/stderr.log");
    ASSERT_EQ(r.status, 0) << test::read_file(home.path() + "/stderr.log");
    EXPECT_EQ(r.out, "[null,\"refused: 无法打开该地址\"]\n");
    const std::string log = test::read_file(home.path() + "/stderr.log");
    EXPECT_NE(log.find("忽略"), std::string::npos) << log;
    // A refused or failed open never writes the token of an address to the log.
    EXPECT_EQ(log.find("SECRET42"), std::string::npos) << log;
    EXPECT_NE(log.find("javascript:alert(1)?***"), std::string::npos) << log;
}

// Commands are requests to the page's own scheme: one that is not what the
// bridge sends is answered with the reason; a call still held when the page
// goes away (a reload) is answered into nothing, and the window carries on.
TEST(RealWindow, MalformedCallsAreAnsweredAndAHeldCallOutlivesItsPage) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    const std::string probe = R"JS(document.title === "Korvane" && ((sessionStorage.getItem("reloaded") && !window.__reloading ? (window.__run ??= (async () => {
        const ask = (init) => fetch("/api/invoke", init).then(r => r.json()).then(b => b.ok + ":" + b.error, e => "failed: " + e);
        const h = { "X-Ravlin-Bridge": "1" };
        const answers = [
          await ask({}),
          await ask({ method: "POST", body: `{"cmd":"get_config"}` }),
          await ask({ method: "POST", headers: h, body: "nonsense" }),
          await ask({ method: "POST", headers: h, body: "[]" }),
          await ask({ method: "POST", headers: h, body: `{"cmd":7}` }),
          await window.__RAVLIN__.invoke("get_env_value", {key: "NOPE"}),
          await window.__RAVLIN__.invoke("no_such_command").catch(e => "rejected: " + e),
        ];
        return JSON.stringify(answers);
    })().then(v => window.__result = v), false) : (window.__reloading ??= (sessionStorage.setItem("reloaded", "1"),
        window.__RAVLIN__.invoke("wait_for_change", {}).then(v => window.__RAVLIN__.invoke("wait_for_change", {after: v.version, timeoutMs: 1500})),
        setTimeout(() => location.reload(), 300), true), false)) || window.__result))JS";
    auto r = test::run_shell("RAVLIN_MANAGER_PROBE='" + probe + "' timeout 120 xvfb-run -a '" + test::manager_bin() +
                             "' 2>" + home.path() + "/stderr.log");
    ASSERT_EQ(r.status, 0) << test::read_file(home.path() + "/stderr.log");
    const auto answers = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(answers.is_array()) << r.out;
    EXPECT_EQ(answers[0], "false:invalid call: POST expected");
    EXPECT_EQ(answers[1], "false:invalid call: not from the bridge");
    EXPECT_NE(answers[2].get<std::string>().rfind("false:invalid call: ", 0), std::string::npos) << answers[2];
    EXPECT_EQ(answers[3], "false:invalid call: not an object");
    EXPECT_EQ(answers[4], "false:invalid call: `cmd` must be a string");
    EXPECT_EQ(answers[5], nullptr);
    EXPECT_NE(answers[6].get<std::string>().find("rejected: "), std::string::npos) << answers[6];
}

}  // namespace
}  // namespace ravlin

namespace ravlin {
namespace {

TEST(RealWindow, NoUsableDisplayEndsWithAMessageAndFailureStatus) {
    test::TempHome home;
    struct {
        const char* env;
    } cases[] = {
        {"env -u DISPLAY -u WAYLAND_DISPLAY"},
        {"env -u WAYLAND_DISPLAY DISPLAY=:987"},
    };
    for (const auto& c : cases) {
        auto r = test::run_shell(std::string(c.env) + " timeout 60 '" + test::manager_bin() + "' 2>&1");
        EXPECT_EQ(r.status, 1) << c.env;
        EXPECT_NE(r.out.find("运行应用失败"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace ravlin

namespace ravlin {
namespace {

TEST(RealWindow, LogExportIsSavedInTheDownloadsFolderWithoutOverwriting) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    // An earlier export of the same day must survive.
    const std::string day = test::run_shell("date -u +%F").out.substr(0, 10);
    const std::string first = home.path() + "/Downloads/ravlin-manager-logs-" + day + ".txt";
    test::write_file(first, "earlier export");
    const std::string probe =
        "document.querySelector('[data-testid=nav-logs]') && (window.__nav ??= "
        "(document.querySelector('[data-testid=nav-logs]').click(), 1)) && "
        "document.querySelector('[data-testid=logs-export]') && (window.__at ??= "
        "(document.querySelector('[data-testid=logs-export]').click(), Date.now())) && "
        "Date.now() - window.__at > 2500 && 'exported'";
    auto r = test::run_shell("XDG_CONFIG_HOME=" + home.path() + "/.config RAVLIN_MANAGER_PROBE=\"" + probe +
                             "\" timeout 120 xvfb-run -a '" + test::manager_bin() + "' 2>/dev/null");
    EXPECT_EQ(r.out, "exported\n");
    EXPECT_EQ(test::read_file(first), "earlier export");
    const std::string second = home.path() + "/Downloads/ravlin-manager-logs-" + day + " (1).txt";
    EXPECT_NE(test::read_file(second).find("[App]"), std::string::npos) << "no export at " << second;
}

// Two different Chinese words drawn in the page's font: with glyphs the
// pictures differ; when every character is the same missing-glyph box they
// are equal.
constexpr const char* kGlyphProbe = R"JS(document.title === "Korvane" && (() => {
    const c = document.createElement("canvas"); c.width = 160; c.height = 40;
    const g = c.getContext("2d");
    const draw = (t) => { g.clearRect(0, 0, 160, 40); g.font = "24px " + getComputedStyle(document.body).fontFamily;
                          g.fillText(t, 4, 30); return g.getImageData(0, 0, 160, 40).data.join(); };
    return draw("概览") === draw("设置") ? "boxes" : "glyphs";
})())JS";

TEST(RealWindow, ChineseTextRendersAsGlyphsNotBoxes) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    const auto run = [&](const std::string& env) {
        return test::run_shell(env + " RAVLIN_MANAGER_PROBE='" + kGlyphProbe + "' timeout 120 xvfb-run -a '" +
                               test::manager_bin() + "' 2>/dev/null");
    };
    EXPECT_EQ(run("").out, "glyphs\n") << "no CJK font: scripts/setup.sh installs fonts-noto-cjk";
    // The check itself: with only a Latin font every Chinese character is a box.
    test::write_file(home.path() + "/fonts.conf",
                     "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
                     "<dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>" +
                         home.path() +
                         "/fc-cache</cachedir>"
                         "</fontconfig>");
    EXPECT_EQ(run("FONTCONFIG_FILE='" + home.path() + "/fonts.conf'").out, "boxes\n");
}

TEST(RealWindow, DarkModeDrawsTheFilterListsDark) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    // The logs page's two lists in dark mode: the list and its options take
    // the dark colours, and the form controls follow the dark scheme.
    const std::string probe = R"JS(document.title === "Korvane" && (localStorage.getItem("ravlin-theme") !== "dark"
        ? (localStorage.setItem("ravlin-theme", "dark"), location.reload(), false)
        : (document.querySelector("[data-testid=logs-level-filter]") ||
           (document.querySelector("[data-testid=nav-logs]")?.click(), false)) && (() => {
            const light = (c) => { const v = c.match(/[0-9.]+/g).slice(0, 3).map(Number);
                                   return (0.299 * v[0] + 0.587 * v[1] + 0.114 * v[2]) / 255; };
            const out = [];
            for (const id of ["logs-level-filter", "logs-module-filter"]) {
                const s = document.querySelector(`[data-testid=${id}]`);
                const o = getComputedStyle(s.options[0]);
                out.push(getComputedStyle(s).colorScheme, light(getComputedStyle(s).backgroundColor) < 0.3,
                         light(o.backgroundColor) < 0.3, light(o.color) > 0.6);
            }
            return JSON.stringify(out);
        })()))JS";
    auto r = test::run_shell("RAVLIN_MANAGER_PROBE='" + probe + "' timeout 120 xvfb-run -a '" + test::manager_bin() +
                             "' 2>/dev/null");
    EXPECT_EQ(r.out, "[\"dark\",true,true,true,\"dark\",true,true,true]\n");
}

}  // namespace
}  // namespace ravlin

namespace ravlin {
namespace {

TEST(RealWindow, SaveWritesANewPrivateFileInTheDownloadsFolderAndAnswersItsPath) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    const std::string downloads = home.path() + "/Downloads";
    test::write_file(downloads + "/notes.txt", "mine");
    // A name with folders in it stays a plain name in Downloads; a malformed
    // save message does not stop the next one.
    const std::string probe = R"JS(document.title === "Korvane" && (window.__run ??= (async () => {
        const a = await window.__RAVLIN__.save("../../notes.txt", "first");
        window.webkit.messageHandlers.ravlin.postMessage(`{"id":900003,"save":7}`);
        const b = await window.__RAVLIN__.save("notes.txt", "second ✓");
        return JSON.stringify([a, b]);
    })().then(v => window.__result = v, e => window.__result = "failed: " + e), 1) && window.__result)JS";
    auto r = test::run_shell("XDG_CONFIG_HOME=" + home.path() + "/.config RAVLIN_MANAGER_PROBE='" + probe +
                             "' timeout 120 xvfb-run -a '" + test::manager_bin() + "' 2>/dev/null");
    ASSERT_EQ(r.status, 0);
    const auto paths = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(paths.is_array()) << r.out;
    EXPECT_EQ(paths, (nlohmann::json{downloads + "/notes (1).txt", downloads + "/notes (2).txt"}));
    EXPECT_EQ(test::read_file(downloads + "/notes.txt"), "mine");
    EXPECT_EQ(test::read_file(downloads + "/notes (1).txt"), "first");
    EXPECT_EQ(test::read_file(downloads + "/notes (2).txt"), "second ✓");
    EXPECT_EQ(test::run_shell("stat -c %a '" + downloads + "/notes (1).txt'").out, "600\n");
}

TEST(RealWindow, LogExportConfirmationNamesTheSavedFile) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    const std::string probe =
        "document.querySelector('[data-testid=nav-logs]') && (window.__nav ??= "
        "(document.querySelector('[data-testid=nav-logs]').click(), 1)) && "
        "document.querySelector('[data-testid=logs-export]') && (window.__at ??= "
        "(document.querySelector('[data-testid=logs-export]').click(), 1)) && "
        "document.querySelector('[data-testid=logs-export-result]')?.textContent";
    auto r = test::run_shell("XDG_CONFIG_HOME=" + home.path() + "/.config RAVLIN_MANAGER_PROBE=\"" + probe +
                             "\" timeout 120 xvfb-run -a '" + test::manager_bin() + "' 2>/dev/null");
    const std::string day = test::run_shell("date -u +%F").out.substr(0, 10);
    const std::string file = home.path() + "/Downloads/ravlin-manager-logs-" + day + ".txt";
    EXPECT_EQ(r.out, "已导出到 " + file + "\n");
    EXPECT_NE(test::read_file(file).find("[App]"), std::string::npos);
}

}  // namespace
}  // namespace ravlin
