// start_channel_login.
#include "commands/diagnostics/channel_login.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/registry.h"
#include "base/settings.h"
#include "commands/areas.h"
#include "commands/config/paths.h"
#include "commands/installer/terminal.h"
#include "commands/service/background_service.h"
#include "utils/shell/platform.h"
#include "utils/shell/runners.h"

namespace ravlin::diagnostics {
namespace {

constexpr auto log_target = log::target::diagnostics;

// Appends the whole of `s` each time, because the box characters passed in take several bytes in
// UTF-8 and the count-and-char constructor of std::string could not repeat them. A count of zero
// or less gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Enables the plugin in the document the way the manager writes it: under
// "<path>.lock" (flock, as the manager's FileLock), through a temporary file
// in the same folder renamed over the old one, whose permission bits it keeps.
constexpr std::string_view kPythonStep = R"PY(import fcntl, json, os, tempfile
path = os.path.expanduser('~/.ravlin/ravlin.json')
try:
    target = os.path.realpath(path)
    with os.fdopen(os.open(path + '.lock', os.O_RDWR | os.O_CREAT, 0o600)) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with open(target, encoding='utf-8') as f:
            config = json.load(f)
        if not isinstance(config, dict):
            raise ValueError('配置文件格式无效: 顶层不是 JSON 对象')
        plugins = config.setdefault('plugins', {'allow': [], 'entries': {}})
        if not isinstance(plugins, dict):
            raise ValueError('配置文件格式无效: plugins 不是 JSON 对象')
        allow = plugins.setdefault('allow', [])
        entries = plugins.setdefault('entries', {})
        if not isinstance(allow, list):
            raise ValueError('配置文件格式无效: plugins.allow 不是数组')
        if not isinstance(entries, dict):
            raise ValueError('配置文件格式无效: plugins.entries 不是 JSON 对象')
        if 'whatsapp' not in allow:
            allow.append('whatsapp')
        entry = entries.get('whatsapp')
        if isinstance(entry, dict):
            entry['enabled'] = True
        else:
            entries['whatsapp'] = {'enabled': True}
        channels = config.setdefault('channels', {})
        if not isinstance(channels, dict):
            raise ValueError('配置文件格式无效: channels 不是 JSON 对象')
        if 'whatsapp' not in channels:
            channels['whatsapp'] = {'dmPolicy': 'pairing', 'groupPolicy': 'allowlist'}
        text = json.dumps(config, indent=2, ensure_ascii=False)
        mode = os.stat(target).st_mode & 0o7777
        fd, tmp = tempfile.mkstemp(dir=os.path.dirname(target), prefix='.ravlin.json.')
        try:
            with os.fdopen(fd, 'w', encoding='utf-8') as f:
                f.write(text)
                f.flush()
                os.fsync(f.fileno())
            os.chmod(tmp, mode)
            os.replace(tmp, target)
        except BaseException:
            os.unlink(tmp)
            raise
    print('配置已更新')
except Exception as e:
    print('Warning: {}'.format(e))
)PY";

}  // namespace

// Between single quotes bash expands nothing, so spaces, $ and backslashes pass through as they
// are. Only a single quote needs work: it ends the quoted part, is written escaped, and a new
// quoted part begins, so it's becomes 'it'\''s'. An empty `s` gives '', which still counts as one
// word.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Builds the text only and runs nothing. The order of the three steps matters: the plugin is
// enabled first, the gateway is restarted to pick it up, and only then does the login start. There
// is no `set -e`, so a failing step does not end the script.
std::string whatsapp_login_script(const std::string& env_path, const std::string& manager_program) {
    const std::string rule = repeat("═", 56);
    std::string s;
    s += "#!/bin/bash\n";
    s += "# The manager's gateway token and search path come with the terminal: the env\n";
    s += "# file cannot replace them, as it cannot for any other run of the tool.\n";
    // This has to come before the `source` line: bash refuses an assignment to a readonly
    // variable, so values already in the terminal's environment survive whatever the env file
    // sets.
    s += "readonly RAVLIN_GATEWAY_TOKEN PATH\n";
    // The path is quoted because a home folder may contain spaces or quotes. Errors are muted, and
    // a missing env file does not stop the script.
    s += fmt::format("source {} 2>/dev/null\n", shell_quote(env_path));
    s += "clear\n";
    s += fmt::format("echo \"╔{}╗\"\n", rule);
    s += fmt::format("echo \"║{}📱 WhatsApp 登录向导{}║\"\n", repeat(" ", 11), repeat(" ", 26));
    s += fmt::format("echo \"╚{}╝\"\n", rule);
    s += "echo \"\"\n\n";
    s += "echo \"步骤 1/3: 启用 WhatsApp 插件...\"\n";
    // A failure here is tolerated because the Python step below writes the same setting straight
    // into the document.
    s += "ravlin plugins enable whatsapp 2>/dev/null || true\n";
    // The quotes around PYEOF make bash hand the Python text over literally, with no expansion of
    // $, backticks or backslashes. The Python catches its own exceptions and prints a warning, so
    // the script goes on to the restart even when the document could not be changed.
    s += "python3 << 'PYEOF'\n";
    // On a document of {} this leaves plugins.allow as ["whatsapp"], plugins.entries.whatsapp as
    // {"enabled": true} and a channels.whatsapp with the two default policies. An existing
    // channels.whatsapp is left as it is, and so are the other keys of an existing entry. The text
    // must end with a newline, or the closing PYEOF would not stand on a line of its own.
    s += kPythonStep;
    s += "PYEOF\n";
    s += "echo \"✅ 插件已启用\"\n";
    s += "echo \"\"\n";
    s += "echo \"步骤 2/3: 重启 Gateway 使插件生效...\"\n";
    // The variable is set for this one command only. Its standard output is dropped and the exit
    // status alone picks the branch. After a failure the user is pointed to the logs and the
    // script still goes on to the login.
    s += fmt::format("if RAVLIN_MANAGER_LOG=off {} call restart_service >/dev/null; then\n",
                     shell_quote(manager_program));
    s += "    echo \"✅ Gateway 已重启\"\n";
    s += "else\n";
    s += "    echo \"❌ Gateway 重启失败，请在 Ravlin Manager 中查看日志\"\n";
    s += "fi\n";
    s += "echo \"\"\n";
    s += "echo \"步骤 3/3: 启动 WhatsApp 登录...\"\n";
    s += "echo \"请使用 WhatsApp 手机 App 扫描下方二维码\"\n";
    s += "echo \"\"\n";
    // Runs in the foreground, since the QR code has to appear in this window; the lines below wait
    // until the tool exits.
    s += "ravlin channels login --channel whatsapp --verbose\n";
    s += "echo \"\"\n";
    s += fmt::format("echo \"{}\"\n", rule);
    s += "echo \"登录完成！\"\n";
    s += "echo \"\"\n";
    // Holds the window open so that the user can still read the output once the login command has
    // ended.
    s += "read -p \"按回车键关闭此窗口...\"\n";
    return s;
}

// Success means that the terminal window was opened, not that the login went through: the function
// returns without waiting for the user to scan the code.
Result<std::string> start_channel_login(const std::string& channel_type, const LoginOptions& options) {
    log::info(log_target, "[渠道登录] 开始渠道登录流程: {}", channel_type);
    // Refused before anything runs, so an unsupported channel changes no configuration.
    if (channel_type != "whatsapp") return fail(fmt::format("不支持 {} 的登录向导", channel_type));
    // The script is for bash in a terminal window: nothing to open it with on Windows.
    const std::string os = shell::get_os_name();
    // Checked ahead of the enable run below, so a platform that cannot show the login is turned
    // away with its plugins untouched.
    if (os != "macos" && os != "linux") return fail(fmt::format("启动终端失败: 当前平台（{}）不支持打开登录终端", os));

    log::info(log_target, "[渠道登录] WhatsApp 登录流程...");
    log::info(log_target, "[渠道登录] 启用 whatsapp 插件...");
    // Its outcome does not matter: the script enables the plugin again.
    (void)shell::run_ravlin({"plugins", "enable", "whatsapp"}, options.enable_limit);

    // A fresh private file, created executable: nothing planted at a known
    // path in the shared folder is ever followed or reused.
    // The token goes with the terminal's environment, as it goes with every
    // run of the tool: never into the script file.
    auto script = installer::terminal::open_script_in_terminal(
        os, options.script_dir, "ravlin_whatsapp_login",
        whatsapp_login_script(config::get_env_path(), service::manager_program()),
        "ravlin plugins enable whatsapp && ravlin channels login --channel whatsapp --verbose",
        {{"RAVLIN_GATEWAY_TOKEN", settings::local_gateway_token()}});
    if (!script) return fail(script.error());
    log::info(log_target, "[渠道登录] ✓ 已打开登录终端: {}", *script);
    return std::string("已在新终端窗口中启动 WhatsApp 登录，请查看弹出的终端窗口并扫描二维码");
}

}  // namespace ravlin::diagnostics

namespace ravlin {

// The handler passes no LoginOptions, so calls through the bridge use the defaults: the script
// goes to /tmp and the first enable run gets 60 seconds.
std::vector<Command> channel_login_commands() {
    return {
        {"start_channel_login", "channelType: string",
         [](const Args& a) { return diagnostics::start_channel_login(a.required<std::string>("channelType")); }},
    };
}

}  // namespace ravlin
