// The gateway as a systemd user unit: `systemctl --user`, run with the
// manager's own environment (it finds the user's instance from it).
#include <signal.h>
#include <unistd.h>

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

// "…" as systemd reads one word of a command line: quotes and backslashes
// escaped, "%" (specifiers) and "$" (variables) doubled.
std::string systemd_word(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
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

// `systemctl --user <verb> ravlin-gateway.service`; a failure names the verb.
Status unit_verb(const std::string& verb) {
    log::info(log_target, "[服务] systemctl --user {} {}", verb, kGatewayUnit);
    auto run = systemctl({verb, std::string(kGatewayUnit)});
    if (!run) return fail(fmt::format("无法运行 systemctl: {}", run.error()));
    if (!run->success()) return fail(fmt::format("systemctl --user {} 失败: {}", verb, failure_text(*run)));
    return {};
}

Status daemon_reload() {
    auto run = systemctl({"daemon-reload"});
    if (!run) return fail(fmt::format("无法运行 systemctl: {}", run.error()));
    if (!run->success()) return fail(fmt::format("systemctl --user daemon-reload 失败: {}", failure_text(*run)));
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
        auto run = systemctl({"show", std::string(kGatewayUnit),
                              "--property=LoadState,UnitFileState,FragmentPath,ActiveState,SubState,Result,"
                              "ExecMainCode,ExecMainStatus,NRestarts,MainPID"});
        if (!run) return fail(fmt::format("无法运行 systemctl: {}", run.error()));
        if (!run->success()) return fail(fmt::format("systemctl --user show 失败: {}", failure_text(*run)));
        std::map<std::string, std::string, std::less<>> p;
        const std::string out = text::decode_lossy(run->out);
        for (auto line : text::lines(out)) {
            const auto eq = line.find('=');
            if (eq != std::string_view::npos)
                p[std::string(line.substr(0, eq))] = std::string(text::trim(line.substr(eq + 1)));
        }
        UnitState s;
        // A unit of the same name elsewhere (written by hand) is not ours.
        s.installed = p["LoadState"] == "loaded" && p["FragmentPath"] == gateway_unit_path();
        s.enabled = s.installed && p["UnitFileState"] == "enabled";
        s.active_state = p["ActiveState"];
        s.sub_state = p["SubState"];
        s.result = p["Result"];
        s.last_exit = last_exit(p["ExecMainCode"], p["ExecMainStatus"]);
        try {
            s.restarts = static_cast<unsigned>(std::stoul(p["NRestarts"]));
            s.main_pid = static_cast<std::uint32_t>(std::stoul(p["MainPID"]));
        } catch (...) {}
        return s;
    }

    Status install(const std::string& program) override {
        const std::string path = gateway_unit_path();
        const std::string wanted = gateway_unit_text(program);
        if (auto current = files::read(path); !current || *current != wanted) {
            if (auto dir = files::make_dirs(files::parent_of(path), 0755); !dir)
                return fail(fmt::format("无法创建 {}: {}", files::parent_of(path), dir.error()));
            // Nothing secret in it: the launcher reads the token at each start.
            if (auto w = files::write_atomic(path, wanted, 0644); !w)
                return fail(fmt::format("无法写入 {}: {}", path, w.error()));
            log::info(log_target, "[服务] 已写入网关单元: {}", path);
        }
        return daemon_reload();
    }

    Status uninstall() override {
        const std::string path = gateway_unit_path();
        if (files::exists(path)) {
            if (::unlink(path.c_str()) != 0) return fail(fmt::format("无法删除 {}: {}", path, text::os_error(errno)));
            log::info(log_target, "[服务] 已删除网关单元: {}", path);
        }
        return daemon_reload();
    }

    Status enable() override { return unit_verb("enable"); }
    Status disable() override { return unit_verb("disable"); }
    Status start() override { return unit_verb("start"); }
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

std::string gateway_unit_path() { return config_home() + "/systemd/user/" + std::string(kGatewayUnit); }

std::string gateway_unit_text(const std::string& program) {
    return fmt::format(
        "# Written by Ravlin Manager while \"Keep the gateway running\" is on; turning it off removes this file.\n"
        "[Unit]\n"
        "Description=Ravlin gateway (kept running by Ravlin Manager)\n"
        "# At most 5 starts in 2 minutes: a gateway that keeps failing is left stopped.\n"
        "StartLimitIntervalSec=120\n"
        "StartLimitBurst=5\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "# The launcher builds the environment at each start (search path, ~/.ravlin/env,\n"
        "# the manager's gateway token) and becomes `ravlin gateway --port 18789`.\n"
        "ExecStart={} {}\n"
        "ExecStopPost=-{} {}\n"
        "# Only failures are restarted: a stop by hand is never undone.\n"
        "Restart=on-failure\n"
        "RestartSec=5\n"
        "# 127: the ravlin tool is not installed; starting again cannot help.\n"
        "RestartPreventExitStatus=127\n"
        "# A gateway that ends itself on SIGTERM with 128+15 was stopped, not failed.\n"
        "SuccessExitStatus=143\n"
        "TimeoutStopSec=15\n"
        "\n"
        "[Install]\n"
        "WantedBy=default.target\n",
        systemd_word(program), kLauncherArg, systemd_word(program), kStopHookArg);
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
