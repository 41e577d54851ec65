// The fixed installation scripts: valid bash, and downloads that can only
// run once complete and only over verified HTTPS.
#include "commands/installer/scripts.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "commands/installer/download_sources.h"
#include "support/temp_home.h"

namespace ravlin::installer {
namespace {

struct Named {
    const char* name;
    // A reference, not a copy: each accessor in scripts must hand back a string that outlives the
    // vector, since one returning by value would leave this dangling.
    const std::string& text;
};

// The Windows script is left out because it is PowerShell, which bash -n would reject; the
// download test looks at it separately.
std::vector<Named> bash_scripts() {
    return {
        {"macos_node", scripts::macos_node()},
        {"linux_node", scripts::linux_node()},
        {"unix_ravlin_install", scripts::unix_ravlin_install()},
        {"unix_ravlin_uninstall", scripts::unix_ravlin_uninstall()},
        {"unix_ravlin_update", scripts::unix_ravlin_update()},
        {"node_wizard", scripts::node_wizard()},
        {"ravlin_wizard", scripts::ravlin_wizard()},
    };
}

TEST(InstallScripts, BashScriptsParse) {
    test::TempHome home;
    for (const auto& s : bash_scripts()) {
        const std::string file = home.path() + "/" + s.name + ".sh";
        test::write_file(file, s.text);
        // With -n bash reads the script without running it, so nothing gets installed; 2>&1 brings
        // the syntax error into r.out for the failure message.
        const auto r = test::run_shell("bash -n '" + file + "' 2>&1");
        EXPECT_EQ(r.status, 0) << s.name << ": " << r.out;
    }
}

TEST(InstallScripts, DownloadsAreVerifiedHttpsAndNeverPiped) {
    // Looks along one line only, and any bar after curl counts, so even "curl ... || exit 1" on
    // one line would fail the test.
    const std::regex piped_download(R"(curl[^\n]*\|)");
    const std::regex any_curl(R"(curl )");
    for (const auto& s : bash_scripts()) {
        EXPECT_FALSE(std::regex_search(s.text, piped_download)) << s.name;
        EXPECT_EQ(s.text.find("--insecure"), std::string::npos) << s.name;
        EXPECT_EQ(s.text.find(" -k "), std::string::npos) << s.name;
        const auto curls =
            std::distance(std::sregex_iterator(s.text.begin(), s.text.end(), any_curl), std::sregex_iterator());
        std::size_t strict = 0;
        // Counts the calls that have exactly these options and save to "$ravlin_dl"; ++at steps
        // past the last hit, or find would return it again. Comparing with the count of "curl "
        // means one differently written call is enough to fail: two curls with one strict give 2
        // against 1.
        for (std::size_t at = 0; (at = s.text.find("curl --proto '=https' --tlsv1.2 -fsSL -o \"$ravlin_dl\" 'https://",
                                                   at)) != std::string::npos;
             ++at)
            ++strict;
        EXPECT_EQ(static_cast<std::size_t>(curls), strict) << s.name;
    }
    // rfind from position 0 can match only at the start, so this is a prefix test.
    for (auto url : {download::homebrew_install, download::nodesource_deb_setup, download::nodesource_rpm_setup,
                     download::fnm_install_ps1})
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;

    const std::string& ps = scripts::windows_node();
    EXPECT_EQ(ps.find("irm "), std::string::npos);
    EXPECT_EQ(ps.find("| iex"), std::string::npos);
    EXPECT_NE(ps.find("Invoke-WebRequest -Uri '" + std::string(download::fnm_install_ps1) + "' -OutFile"),
              std::string::npos);
}

TEST(InstallScripts, WizardsAreRunnableFilesWithBannerAndPrompt) {
    const std::string rule(40, '=');
    for (auto [script, title] : {std::pair{&scripts::node_wizard(), "    Node.js 安装向导"},
                                 std::pair{&scripts::ravlin_wizard(), "    Ravlin 安装向导"}}) {
        // The shebang has to be the very first bytes, or the kernel will not pick bash when the
        // file is started directly.
        EXPECT_EQ(script->rfind("#!/bin/bash\nclear\n", 0), 0u);
        EXPECT_NE(script->find("echo \"" + rule + "\"\necho \"" + title + "\"\necho \"" + rule + "\"\necho \"\"\n"),
                  std::string::npos)
            << title;
        // The prompt must come last: it holds the window open until the user has read the result.
        EXPECT_TRUE(script->ends_with("echo \"\"\nread -r -p \"按回车键关闭此窗口...\"\n")) << title;
    }
    EXPECT_NE(scripts::ravlin_wizard().find("ravlin config set gateway.mode local 2>/dev/null || true\n"
                                            "mkdir -p ~/.ravlin/agents/main/sessions\n"
                                            "mkdir -p ~/.ravlin/agents/main/agent\n"
                                            "mkdir -p ~/.ravlin/credentials\n"),
              std::string::npos);
}

}  // namespace
}  // namespace ravlin::installer
