// The desktop start: `ravlin-manager` hands over to the window program,
// found beside it (a build tree) or in the installed libexec folder, and
// says clearly when there is none. Stand-in window programs show which one
// ran and with what.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_home.h"

namespace ravlin {
namespace {

// A copy of the program in <root>/bin, so its neighbours are ours to lay out.
std::string install_launcher(const std::string& root) {
    test::run_shell("mkdir -p '" + root + "/bin' && cp '" + test::manager_bin() + "' '" + root + "/bin/'");
    return root + "/bin/ravlin-manager";
}

// A window program that names itself, its process and the program it was
// told started it (the gateway's unit must name that one), then ends with 7.
void fake_window(const std::string& path, const std::string& name) {
    test::write_file(path, "#!/bin/sh\necho \"" + name + " pid=$$ args=$# manager=$RAVLIN_MANAGER_PROGRAM\"\nexit 7\n");
    test::run_shell("chmod 755 '" + path + "'");
}

struct Layout {
    const char* name;
    bool beside, libexec;
    const char* ran;  // which one answered; nullptr: none may be found
};

TEST(DesktopStart, HandsOverToTheWindowProgramBesideItOrInLibexec) {
    const Layout layouts[] = {
        {"beside", true, false, "beside"},
        {"libexec", false, true, "libexec"},
        {"both: the build tree's own first", true, true, "beside"},
        {"none", false, false, nullptr},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.name);
        test::TempHome home;
        const std::string root = home.path() + "/prefix";
        const std::string launcher = install_launcher(root);
        test::run_shell("mkdir -p '" + root + "/libexec/ravlin-manager'");
        if (l.beside) fake_window(root + "/bin/ravlin-manager-window", "beside");
        if (l.libexec) fake_window(root + "/libexec/ravlin-manager/ravlin-manager-window", "libexec");
        // The launcher's own process id is the window's: it is replaced, not a parent.
        auto r = test::run_shell("env -u WAYLAND_DISPLAY DISPLAY=:987 sh -c 'echo launcher pid=$$; exec \"$0\"' '" +
                                 launcher + "' 2>&1");
        if (l.ran) {
            EXPECT_EQ(r.status, 7) << r.out;
            const auto nl = r.out.find('\n');
            ASSERT_NE(nl, std::string::npos) << r.out;
            const std::string pid = r.out.substr(r.out.find('=') + 1, nl - r.out.find('=') - 1);
            EXPECT_EQ(r.out.substr(nl + 1), std::string(l.ran) + " pid=" + pid + " args=0 manager=" + launcher + "\n");
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("运行应用失败: 找不到窗口程序 ravlin-manager-window"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(root + "/bin/ravlin-manager-window"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(root + "/libexec/ravlin-manager/ravlin-manager-window"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("ravlin-manager serve"), std::string::npos) << r.out;
        }
    }
}

TEST(DesktopStart, AWindowProgramThatCannotRunIsReportedNotSkipped) {
    test::TempHome home;
    const std::string launcher = install_launcher(home.path());
    // Executable bits on something that is no program.
    test::write_file(home.path() + "/bin/ravlin-manager-window", "not a program\n");
    test::run_shell("chmod 755 '" + home.path() + "/bin/ravlin-manager-window'");
    auto r = test::run_shell("env -u WAYLAND_DISPLAY DISPLAY=:987 '" + launcher + "' 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("运行应用失败: 无法启动窗口程序 " + home.path() + "/bin/ravlin-manager-window: "),
              std::string::npos)
        << r.out;
}

TEST(DesktopStart, CommandsAndBrowserModeLoadNoWebViewLibraries) {
    // What `call` and `serve` load at start: the web view would cost them
    // ~170 libraries.
    auto r = test::run_shell("ldd '" + test::manager_bin() + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* lib : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3", "libsoup"})
        EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in\n" << r.out;
}

}  // namespace
}  // namespace ravlin
