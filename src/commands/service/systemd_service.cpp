// The gateway as a systemd user unit: `systemctl --user`, run with the
// manager's own environment (it finds the user's instance from it).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/logger.h"
#include "base/text.h"
#include "commands/service/background_service.h"
#include "commands/service/unit_stop.h"
#include "utils/shell/process.h"

namespace ravlin::service {
namespace {

constexpr auto log_target = log::target::service;

// A stop waits for the unit's own stop time-out (15 s) and a little more.
constexpr auto kSystemctlTimeout = std::chrono::seconds(30);

// The first line of every unit the manager writes: a file without it is
// someone else's and is never replaced or removed.
constexpr std::string_view kMarker = "# Written by Ravlin Manager";

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// The program as the first word of ExecStart, quoted. systemd takes "%"
// there (doubled: specifiers) and "$" as it is (no variables in that word),
// but no quote or backslash: such a unit would not load.
Result<std::string> executable_word(const std::string& path) {
    std::vector<std::string> refused;
    if (auto quotes = characters_of(path, "\"'\\"); !quotes.empty()) refused.push_back(quotes);
    if (std::any_of(path.begin(), path.end(), is_control)) refused.emplace_back("换行等控制字符");
    if (!text::is_valid_utf8(path)) refused.emplace_back("非 UTF-8 字节");
    if (!refused.empty())
        return fail(fmt::format(
            "程序路径 {} 含有 systemd 服务单元无法运行的字符（{}），请把 Ravlin Manager 放到不含这些字符的路径下",
            text::decode_lossy(path), fmt::join(refused, " ")));
    std::string out = "\"";
    for (char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
    return out + "\"";
}

// A later word of ExecStart, quoted: quotes and backslashes escaped, "%"
// (specifiers) and "$" (variables) doubled.
Result<std::string> argument_word(const std::string& arg) {
    if (std::any_of(arg.begin(), arg.end(), is_control) || !text::is_valid_utf8(arg))
        return fail(fmt::format("路径 {} 含有换行等控制字符或非 UTF-8 字节，无法写入 systemd 服务单元",
                                text::decode_lossy(arg)));
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%' || c == '$') out += c;
        out += c;
    }
    return out + "\"";
}

std::string failure_text(const shell::ProcessOutput& run) {
    if (run.timed_out) return "没有及时应答";
    const std::string err = text::decode_lossy(text::trim(run.err));
    if (!err.empty()) return err;
    const std::string out = text::decode_lossy(text::trim(run.out));
    if (!out.empty()) return out;
    return fmt::format("退出码 {}", shell::exit_code_text(run.exit_code));
}

Result<shell::ProcessOutput> systemctl(const std::vector<std::string>& args) {
    std::vector<std::string> full{"--user"};
    full.insert(full.end(), args.begin(), args.end());
    shell::RunOptions options;
    options.timeout = kSystemctlTimeout;
    return shell::run_process("systemctl", full, options);
}

std::atomic<unsigned> verbs_run{0};

// `systemctl --user <verb> [ravlin-gateway.service]`; a failure names the verb.
Status systemctl_verb(const std::vector<std::string>& args) {
    ++verbs_run;
    const std::string verb = fmt::format("{}", fmt::join(args, " "));
    log::info(log_target, "[服务] systemctl --user {}", verb);
    auto run = systemctl(args);
    if (!run) return fail(fmt::format("无法运行 systemctl: {}", run.error()));
    if (!run->success()) return fail(fmt::format("systemctl --user {} 失败: {}", args.front(), failure_text(*run)));
    return {};
}

Status unit_verb(const std::string& verb) { return systemctl_verb({verb, std::string(kGatewayUnit)}); }

Status daemon_reload() { return systemctl_verb({"daemon-reload"}); }

using Properties = std::map<std::string, std::string, std::less<>>;

// `systemctl --user show` of our unit: the properties asked for.
Result<Properties> show_unit(const std::string& properties) {
    auto run = systemctl({"show", std::string(kGatewayUnit), "--property=" + properties});
    if (!run) return fail(fmt::format("无法运行 systemctl: {}", run.error()));
    if (!run->success()) return fail(fmt::format("systemctl --user show 失败: {}", failure_text(*run)));
    Properties p;
    const std::string out = text::decode_lossy(run->out);
    for (auto line : text::lines(out)) {
        const auto eq = line.find('=');
        if (eq != std::string_view::npos)
            p[std::string(line.substr(0, eq))] = std::string(text::trim(line.substr(eq + 1)));
    }
    return p;
}

std::string foreign_unit_message(const std::string& path) {
    return fmt::format(
        "{} 不是 Ravlin Manager 写入的，管理器不会覆盖或删除它；要使用“保持网关运行”，请先自行移走或改名这个文件",
        path);
}

// A link to `target`, or one whose target is gone.
bool links_to(const std::string& link, const std::string& target) {
    struct stat st;
    if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    std::error_code ec;
    return std::filesystem::read_symlink(link, ec) == target || !files::exists(link);
}

// Our unit file at `path` and the link `enable` made beside it (which
// `disable` cannot remove once systemd failed to load the unit).
Status remove_unit_file(const std::string& path) {
    auto current = files::read(path);
    if (current && !written_by_manager(*current)) {
        log::warn(log_target, "[服务] {}", foreign_unit_message(path));
        return {};
    }
    const std::string wants = files::parent_of(path) + "/default.target.wants/" + std::string(kGatewayUnit);
    if (links_to(wants, path)) {
        if (::unlink(wants.c_str()) != 0 && errno != ENOENT)
            return fail(fmt::format("无法删除 {}: {}", wants, text::os_error(errno)));
        log::info(log_target, "[服务] 已删除启用链接: {}", wants);
    }
    if (!current) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(fmt::format("无法删除 {}: {}", path, text::os_error(errno)));
    log::info(log_target, "[服务] 已删除网关单元: {}", path);
    return {};
}

std::string signal_name(int sig) {
    if (const char* abbrev = sigabbrev_np(sig)) return abbrev;
    return std::to_string(sig);
}

// ExecMainCode is a si_code: 1 exited, 2 killed, 3 dumped core.
std::string last_exit(const std::string& code, const std::string& status) {
    int c = 0, s = 0;
    try {
        c = std::stoi(code);
        s = std::stoi(status);
    } catch (...) {
        return {};
    }
    if (c == 1) return fmt::format("status={}", s);
    if (c == 2 || c == 3) return fmt::format("signal={}", signal_name(s));
    return {};
}

class SystemdService final : public BackgroundService {
public:
    std::optional<Unavailable> unavailable() override {
        auto run = systemctl({"is-system-running"});
        if (!run)
            return Unavailable{"no_systemd", "没有找到 systemctl：这台机器不使用 systemd，无法由 systemd 保持网关运行"};
        // "degraded" (some unit failed) exits 1 but the instance is there.
        const std::string word(text::trim(text::lines(run->out).empty() ? "" : text::lines(run->out).front()));
        if (word == "running" || word == "degraded" || word == "starting" || word == "initializing" ||
            word == "maintenance")
            return std::nullopt;
        std::string detail = text::decode_lossy(text::trim(run->err));
        if (detail.empty()) detail = word.empty() ? failure_text(*run) : word;
        return Unavailable{"no_user_instance",
                           fmt::format("没有 systemd 用户实例（systemctl --user 无法连接: {}）", detail)};
    }

    Result<UnitState> state() override {
        auto p = show_unit(
            "LoadState,UnitFileState,FragmentPath,ActiveState,SubState,Result,ExecMainCode,ExecMainStatus,NRestarts,"
            "MainPID,NeedDaemonReload");
        if (!p) return fail(p.error());
        UnitState s;
        // A unit of the same name written by someone else is not ours.
        if ((*p)["LoadState"] == "loaded" && !(*p)["FragmentPath"].empty())
            if (auto text = files::read((*p)["FragmentPath"])) s.installed = written_by_manager(*text);
        s.enabled = s.installed && (*p)["UnitFileState"] == "enabled";
        s.active_state = (*p)["ActiveState"];
        s.sub_state = (*p)["SubState"];
        s.result = (*p)["Result"];
        s.fragment_path = (*p)["FragmentPath"];
        s.needs_reload = (*p)["NeedDaemonReload"] == "yes";
        s.last_exit = last_exit((*p)["ExecMainCode"], (*p)["ExecMainStatus"]);
        try {
            s.restarts = static_cast<unsigned>(std::stoul((*p)["NRestarts"]));
            s.main_pid = static_cast<std::uint32_t>(std::stoul((*p)["MainPID"]));
        } catch (...) {}
        return s;
    }

    Status install(const std::string& program, const std::string& tool, const UnitState* loaded) override {
        auto wanted = gateway_unit_text(program, tool);
        if (!wanted) return fail(wanted.error());
        const bool known = loaded && loaded->installed;
        const std::string path = known ? loaded->fragment_path : gateway_unit_path();
        auto current = files::read(path);
        if (current && !written_by_manager(*current)) return fail(foreign_unit_message(path));
        const bool changed = !current || *current != *wanted;
        if (known && !changed && !loaded->needs_reload) return {};
        if (changed) {
            if (auto dir = files::make_dirs(files::parent_of(path), 0755); !dir)
                return fail(fmt::format("无法创建 {}: {}", files::parent_of(path), dir.error()));
            // Nothing secret in it: the launcher reads the token at each start.
            if (auto w = files::write_atomic(path, *wanted, 0644); !w)
                return fail(fmt::format("无法写入 {}: {}", path, w.error()));
            log::info(log_target, "[服务] 已写入网关单元: {}", path);
        }
        // A reload costs the user's whole instance a re-read of every unit:
        // only when the file changed or systemd holds another version of it.
        const std::string facts = "LoadState,FragmentPath,NeedDaemonReload";
        auto p = show_unit(facts);
        if (!p) return fail(p.error());
        if (changed || (*p)["LoadState"] != "loaded" || (*p)["FragmentPath"] != path ||
            (*p)["NeedDaemonReload"] == "yes") {
            if (auto s = daemon_reload(); !s) return s;
            p = show_unit(facts);
            if (!p) return fail(p.error());
        }
        if ((*p)["LoadState"] != "loaded")
            return fail(fmt::format("systemd 没有加载网关单元 {}（LoadState={}），请查看 systemctl --user status {}",
                                    path, (*p)["LoadState"], kGatewayUnit));
        if ((*p)["FragmentPath"] != path)
            return fail(fmt::format("systemd 使用的是 {}，而不是管理器写入的 {}", (*p)["FragmentPath"], path));
        return {};
    }

    Status uninstall() override {
        if (auto s = remove_gateway_unit_files(); !s) return s;
        return daemon_reload();
    }

    Status enable() override { return unit_verb("enable"); }
    Status disable() override { return unit_verb("disable"); }
    Status start() override { return unit_verb("start"); }
    Status restart() override { return unit_verb("restart"); }
    Status stop() override { return unit_verb("stop"); }
    Status reset_failed() override { return unit_verb("reset-failed"); }

    std::optional<bool> lingers() override {
        shell::RunOptions options;
        options.timeout = std::chrono::seconds(5);
        auto run = shell::run_process(
            "loginctl", {"show-user", std::to_string(::getuid()), "--property=Linger", "--value"}, options);
        if (!run || !run->success()) return std::nullopt;
        const std::string value(text::trim(run->out));
        if (value == "yes") return true;
        if (value == "no") return false;
        return std::nullopt;
    }
};

std::mutex program_mu;
std::optional<std::string> program_override;

}  // namespace

std::string config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    return files::home_dir().value_or("~") + "/.config";
}

std::string gateway_unit_path() {
    const std::string ours = config_home() + "/systemd/user";
    std::string dir = ours;
    // Its search path begins with "<config>/systemd/user.control" and holds
    // "<config>/systemd/user" further on (folders may contain spaces: the
    // list is only split where both forms agree).
    if (auto run = systemctl({"show", "--property=UnitPath", "--value"}); run && run->success()) {
        const std::string out(text::trim(text::decode_lossy(run->out)));
        if (const auto at = out.find("/systemd/user.control"); at != std::string::npos && out.front() == '/') {
            std::string candidate = out.substr(0, at) + "/systemd/user";
            if ((" " + out + " ").find(" " + candidate + " ") != std::string::npos) dir = std::move(candidate);
        }
    }
    if (dir != ours) log::debug(log_target, "[服务] systemd 用户实例从 {} 读取单元（不是 {}）", dir, ours);
    return dir + "/" + std::string(kGatewayUnit);
}

std::optional<std::string> gateway_run_link() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return std::nullopt;
    return fmt::format("{}/systemd/units/invocation:{}", runtime, kGatewayUnit);
}

unsigned unit_verbs_run() { return verbs_run.load(); }

std::vector<std::string> likely_gateway_unit_paths() {
    std::vector<std::string> out{config_home() + "/systemd/user/" + std::string(kGatewayUnit)};
    if (auto home = files::home_dir()) {
        std::string plain = *home + "/.config/systemd/user/" + std::string(kGatewayUnit);
        if (plain != out.front()) out.push_back(std::move(plain));
    }
    return out;
}

Status remove_gateway_unit_files() {
    std::vector<std::string> paths = likely_gateway_unit_paths();
    if (std::string asked = gateway_unit_path(); std::find(paths.begin(), paths.end(), asked) == paths.end())
        paths.push_back(std::move(asked));
    for (const auto& path : paths)
        if (auto s = remove_unit_file(path); !s) return s;
    return {};
}

std::string characters_of(std::string_view s, std::string_view set) {
    std::string out;
    for (char c : set)
        if (s.find(c) != std::string_view::npos) out += out.empty() ? std::string(1, c) : std::string{' ', c};
    return out;
}

bool written_by_manager(std::string_view unit_text) { return text::starts_with(unit_text, kMarker); }

std::optional<std::string> foreign_gateway_unit() {
    const std::string path = gateway_unit_path();
    auto current = files::read(path);
    if (!current || written_by_manager(*current)) return std::nullopt;
    return foreign_unit_message(path);
}

Result<std::string> gateway_unit_text(const std::string& program, const std::string& tool) {
    auto exe = executable_word(program);
    if (!exe) return fail(exe.error());
    auto tool_word = argument_word(tool);
    if (!tool_word) return fail(tool_word.error());
    return fmt::format(
        "{} while \"Keep the gateway running\" is on; turning it off removes this file.\n"
        "[Unit]\n"
        "Description=Ravlin gateway (kept running by Ravlin Manager)\n"
        "# At most 5 starts in 2 minutes: a gateway that keeps failing is left stopped.\n"
        "StartLimitIntervalSec=120\n"
        "StartLimitBurst=5\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "# The launcher builds the environment at each start (search path, ~/.ravlin/env,\n"
        "# the manager's gateway token) and becomes `ravlin gateway --port 18789`. The\n"
        "# tool is the one the manager found: systemd's search path may not reach it.\n"
        "ExecStart={} {} {}\n"
        "# Records how the gateway ended in the run history, whatever the result.\n"
        "ExecStopPost=-{} {}\n"
        "# Only failures are restarted: a stop by hand is never undone.\n"
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "# 127: the launcher found no ravlin to run; starting again cannot help.\n"
        "RestartPreventExitStatus=127\n"
        "# A gateway that ends itself on SIGTERM with 128+15 was stopped, not failed.\n"
        "SuccessExitStatus=143\n"
        "TimeoutStopSec=15\n"
        "\n"
        "[Install]\n"
        "WantedBy=default.target\n",
        kMarker, *exe, kLauncherArg, *tool_word, *exe, kStopHookArg);
}

std::string manager_program() {
    {
        std::lock_guard lock(program_mu);
        if (program_override) return *program_override;
    }
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "ravlin-manager";
    const std::filesystem::path self(std::string(buf, static_cast<std::size_t>(n)));
    // The window program runs no commands of its own: the unit and the login
    // entry name `ravlin-manager`, beside it (a build) or in bin (installed).
    if (self.filename() == "ravlin-manager-window") {
        for (const auto& candidate : {self.parent_path() / "ravlin-manager",
                                      (self.parent_path() / "../../bin/ravlin-manager").lexically_normal()})
            if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return self.string();
}

void set_manager_program(std::optional<std::string> path) {
    std::lock_guard lock(program_mu);
    program_override = std::move(path);
}

BackgroundService& background_service() {
    static SystemdService service;
    return service;
}

}  // namespace ravlin::service
