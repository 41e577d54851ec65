// Installer scripts written to private files and opened in a terminal
// without waiting for it.
#include "commands/installer/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "commands/installer/fixture.h"
#include "commands/installer/installer.h"
#include "commands/installer/scripts.h"
#include "utils/shell/discovery.h"

namespace ravlin::installer {
namespace {

using test::Reply;
using test::Standin;

using EnvGuard = test::ScopedEnv;

TEST(ScriptFile, FreshPrivateExecutableFileEachTime) {
    test::TempHome home;
    auto a = terminal::write_script_file(home.path(), "ravlin_install_ravlin", "#!/bin/bash\necho hi\n");
    auto b = terminal::write_script_file(home.path(), "ravlin_install_ravlin", "x");
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(b.ok()) << b.error();
    // Same folder and same prefix, so only the random part of the name can keep the second file
    // from replacing the first.
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(std::regex_match(*a, std::regex(home.path() + "/ravlin_install_ravlin-[0-9a-f]{16}\\.command"))) << *a;
    EXPECT_EQ(test::read_file(*a), "#!/bin/bash\necho hi\n");
    struct stat st;
    // lstat does not follow a symbolic link, so the checks below are about the path itself and not
    // about something it points to.
    ASSERT_EQ(::lstat(a->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits too, so any of those being set would also
    // fail.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "executable for the owner only, whatever the umask";
    EXPECT_EQ(st.st_uid, ::getuid());

    // The folder is not created on demand: a missing one gives ENOENT, which is number 2.
    auto missing = terminal::write_script_file(home.path() + "/nope", "x", "y");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();
}

TEST(TerminalScript, RemovesItselfWhenItEnds) {
    test::TempHome home;
    auto path = terminal::write_script_file(home.path(), "x", terminal::self_removing("#!/bin/bash\necho ran\n"));
    ASSERT_TRUE(path.ok()) << path.error();
    // Started by its path alone, so this also relies on the execute bit and on the shebang still
    // being first after self_removing has changed the text. The exact output shows that the
    // removal prints nothing.
    const auto r = test::run_shell("'" + *path + "'");
    EXPECT_EQ(r.out, "ran\n");
    EXPECT_FALSE(test::exists(*path));
    // Text that does not begin with a shebang comes back unchanged.
    EXPECT_EQ(terminal::self_removing("no shebang\n"), "no shebang\n");
}

TEST(TerminalChoice, PerPlatformAndInstalledEmulators) {
    test::TempHome home;
    const std::string script = "/tmp/s.command";
    // Makes a folder of small executable files to serve as a search path. The mkdir after the loop
    // matters for an empty program list, where no write has created the folder; otherwise it just
    // fails because the folder exists.
    auto dir_with = [&](const std::string& name, const std::vector<std::string>& programs) {
        const std::string dir = home.path() + "/" + name;
        for (const auto& p : programs) {
            test::write_file(dir + "/" + p, "#!/bin/sh\n");
            ::chmod((dir + "/" + p).c_str(), 0755);
        }
        ::mkdir(dir.c_str(), 0755);
        return dir;
    };
    // Linux needs a sign of a desktop before a terminal is chosen. Setting DISPLAY and clearing
    // WAYLAND_DISPLAY makes the table independent of the session the tests run in.
    EnvGuard display("DISPLAY", ":0");
    EnvGuard wayland("WAYLAND_DISPLAY", nullptr);

    struct Case {
        const char* os;
        std::vector<std::string> installed;
        std::vector<std::string> expected_tail;  // after the program path; empty = failure
        const char* program;
    };
    // The Linux rows list xterm first although it should lose to the others, so the result must
    // come from the order of preference and not from the order of installation. Each emulator also
    // has its own flag before the script: -e, -- or -x. The last three rows have programs, but
    // none that suits the platform.
    const Case cases[] = {
        {"macos", {"open", "xterm"}, {script}, "open"},
        {"linux", {"xterm", "x-terminal-emulator", "konsole"}, {"-e", script}, "x-terminal-emulator"},
        {"linux", {"xterm", "gnome-terminal"}, {"--", script}, "gnome-terminal"},
        {"linux", {"xterm", "xfce4-terminal"}, {"-x", script}, "xfce4-terminal"},
        {"linux", {"xterm"}, {"-e", script}, "xterm"},
        {"linux", {"open"}, {}, nullptr},
        {"macos", {"xterm"}, {}, nullptr},
        {"windows", {"open", "xterm"}, {}, nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string dir = dir_with("case" + std::to_string(n++), c.installed);
        SCOPED_TRACE(std::string(c.os) + " in " + dir);
        // A directory named like a terminal is not a terminal.
        ::mkdir((dir + "/konsole-dir").c_str(), 0755);
        // The search path begins with a missing folder and an empty entry, which a shell would
        // take as the current folder; neither may stop the search from reaching dir.
        auto cmd = terminal::terminal_command(c.os, script, "/nonexistent::" + dir);
        if (!c.program) {
            EXPECT_FALSE(cmd.ok());
            continue;
        }
        ASSERT_TRUE(cmd.ok()) << cmd.error();
        // The command must begin with the full path of the program found, not its bare name.
        std::vector<std::string> expected{dir + "/" + c.program};
        expected.insert(expected.end(), c.expected_tail.begin(), c.expected_tail.end());
        EXPECT_EQ(*cmd, expected);
    }

    const std::string only_xterm = dir_with("xterm-only", {"xterm"});
    const std::string empty = dir_with("empty", {});
    auto none = terminal::terminal_command("linux", script, empty);
    ASSERT_FALSE(none.ok());
    EXPECT_NE(none.error().find("找不到终端程序"), std::string::npos) << none.error();

    // Overrides the earlier DISPLAY guard. Guards are destroyed in reverse order, so the values
    // are put back layer by layer.
    EnvGuard no_display("DISPLAY", nullptr);
    auto headless = terminal::terminal_command("linux", script, only_xterm);
    ASSERT_FALSE(headless.ok()) << "no desktop: no pretended success";
    EXPECT_NE(headless.error().find("DISPLAY"), std::string::npos) << headless.error();
    // DISPLAY is still unset here, so WAYLAND_DISPLAY alone must be enough.
    EnvGuard wayland_only("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(terminal::terminal_command("linux", script, only_xterm).ok());
}

class OpenTerminal : public test::ToolchainTest {
protected:
    // Waits (bounded) for the stand-in terminal's first call.
    test::Call first_call(const Standin& s) {
        // 200 rounds of 50 ms give about ten seconds. Polling is needed because the command
        // returns without waiting, perhaps before the terminal has recorded its call. On a timeout
        // the empty Call has no arguments, so the size check in the test stops it before
        // args.back() is reached.
        for (int i = 0; i < 200; ++i) {
            auto calls = s.calls();
            if (!calls.empty()) return calls.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the terminal was never started";
        return {};
    }
};

TEST_F(OpenTerminal, WritesTheWizardAndAnswersWhileTheTerminalRuns) {
    test::PathGuard path(bin, true);
    EnvGuard display("DISPLAY", ":0");
    struct Case {
        const char* os;
        const char* terminal;
        const char* type;
        std::vector<std::string> flags;
        const std::string* script;
    };
    const Case cases[] = {
        {"macos", "open", "ravlin", {}, &scripts::ravlin_wizard()},
        {"linux", "x-terminal-emulator", "nodejs", {"-e"}, &scripts::node_wizard()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.os);
        platform(c.os);
        // Stays running far longer than the test: the command must not wait for it.
        Standin terminal(bin, c.terminal);
        // A minute is well beyond the ten seconds first_call may wait, so the process should still
        // be alive at the kill check.
        terminal.fallback(Reply{.sleep_ms = 60000});
        auto r = open_install_terminal(c.type);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(*r, "已打开安装终端");

        const auto call = first_call(terminal);
        // The script path is the one argument after the flags: one argument in all for open, two
        // for x-terminal-emulator with -e.
        ASSERT_EQ(call.args.size(), c.flags.size() + 1);
        EXPECT_EQ(std::vector<std::string>(call.args.begin(), call.args.end() - 1), c.flags);
        const std::string file = call.args.back();
        EXPECT_TRUE(std::regex_match(
            file, std::regex(std::string("/tmp/ravlin_install_") + c.type + "-[0-9a-f]{16}\\.command")))
            << file;
        EXPECT_EQ(test::read_file(file), terminal::self_removing(*c.script));
        EXPECT_EQ(test::file_mode(file), 0700u);
        // The wizards run node, npm and the tool: the terminal gets the extended search path.
        EXPECT_EQ(call.env.at("PATH"), shell::get_extended_path());
        // Signal 0 delivers nothing and only tells whether the process exists.
        EXPECT_EQ(::kill(static_cast<pid_t>(call.pid), 0), 0) << "the terminal is still running";
        ::kill(static_cast<pid_t>(call.pid), SIGKILL);
        // Has to be done by hand, as the script did not run and the file lies in the shared /tmp,
        // outside the temporary home.
        std::remove(file.c_str());
    }
}

TEST_F(OpenTerminal, FailsClearlyWithoutATerminalAndLeavesNoScript) {
    test::PathGuard path(bin, true);  // nothing but the empty stand-in folder
    EnvGuard display("DISPLAY", ":0");
    // When nothing matches, ls fails with its message hidden and the result is an empty string.
    const auto scripts_now = [] {
        return test::run_shell("ls /tmp/ravlin_install_nodejs-*.command 2>/dev/null | sort").out;
    };
    // /tmp may already hold such files from elsewhere, so the test compares the listing before and
    // after instead of expecting none.
    const std::string before = scripts_now();
    for (const char* os : {"linux", "macos", "windows"}) {
        SCOPED_TRACE(os);
        platform(os);
        auto r = open_install_terminal("nodejs");
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().rfind("启动终端失败: ", 0), 0u) << r.error();
        // What to run by hand instead of a script left behind.
        const bool manual = r.error().find("请在终端中运行: brew install node@22") != std::string::npos;
        // The brew command is offered on Linux and macOS but not on Windows.
        EXPECT_EQ(manual, std::string(os) != "windows") << r.error();
    }
    EXPECT_EQ(scripts_now(), before) << "a script was left in /tmp";
    auto r = open_install_terminal("python");
    ASSERT_FALSE(r.ok());
    // The whole message is compared and lacks the prefix of the failures above: an unknown type is
    // refused as such, not as a terminal that could not start.
    EXPECT_EQ(r.error(), "未知的安装类型: python");
}

}  // namespace
}  // namespace ravlin::installer
