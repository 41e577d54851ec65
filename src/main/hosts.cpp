/*
 * Keeps the saved SSH hosts and decides, per call, whether a command runs in the given registry or
 * over a host's link. Nothing is cached here: lookups ask settings again, so a changed list counts
 * from the next call on. Saving and deleting follow one order: change settings, drop the shared
 * link of that name, return the list read afresh. A host test reports its failures inside its
 * result instead of as an error.
 */
#include "main/hosts.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/logger.h"
#include "base/settings.h"
#include "base/text.h"
#include "main/host_bridge.h"
#include "main/host_link.h"
#include "main/ssh_command.h"

namespace ravlin::hosts {
namespace {

constexpr auto log_target = log::target::main;

// Must name the same commands as host_commands(): one added only there would be sent to the chosen
// remote host by invoke_on.
bool is_host_command(std::string_view name) {
    return name == "get_hosts" || name == "save_host" || name == "delete_host" || name == "test_host";
}

// The match is exact, case included. Moving the entry out is fine because `saved` is a local of
// this function.
Result<settings::SavedHost> find_saved(std::string_view name) {
    auto saved = settings::saved_hosts();
    if (!saved) return fail(saved.error());
    for (auto& h : *saved)
        if (h.name == name) return std::move(h);
    return fail(fmt::format("没有名为 {} 的主机", name));
}

// Names appear in the switcher and after --host: one line of text.
Status check_name(std::string_view name) {
    // The empty test comes first because front() needs a character. After --host, a leading '-'
    // could be read as another option.
    if (name.empty() || text::trim(name) != name || name.size() > 64 || name.front() == '-')
        return fail(fmt::format("主机名称无效: \"{}\" (1 到 64 个字符，不以 - 开头，首尾无空格)", name));
    // Without the cast, UTF-8 bytes would count as control characters where char is signed: 0xE4
    // would be -28, below 0x20.
    if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return fail("主机名称不能包含控制字符");
    // is_local compares exactly, so lowering first also refuses "Local" and "LOCAL".
    if (is_local(text::ascii_lower(name))) return fail(fmt::format("\"{}\" 是本机的名称，请换一个名称", name));
    return {};
}

}  // namespace

bool is_local(std::string_view host) { return host.empty() || host == kLocalHost; }

Result<Json> invoke_on(const Registry& local, std::string_view host, std::string_view command, const Json& args) {
    if (is_local(host) || is_host_command(command)) return local.invoke(command, args);
    // An unknown name is an error and never falls back to this machine, so a call meant for a
    // deleted host does not run here.
    auto saved = find_saved(host);
    if (!saved) return fail(saved.error());
    return HostLinks::shared().get(saved->name, saved->ssh)->call(command, args);
}

Result<std::vector<HostEntry>> get_hosts() {
    auto saved = settings::saved_hosts();
    if (!saved) return fail(saved.error());
    std::vector<HostEntry> out{{std::string(kLocalHost), std::nullopt, true}};
    for (auto& h : *saved) out.push_back({std::move(h.name), std::move(h.ssh), false});
    return out;
}

// Adds a host or, for a name already saved, replaces its address in place. Both arguments are
// checked before settings are touched.
Result<std::vector<HostEntry>> save_host(const std::string& name, const std::string& ssh) {
    if (auto s = check_name(name); !s) return fail(s.error());
    if (auto t = parse_ssh_target(ssh); !t) return fail(t.error());
    auto saved = settings::update_saved_hosts([&](std::vector<settings::SavedHost>& list) -> Status {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& h) { return h.name == name; });
        if (it != list.end())
            it->ssh = ssh;
        else
            list.push_back({name, ssh});
        return {};
    });
    if (!saved) return fail(saved.error());
    // A changed address never reuses the old connection.
    HostLinks::shared().drop(name);
    log::info(log_target, "[主机] 已保存 {} ({})", name, ssh);
    return get_hosts();
}

Result<std::vector<HostEntry>> delete_host(const std::string& name) {
    auto removed = settings::update_saved_hosts([&](std::vector<settings::SavedHost>& list) -> Status {
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& h) { return h.name == name; });
        if (it == list.end()) return fail(fmt::format("没有名为 {} 的主机", name));
        list.erase(it);
        return {};
    });
    // A failed removal returns here, leaving the link alone.
    if (!removed) return fail(removed.error());
    HostLinks::shared().drop(name);
    log::info(log_target, "[主机] 已删除 {}", name);
    return get_hosts();
}

HostTest test_host(const std::string& name) {
    HostTest t;
    if (is_local(name)) {
        t.ok = t.reachable = t.authenticated = true;
        t.version = std::string(manager_version());
        return t;
    }
    auto saved = find_saved(name);
    if (!saved) {
        t.error = saved.error();
        t.error_code = "unknown_host";
        return t;
    }
    auto link = HostLinks::shared().get(saved->name, saved->ssh);
    const auto state = link->open(true);
    if (!state.hello) {
        const auto& f = state.failure;
        // The failure code tells how far the attempt got: "auth" gives reachable but not
        // authenticated, "missing" gives both, "unreachable" and "failed" give neither.
        t.reachable = f.code != "unreachable" && f.code != "failed";
        t.authenticated = f.code == "missing" || f.code == "no_bridge";
        t.error = f.message;
        t.error_code = f.code;
        t.fingerprint = f.fingerprint;
        return t;
    }
    // Set before the ping, so a failed ping still shows both steps as passed, with ok left false.
    t.reachable = t.authenticated = true;
    t.version = state.hello->version;
    // Timed from here, after open(), so connection setup does not count towards rtt_ms.
    const auto start = std::chrono::steady_clock::now();
    auto ping = link->call(kBridgePing, Json::object());
    const auto took = std::chrono::steady_clock::now() - start;
    if (!ping) {
        t.error = ping.error();
        t.error_code = "failed";
        return t;
    }
    t.rtt_ms = std::chrono::duration<double, std::milli>(took).count();
    t.ok = true;
    return t;
}

std::vector<Command> host_commands() {
    return {
        {"get_hosts", [](const Args&) { return get_hosts(); }},
        {"save_host", "name: string, ssh: string",
         [](const Args& a) { return save_host(a.required<std::string>("name"), a.required<std::string>("ssh")); }},
        {"delete_host", "name: string", [](const Args& a) { return delete_host(a.required<std::string>("name")); }},
        {"test_host", "name: string", [](const Args& a) { return test_host(a.required<std::string>("name")); }},
    };
}

}  // namespace ravlin::hosts
