// The real window under a virtual display: the page loads from the compiled-in
// assets, calls a command through the bridge and shows the answer.
#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace ravlin {
namespace {

TEST(RealWindow, PageCallsACommandThroughTheBridgeAndShowsTheAnswer) {
    if (test::run_shell("command -v xvfb-run >/dev/null").status != 0) GTEST_SKIP() << "xvfb-run missing";
    test::TempHome home;
    test::write_file(home.ravlin_dir() + "/ravlin.json", R"({"probe":"line\u2028sep \"q\" 🦞"})");
    // The page shows get_config's answer; the probe reads it back from the document.
    const std::string probe =
        "document.title === 'Korvane' && document.querySelector('[data-bridge-answer]')?.textContent";
    auto r = test::run_shell("RAVLIN_MANAGER_PROBE=\"" + probe + "\" timeout 120 xvfb-run -a '" + test::manager_bin() +
                             "' 2>" + home.path() + "/stderr.log");
    EXPECT_EQ(r.status, 0) << test::read_file(home.path() + "/stderr.log");
    EXPECT_NE(r.out.find("line\xE2\x80\xA8sep \\\"q\\\" 🦞"), std::string::npos) << r.out;
    EXPECT_NE(test::read_file(home.path() + "/stderr.log").find("🦞 Ravlin Manager 启动"), std::string::npos);
}

}  // namespace
}  // namespace ravlin
