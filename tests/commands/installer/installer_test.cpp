// The environment check and the install, update and removal commands, run
// against stand-in programs on the extended search path.
#include "commands/installer/installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/logger.h"
#include "base/registry.h"
#include "commands/installer/download_sources.h"
#include "commands/installer/fixture.h"
#include "commands/installer/scripts.h"
#include "main/app_commands.h"

namespace ravlin::installer {
namespace {

using test::Reply;
using test::Standin;

std::string dump(const auto& record) { return Json(record).dump(); }

// The script text a stand-in `powershell` or `cmd` was given (its last argument).
std::string last_script(const Standin& s) {
    // Gives an empty string when the program never ran or ran without arguments; both checks must
    // come before `back()`, which needs a non-empty list.
    const auto calls = s.calls();
    return calls.empty() || calls.back().args.empty() ? "" : calls.back().args.back();
}

class EnvironmentCheck : public test::ToolchainTest {};

TEST_F(EnvironmentCheck, ReadyWithoutConfigFolder) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.2.3\n"});
    // `ready` is true although `config_dir_exists` is false: the folder is reported but does not
    // count towards readiness.
    EXPECT_EQ(dump(check_environment()),
              R"({"node_installed":true,"node_version":"v22.12.0","node_version_ok":true,)"
              R"("ravlin_installed":true,"ravlin_version":"1.2.3","config_dir_exists":false,)"
              R"("ready":true,"os":"linux"})");
}

TEST_F(EnvironmentCheck, OldNodeIsNotReady) {
    platform("macos");
    Standin(bin, "node").on({"--version"}, Reply{.out = "v20.11.1\n"});
    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.2.3\n"});
    const auto s = check_environment();
    EXPECT_TRUE(s.node_installed);
    // `v20.11.1` is too old, while the other tests accept `v22.12.0` and `v24.1.0`. An old Node.js
    // still counts as installed, so the two members can differ.
    EXPECT_FALSE(s.node_version_ok);
    EXPECT_TRUE(s.ravlin_installed);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.os, "macos");
}

TEST_F(EnvironmentCheck, MissingOrBrokenToolIsNullAndLoggedAsNone) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v24.1.0\n"});
    ::mkdir(home.ravlin_dir().c_str(), 0700);
    for (bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "tool exits 1" : "no tool");
        if (broken) Standin(bin, "ravlin").on({"--version"}, Reply{.err = "crash", .exit = 1});
        // Capture starts just before the call and is read before the checks, so the log holds this
        // round's lines and a failed check still prints normally.
        testing::internal::CaptureStderr();
        const auto s = check_environment();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(s.ravlin_installed);
        EXPECT_FALSE(s.ravlin_version.has_value());
        EXPECT_TRUE(s.config_dir_exists);
        // Node.js and the folder are both fine in this test, so the missing or failing tool alone
        // keeps `ready` false.
        EXPECT_FALSE(s.ready);
        EXPECT_NE(log.find("[环境检查] Ravlin: installed=false, version=None"), std::string::npos) << log;
        EXPECT_NE(log.find("[环境检查] Node.js: installed=true, version=Some(\"v24.1.0\"), version_ok=true"),
                  std::string::npos)
            << log;
    }
}

class InstallNode : public test::ToolchainTest {};

TEST_F(InstallNode, MacosAlwaysRunsBrewAndAppendsOutput) {
    platform("macos");
    Standin brew(bin, "brew");
    // One reply serves both brew runs, which is why `ok` stands twice in the message below.
    brew.fallback({.out = "ok\n"});
    Standin node(bin, "node");
    node.on({"--version"}, Reply{.out = "v22.12.0\n"});
    // The message is the success text followed by the script's whole output: its opening line, one
    // `ok` for each brew run, then node's version with the last newline trimmed.
    EXPECT_EQ(dump(install_nodejs()),
              R"({"success":true,"message":"Node.js 安装成功！安装 Node.js 22...\nok\nok\nv22.12.0","error":null})");
    const auto calls = brew.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"install", "node@22"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"link", "--overwrite", "node@22"}));
    // No look for an existing Node.js first: the only node run is the script's last line.
    EXPECT_EQ(node.calls().size(), 1u);
}

TEST_F(InstallNode, MacosFailedBrewIsAFailureEvenWithAnOldNode) {
    platform("macos");
    Standin(bin, "brew").on({"install", "node@22"}, Reply{.err = "Error: No available formula", .exit = 1});
    Standin node(bin, "node");
    node.on({"--version"}, Reply{.out = "v18.0.0\n"});
    EXPECT_EQ(dump(install_nodejs()),
              R"({"success":false,"message":"Node.js 安装失败","error":"Error: No available formula"})");
    // The script ends at the failed `brew install`, so the old `v18.0.0` is never asked for and
    // can't make the run look successful.
    EXPECT_TRUE(node.calls().empty());
}

TEST_F(InstallNode, MacosWithoutBrewFetchesHomebrewOverHttpsAndStopsWhenTheDownloadFails) {
    platform("macos");
    Standin curl(bin, "curl");
    curl.fallback({.err = "curl: (22) The requested URL returned error: 404\n", .exit = 22});
    const auto r = install_nodejs();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Node.js 安装失败");
    EXPECT_EQ(r.error, "curl: (22) The requested URL returned error: 404");
    const auto calls = curl.calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& a = calls[0].args;
    // The arguments are five options, the download path and the address. The path differs from run
    // to run, so it is checked just for having been removed.
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ((std::vector<std::string>(a.begin(), a.begin() + 5)),
              (std::vector<std::string>{"--proto", "=https", "--tlsv1.2", "-fsSL", "-o"}));
    EXPECT_EQ(a[6], download::homebrew_install);
    EXPECT_FALSE(test::exists(a[5])) << "the download file is removed";
}

// The Linux script fetches NodeSource's set-up into a private file and runs
// it only after curl succeeded; a cut-off download never runs.
TEST_F(InstallNode, LinuxRunsTheSetupOnlyAfterACompleteDownload) {
    const std::string ran = home.path() + "/setup-ran";
    for (int curl_exit : {0, 18}) {
        SCOPED_TRACE(curl_exit);
        // Clears the marker left by the first round; otherwise the second would seem to have run
        // the set-up script.
        std::remove(ran.c_str());
        Standin(bin, "apt-get").fallback({.out = "apt ok\n"});
        // Made anew in each round, since the second one expects an empty call list.
        Standin sudo(bin, "sudo");
        sudo.on({"-E", "bash", "*"}, Reply{.extra = {{"exec_from", 1}}});
        sudo.on({"apt-get", "**"}, Reply{.extra = {{"exec_from", 0}}});
        Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
        // Writes a script to the -o file, then ends as curl does after a cut-off transfer.
        shell_tool("curl",
                   "while [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
                   "printf 'touch %s\\n' '" +
                       ran +
                       "' > \"$out\"\n"
                       "printf '%s\\n' \"$1\" > '" +
                       home.path() +
                       "/curl-url'\n"
                       "[ " +
                       std::to_string(curl_exit) +
                       " = 0 ] || echo 'curl: (18) transfer closed' >&2\n"
                       "exit " +
                       std::to_string(curl_exit) + "\n");
        const auto r = install_nodejs();
        EXPECT_EQ(test::read_file(home.path() + "/curl-url"), std::string(download::nodesource_deb_setup) + "\n");
        if (curl_exit == 0) {
            EXPECT_TRUE(r.success) << r.error.value_or("");
            // The set-up script only touches a file and prints nothing, so `apt ok` comes from the
            // `apt-get install` run and the version from node.
            EXPECT_EQ(r.message, "Node.js 安装成功！检测到 apt，使用 NodeSource 仓库...\napt ok\nv22.12.0");
            EXPECT_TRUE(test::exists(ran));
            EXPECT_EQ(sudo.calls_of({"apt-get", "install", "-y", "nodejs"}).size(), 1u);
        } else {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.message, "Node.js 安装失败");
            EXPECT_EQ(r.error, "curl: (18) transfer closed");
            EXPECT_FALSE(test::exists(ran)) << "a cut-off download was run";
            // Not even the package installation is tried after a failed download.
            EXPECT_TRUE(sudo.calls().empty());
        }
    }
}

TEST_F(InstallNode, WindowsRunsPowershellAndLooksForNodeAgain) {
    platform("windows");
    // The Windows branch looks for programs on the process's own PATH, so `bin` goes in front of
    // it.
    test::PathGuard path(bin, false);
    Standin ps(bin, "powershell");
    ps.fallback({.out = "Node.js 安装成功！\n"});
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    // PowerShell's own output is left out of the message here, unlike on macOS and Linux, where
    // the script's output is appended.
    EXPECT_EQ(dump(install_nodejs()),
              R"({"success":true,"message":"Node.js 安装成功！请重启应用以使环境变量生效。","error":null})");
    EXPECT_EQ(last_script(ps), scripts::windows_node());

    // Node still answers with `v22.12.0`, so this failure comes from PowerShell's exit code alone.
    ps.fallback({.err = "winget failed", .exit = 1});
    EXPECT_EQ(dump(install_nodejs()), R"({"success":false,"message":"Node.js 安装失败","error":"winget failed"})");
}

TEST_F(InstallNode, UnknownPlatform) {
    platform("freebsd");
    // An unlisted platform name is refused with a result that names it, not with a thrown error.
    EXPECT_EQ(dump(install_nodejs()),
              R"({"success":false,"message":"不支持的操作系统","error":"不支持的操作系统: freebsd"})");
}

class InstallTool : public test::ToolchainTest {};

TEST_F(InstallTool, UnixInstallsWithNpmAndReportsTheVersion) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    Standin npm(bin, "npm");
    npm.fallback({});
    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.2.3\n"});
    // npm prints nothing here, so the script's opening line is followed directly by the version
    // that ravlin reports.
    EXPECT_EQ(dump(install_ravlin()),
              R"({"success":true,"message":"Ravlin 安装成功！使用 npm 安装 Ravlin...\n1.2.3","error":null})");
    ASSERT_EQ(npm.calls().size(), 1u);
    EXPECT_EQ(npm.calls()[0].args, (std::vector<std::string>{"install", "-g", "ravlin@latest", "--unsafe-perm"}));
}

TEST_F(InstallTool, FailedNpmIsAFailureEvenWhenAnOldToolAnswers) {
    Standin(bin, "node").on({"--version"}, Reply{.out = "v22.12.0\n"});
    Standin(bin, "npm").fallback({.err = "npm ERR! code ENOTFOUND\n", .exit = 1});
    Standin old(bin, "ravlin");
    old.on({"--version"}, Reply{.out = "1.0.0\n"});
    EXPECT_EQ(dump(install_ravlin()),
              R"({"success":false,"message":"Ravlin 安装失败","error":"npm ERR! code ENOTFOUND"})");
    // After the failed npm the old tool is not run, so `1.0.0` can't be taken for a fresh
    // installation.
    EXPECT_TRUE(old.calls().empty());
}

TEST_F(InstallTool, WindowsNeedsTheToolToAnswerAfterwards) {
    platform("windows");
    test::PathGuard path(bin, false);
    Standin ps(bin, "powershell");
    ps.fallback({.out = "Ravlin 安装成功: 1.2.3\n"});
    // The script exits 0 and even reports success, but ravlin can't be found afterwards. The
    // result is therefore a failure asking for a restart, with the script's trimmed output as its
    // error.
    EXPECT_EQ(dump(install_ravlin()),
              R"({"success":false,"message":"安装后需要重启应用","error":"Ravlin 安装成功: 1.2.3"})");
    EXPECT_EQ(last_script(ps), scripts::windows_ravlin_install());

    // Nothing but the tool's presence changes between the two calls, and that turns the result
    // into a success.
    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.2.3\n"});
    EXPECT_EQ(dump(install_ravlin()), R"({"success":true,"message":"Ravlin 安装成功！","error":null})");
}

class InitConfig : public test::ToolchainTest {};

TEST_F(InitConfig, TwiceSucceedsAndLeavesAPrivateFolder) {
    Standin ravlin(bin, "ravlin");
    ravlin.on({"config", "set", "gateway.mode", "local"}, Reply{.out = "ok\n"});
    // The second pass meets folders that already exist, which must not count as an error.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(dump(init_ravlin_config()), R"({"success":true,"message":"配置初始化成功！","error":null})");
        // Every folder made is as private as ~/.ravlin (sessions and credentials hold secrets).
        for (const char* sub : {"agents", "agents/main", "agents/main/sessions", "agents/main/agent", "credentials"}) {
            struct stat st;
            ASSERT_EQ(::stat((home.ravlin_dir() + "/" + sub).c_str(), &st), 0) << sub;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
            // The mask keeps the set-user, set-group and sticky bits as well, so an extra one of
            // those would also fail the comparison.
            EXPECT_EQ(st.st_mode & 07777, 0700u) << sub;
        }
        EXPECT_EQ(test::file_mode(home.ravlin_dir()), 0700u);
    }
    // One `config set` run for each of the two passes; it is repeated even when the folders are
    // already there.
    EXPECT_EQ(ravlin.calls().size(), 2u);

    ::chmod(home.ravlin_dir().c_str(), 0755);  // an existing folder is made private again
    EXPECT_TRUE(init_ravlin_config().success);
    EXPECT_EQ(test::file_mode(home.ravlin_dir()), 0700u);
}

TEST_F(InitConfig, CredentialsAsAFileStopsIt) {
    Standin ravlin(bin, "ravlin");
    // The tool would succeed if it were asked, so the failure below can come from the folder step
    // alone.
    ravlin.fallback({});
    test::write_file(home.ravlin_dir() + "/credentials", "not a folder");
    const auto r = init_ravlin_config();
    EXPECT_FALSE(r.success);
    // The message names the subfolder that failed. The system's reason goes into `error`, which is
    // just checked for being non-empty.
    EXPECT_EQ(r.message, "创建目录失败: credentials");
    EXPECT_TRUE(r.error && !r.error->empty());
    EXPECT_TRUE(ravlin.calls().empty()) << "the tool is not run after a failed step";
}

TEST_F(InitConfig, ConfigFolderAsAFileStopsIt) {
    // Here a plain file takes the place of the configuration folder itself, which has a message of
    // its own, apart from the one for subfolders.
    test::write_file(home.ravlin_dir(), "not a folder");
    const auto r = init_ravlin_config();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "创建配置目录失败");
    EXPECT_EQ(r.error, "File exists (os error 17)");
}

TEST_F(InitConfig, ToolFailureOrAbsence) {
    // With no tool at all, the error is a hint on how to install it. Once the tool exists and
    // exits 2, the error is its stderr instead.
    EXPECT_EQ(
        dump(init_ravlin_config()),
        R"({"success":false,"message":"配置初始化失败","error":"找不到 ravlin 命令，请确保已通过 npm install -g ravlin 安装"})");
    Standin(bin, "ravlin").fallback({.err = "unknown key", .exit = 2});
    EXPECT_EQ(dump(init_ravlin_config()), R"({"success":false,"message":"配置初始化失败","error":"unknown key"})");
}

class RemoveAndUpdate : public test::ToolchainTest {};

TEST_F(RemoveAndUpdate, UnixUninstallStopsTheGatewayAndChecksTheCommandIsGone) {
    Standin ravlin(bin, "ravlin");
    ravlin.fallback({});
    Standin npm(bin, "npm");
    npm.on({"uninstall", "-g", "ravlin"}, Reply{.out = "removed 1 package\n", .extra = {{"remove", {ravlin.path()}}}});
    EXPECT_EQ(
        dump(uninstall_ravlin()),
        R"({"success":true,"message":"Ravlin 已成功卸载！卸载 Ravlin...\nremoved 1 package\nRavlin 已成功卸载","error":null})");
    // The gateway is stopped through ravlin itself, so this has to happen before npm removes the
    // command.
    EXPECT_EQ(ravlin.calls_of({"gateway", "stop"}).size(), 1u);
}

TEST_F(RemoveAndUpdate, UnixUninstallFailsWhileTheCommandRemains) {
    // npm exits 0 but leaves this program in place, and that remaining command makes the removal a
    // failure.
    Standin(bin, "ravlin").fallback({});
    Standin(bin, "npm").fallback({.out = "up to date\n"});
    EXPECT_EQ(dump(uninstall_ravlin()),
              R"({"success":false,"message":"Ravlin 卸载失败","error":"警告：ravlin 命令仍然存在"})");
}

TEST_F(RemoveAndUpdate, WindowsUninstall) {
    platform("windows");
    test::PathGuard path(bin, false);
    Standin ravlin(bin, "ravlin");
    ravlin.fallback({.out = "1.2.3\n"});
    Standin cmd(bin, "cmd");

    // The three steps change the same `cmd` reply: a failed npm, a successful npm that leaves
    // ravlin behind, and one that removes it. The first two fail with different messages, and both
    // pass on npm's output as the error.
    cmd.fallback({.err = "npm ERR! EPERM", .exit = 1});
    EXPECT_EQ(dump(uninstall_ravlin()), R"({"success":false,"message":"Ravlin 卸载失败","error":"npm ERR! EPERM"})");

    cmd.fallback({.out = "removed 1 package\n"});
    EXPECT_EQ(
        dump(uninstall_ravlin()),
        R"({"success":false,"message":"卸载命令已执行，但 Ravlin 仍然存在，请尝试手动卸载","error":"removed 1 package"})");
    EXPECT_EQ(last_script(cmd), "npm uninstall -g ravlin");

    cmd.fallback({.out = "removed 1 package\n", .extra = {{"remove", {ravlin.path()}}}});
    EXPECT_EQ(dump(uninstall_ravlin()), R"({"success":true,"message":"Ravlin 已成功卸载！","error":null})");
}

TEST_F(RemoveAndUpdate, UpdateCheck) {
    Standin npm(bin, "npm");
    EXPECT_EQ(dump(check_ravlin_update()),
              R"({"update_available":false,"current_version":null,"latest_version":null,"error":"Ravlin 未安装"})");
    EXPECT_TRUE(npm.calls().empty()) << "npm is not asked when the tool is missing";

    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.2.3\n"});
    // The parts are compared as numbers: 10 is greater than 3, so `1.2.10` is newer than `1.2.3`.
    // A plain text comparison would put it first and miss the update.
    npm.on({"view", "ravlin", "version"}, Reply{.out = "1.2.10\n"});
    EXPECT_EQ(dump(check_ravlin_update()),
              R"({"update_available":true,"current_version":"1.2.3","latest_version":"1.2.10","error":null})");

    // Equal versions mean no update.
    Standin(bin, "npm").on({"view", "ravlin", "version"}, Reply{.out = "1.2.3\n"});
    EXPECT_FALSE(check_ravlin_update().update_available);

    // A failed npm and one that exits 0 with nothing but white space lead to the same record: no
    // latest version, no update, and the current version still filled in.
    for (const Reply& broken : {Reply{.err = "ENOTFOUND", .exit = 1}, Reply{.out = " \n"}}) {
        Standin(bin, "npm").on({"view", "ravlin", "version"}, broken);
        EXPECT_EQ(
            dump(check_ravlin_update()),
            R"({"update_available":false,"current_version":"1.2.3","latest_version":null,"error":"无法获取最新版本信息"})");
    }
}

TEST_F(RemoveAndUpdate, UnixUpdate) {
    Standin ravlin(bin, "ravlin");
    // The version query has its own reply; the gateway stop is answered by the silent fallback.
    ravlin.on({"--version"}, Reply{.out = "1.3.0\n"}).fallback({});
    Standin npm(bin, "npm");
    npm.on({"install", "-g", "ravlin@latest"}, Reply{.out = "changed 1 package\n"});
    EXPECT_EQ(dump(update_ravlin()),
              R"({"success":true,"message":"Ravlin 已更新！更新 Ravlin...\nchanged 1 package\n1.3.0","error":null})");
    EXPECT_EQ(ravlin.calls_of({"gateway", "stop"}).size(), 1u);

    Standin(bin, "npm").on({"install", "-g", "ravlin@latest"}, Reply{.err = "npm ERR! network\n", .exit = 1});
    // Earlier runs are already in the list, so the count is taken first and must not grow during
    // the failed update.
    const auto before = ravlin.calls_of({"--version"}).size();
    EXPECT_EQ(dump(update_ravlin()), R"({"success":false,"message":"Ravlin 更新失败","error":"npm ERR! network"})");
    EXPECT_EQ(ravlin.calls_of({"--version"}).size(), before) << "a failed update is not reported by the old version";
}

TEST_F(RemoveAndUpdate, WindowsUpdate) {
    platform("windows");
    test::PathGuard path(bin, false);
    Standin cmd(bin, "cmd");
    cmd.fallback({.out = "changed 1 package\n"});
    // There is no ravlin to ask for a version at this point. The update still succeeds, and the
    // words for the latest version stand where the number would be.
    EXPECT_EQ(dump(update_ravlin()), R"({"success":true,"message":"Ravlin 已更新到 最新版本","error":null})");
    EXPECT_EQ(last_script(cmd), "npm install -g ravlin@latest");

    // Now the tool answers, so its trimmed version goes into the message.
    Standin(bin, "ravlin").on({"--version"}, Reply{.out = "1.3.0\n"}).fallback({});
    EXPECT_EQ(dump(update_ravlin()), R"({"success":true,"message":"Ravlin 已更新到 1.3.0","error":null})");

    // The tool still answers `1.3.0`, but npm's failure decides the result.
    cmd.fallback({.err = "npm ERR! EBUSY", .exit = 1});
    EXPECT_EQ(dump(update_ravlin()), R"({"success":false,"message":"Ravlin 更新失败","error":"npm ERR! EBUSY"})");
}

// Needs no fixture: the loop just looks the names up, and the one command invoked is refused for
// its argument.
TEST(InstallerBridge, CommandsAreRegistered) {
    for (const char* name :
         {"check_environment", "install_nodejs", "install_ravlin", "init_ravlin_config", "open_install_terminal",
          "uninstall_ravlin", "check_ravlin_update", "update_ravlin", "run_doctor", "get_system_info"})
        EXPECT_NE(app_registry().find(name), nullptr) << name;
    // An unknown type comes back as an error of the call itself, not as a record with `success`
    // set to false as in the installation commands.
    const auto r = app_registry().invoke("open_install_terminal", Json{{"installType", "python"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "未知的安装类型: python");
}

}  // namespace
}  // namespace ravlin::installer
