/*
 * Assembles the shell and PowerShell texts that install, update and remove Node.js and the tool,
 * without running any of them. Shared builders supply the download step, the Homebrew step and the
 * banner, and each public function joins them with its own commands. Each text is built on first
 * use, kept in a function-local static and returned by reference, so it stays valid and unchanged
 * for the rest of the run. Scripts for the runners report through their exit status, while the two
 * wizards are meant for a terminal window and wait for a key before closing.
 */
#include "commands/installer/scripts.h"

#include <fmt/format.h>

#include "commands/installer/download_sources.h"

namespace ravlin::installer::scripts {
namespace {

// `curl -fsSL` restricted to HTTPS (redirects included) and TLS 1.2 or newer;
// certificate checks stay on (no -k).
constexpr const char* curl = "curl --proto '=https' --tlsv1.2 -fsSL";

// Downloads `url` into a fresh private file and runs `runner <file>` only
// when the download completed; `on_failure` runs when either step failed.
std::string fetch_and_run(std::string_view url, std::string_view runner, std::string_view indent,
                          std::string_view on_failure) {
    // The texts are pasted in unescaped: url lands between single quotes and must not contain one,
    // and on_failure is followed by "; }" in the first line, so it must not end in a semicolon. It
    // also has to exit, or the script would carry on after a failed step.
    std::string s;
    s += fmt::format("{}ravlin_dl=\"$(mktemp)\" || {{ {}; }}\n", indent, on_failure);
    // With the runner "sudo -E bash" the line reads: if curl ... -o "$ravlin_dl" '<url>' && sudo
    // -E bash "$ravlin_dl"; then. The -f in the curl options turns an HTTP error into a failed
    // command, so an error page is not run as a script.
    s += fmt::format("{}if {} -o \"$ravlin_dl\" '{}' && {} \"$ravlin_dl\"; then\n", indent, curl, url, runner);
    s += fmt::format("{}    rm -f \"$ravlin_dl\"\n", indent);
    s += fmt::format("{}else\n", indent);
    // The file is removed before on_failure because that text ends the script and nothing after it
    // would run.
    s += fmt::format("{}    rm -f \"$ravlin_dl\"\n", indent);
    s += fmt::format("{}    {}\n", indent, on_failure);
    s += fmt::format("{}fi\n", indent);
    return s;
}

// Homebrew when missing, then its shellenv (macOS script and Node.js wizard).
std::string homebrew_block(std::string_view announce, std::string_view on_failure) {
    // A machine that already has brew on its PATH skips the whole block, including the shellenv
    // part.
    std::string s = "if ! command -v brew >/dev/null 2>&1; then\n";
    s += fmt::format("    echo \"{}\"\n", announce);
    s += fetch_and_run(download::homebrew_install, "/bin/bash", "    ", on_failure);
    // A fresh Homebrew is not on this shell's PATH yet, so without the eval the brew commands that
    // follow would not be found. The two places are the default prefixes on Apple silicon and on
    // Intel Macs.
    s += "    if [ -f /opt/homebrew/bin/brew ]; then\n"
         "        eval \"$(/opt/homebrew/bin/brew shellenv)\"\n"
         "    elif [ -f /usr/local/bin/brew ]; then\n"
         "        eval \"$(/usr/local/bin/brew shellenv)\"\n"
         "    fi\n"
         "fi\n";
    return s;
}

std::string banner(std::string_view title) {
    const std::string rule(40, '=');
    // Argument {0} is used twice, giving the same 40-character rule above and below the title.
    return fmt::format("clear\necho \"{0}\"\necho \"{1}\"\necho \"{0}\"\necho \"\"\n", rule, title);
}

// A wizard that cannot go on keeps its window open so the error stays readable.
constexpr const char* wizard_abort = "echo \"\"; read -r -p \"按回车键关闭此窗口...\"; exit 1";
// A failed step ends the wizard with that word instead of "安装完成！".
constexpr const char* wizard_failed =
    "{ echo \"\"; echo \"安装失败，请查看上面的错误信息\"; read -r -p \"按回车键关闭此窗口...\"; exit 1; }";

// Closes both wizards on the success path; without the read, the window could close before the
// version line is seen.
constexpr const char* wizard_end =
    "echo \"\"\n"
    "read -r -p \"按回车键关闭此窗口...\"\n";

}  // namespace

// There is no "set -e", so each brew step needs its own "|| exit $?" to stop the script. node@22
// is a versioned formula that Homebrew does not link by itself, hence the link step; --overwrite
// lets it replace files left by another Node.js. The closing version call fails the script if node
// still cannot be run.
const std::string& macos_node() {
    static const std::string s = homebrew_block("安装 Homebrew...", "exit 1") +
                                 "echo \"安装 Node.js 22...\"\n"
                                 "brew install node@22 || exit $?\n"
                                 "brew link --overwrite node@22 || exit $?\n"
                                 "node --version\n";
    return s;
}

// The first package manager found wins. dnf is tested before yum because many RPM systems offer
// both names. The apt, dnf and yum branches add the NodeSource repository before installing, while
// pacman uses the distribution's own packages and names npm separately. A system with none of the
// four exits with 1.
const std::string& linux_node() {
    static const std::string s = [] {
        std::string t =
            "if command -v apt-get >/dev/null 2>&1; then\n"
            "    echo \"检测到 apt，使用 NodeSource 仓库...\"\n";
        t += fetch_and_run(download::nodesource_deb_setup, "sudo -E bash", "    ", "exit 1");
        t += "    sudo apt-get install -y nodejs || exit $?\n"
             "elif command -v dnf >/dev/null 2>&1; then\n"
             "    echo \"检测到 dnf，使用 NodeSource 仓库...\"\n";
        t += fetch_and_run(download::nodesource_rpm_setup, "sudo bash", "    ", "exit 1");
        t += "    sudo dnf install -y nodejs || exit $?\n"
             "elif command -v yum >/dev/null 2>&1; then\n"
             "    echo \"检测到 yum，使用 NodeSource 仓库...\"\n";
        t += fetch_and_run(download::nodesource_rpm_setup, "sudo bash", "    ", "exit 1");
        t += "    sudo yum install -y nodejs || exit $?\n"
             "elif command -v pacman >/dev/null 2>&1; then\n"
             "    echo \"检测到 pacman...\"\n"
             "    sudo pacman -S nodejs npm --noconfirm || exit $?\n"
             "else\n"
             "    echo \"无法检测到支持的包管理器\" >&2\n"
             "    exit 1\n"
             "fi\n"
             "node --version\n";
        return t;
    }();
    return s;
}

// Node.js is tested first because npm comes with it; this way the user reads a clear message
// instead of "command not found". The last line also proves that the new command can be reached.
const std::string& unix_ravlin_install() {
    static const std::string s =
        "if ! command -v node >/dev/null 2>&1; then\n"
        "    echo \"错误：请先安装 Node.js\" >&2\n"
        "    exit 1\n"
        "fi\n"
        "echo \"使用 npm 安装 Ravlin...\"\n"
        "npm install -g ravlin@latest --unsafe-perm || exit $?\n"
        "ravlin --version\n";
    return s;
}

// npm's own exit status is not used. What counts is whether the command can still be found
// afterwards, so a second copy elsewhere on the PATH also makes the removal report failure.
const std::string& unix_ravlin_uninstall() {
    static const std::string s =
        "echo \"卸载 Ravlin...\"\n"
        "npm uninstall -g ravlin\n"
        "if command -v ravlin >/dev/null 2>&1; then\n"
        "    echo \"警告：ravlin 命令仍然存在\" >&2\n"
        "    exit 1\n"
        "fi\n"
        "echo \"Ravlin 已成功卸载\"\n"
        "exit 0\n";
    return s;
}

const std::string& unix_ravlin_update() {
    static const std::string s =
        "echo \"更新 Ravlin...\"\n"
        "npm install -g ravlin@latest || exit $?\n"
        "ravlin --version\n";
    return s;
}

// Tries winget first and falls back to fnm when winget is absent or ends with a non-zero code.
// With the error preference 'Stop', a failed download throws, so the fetched text is never
// evaluated, and the finally block still deletes the temporary file. The PATH is extended inside
// the script so that the fnm calls after it can be found. The last version query decides between
// exit 0 and exit 1.
const std::string& windows_node() {
    // The text goes through fmt::format, so each literal PowerShell brace is doubled and the
    // single {} takes the installer address. A lone brace added here would break the formatting.
    static const std::string s = fmt::format(
        R"ps($ErrorActionPreference = 'Stop'
$nodeVersion = $null
try {{ $nodeVersion = node --version 2>$null }} catch {{ }}
if ($nodeVersion) {{
    Write-Output "Node.js 已安装: $nodeVersion"
    exit 0
}}
if (Get-Command winget -ErrorAction SilentlyContinue) {{
    Write-Output "使用 winget 安装 Node.js..."
    winget install --id OpenJS.NodeJS.LTS --accept-source-agreements --accept-package-agreements
    if ($LASTEXITCODE -eq 0) {{
        Write-Output "Node.js 安装成功！"
        exit 0
    }}
}}
Write-Output "尝试使用 fnm 安装 Node.js..."
[Net.ServicePointManager]::SecurityProtocol = [Net.ServicePointManager]::SecurityProtocol -bor [Net.SecurityProtocolType]::Tls12
$fnmInstaller = Join-Path ([System.IO.Path]::GetTempPath()) ("ravlin-fnm-" + [System.Guid]::NewGuid().ToString() + ".ps1")
try {{
    Invoke-WebRequest -Uri '{}' -OutFile $fnmInstaller -UseBasicParsing
    Invoke-Expression (Get-Content -LiteralPath $fnmInstaller -Raw)
}} finally {{
    Remove-Item -LiteralPath $fnmInstaller -Force -ErrorAction SilentlyContinue
}}
$env:FNM_DIR = "$env:USERPROFILE\.fnm"
$env:Path = "$env:FNM_DIR;$env:Path"
fnm install 22
fnm default 22
fnm use 22
$nodeVersion = $null
try {{ $nodeVersion = node --version 2>$null }} catch {{ }}
if ($nodeVersion) {{
    Write-Output "Node.js 安装成功: $nodeVersion"
    exit 0
}}
Write-Output "Node.js 安装失败"
exit 1
)ps",
        download::fnm_install_ps1);
    return s;
}

const std::string& windows_ravlin_install() {
    // This text is not formatted, so its braces stay single. npm is a native command whose failure
    // does not throw, which is why $LASTEXITCODE is tested by hand.
    static const std::string s = R"ps($ErrorActionPreference = 'Stop'
$nodeVersion = $null
try { $nodeVersion = node --version 2>$null } catch { }
if (-not $nodeVersion) {
    Write-Output "错误：请先安装 Node.js"
    exit 1
}
Write-Output "使用 npm 安装 Ravlin..."
npm install -g ravlin@latest --unsafe-perm
if ($LASTEXITCODE -ne 0) {
    Write-Output "Ravlin 安装失败"
    exit 1
}
$ravlinVersion = $null
try { $ravlinVersion = ravlin --version 2>$null } catch { }
if ($ravlinVersion) {
    Write-Output "Ravlin 安装成功: $ravlinVersion"
    exit 0
}
Write-Output "Ravlin 安装失败"
exit 1
)ps";
    return s;
}

// wizard_failed brings its own braces because it stands directly after "||"; without them only its
// first echo would depend on the failure. wizard_abort has none, since the download step wraps it
// where that is needed.
const std::string& node_wizard() {
    static const std::string s = "#!/bin/bash\n" + banner("    Node.js 安装向导") +
                                 homebrew_block("正在安装 Homebrew...", wizard_abort) +
                                 "echo \"正在安装 Node.js 22...\"\n"
                                 "brew install node@22 || " +
                                 wizard_failed +
                                 "\n"
                                 "brew link --overwrite node@22 || " +
                                 wizard_failed +
                                 "\n"
                                 "echo \"\"\n"
                                 "echo \"安装完成！\"\n"
                                 "node --version\n" +
                                 wizard_end;
    return s;
}

// Only the npm step can end this wizard early. The config command is allowed to fail, and mkdir -p
// accepts folders that already exist, so running the wizard again is fine. The folders are the
// same three that init_ravlin_config creates.
const std::string& ravlin_wizard() {
    static const std::string s = "#!/bin/bash\n" + banner("    Ravlin 安装向导") +
                                 "echo \"正在安装 Ravlin...\"\n"
                                 "npm install -g ravlin@latest || " +
                                 wizard_failed +
                                 "\n"
                                 "echo \"\"\n"
                                 "echo \"初始化配置...\"\n"
                                 "ravlin config set gateway.mode local 2>/dev/null || true\n"
                                 "mkdir -p ~/.ravlin/agents/main/sessions\n"
                                 "mkdir -p ~/.ravlin/agents/main/agent\n"
                                 "mkdir -p ~/.ravlin/credentials\n"
                                 "echo \"\"\n"
                                 "echo \"安装完成！\"\n"
                                 "ravlin --version\n" +
                                 wizard_end;
    return s;
}

}  // namespace ravlin::installer::scripts
