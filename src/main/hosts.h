#pragma once
// Several machines: the saved hosts, and which one a call runs on. This
// machine is "local" (also an empty name) and always first; every other host
// is reached over SSH (main/host_link.h). A call is bound to the host named
// when it was made, and nothing of it goes anywhere else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/registry.h"
#include "base/result.h"

namespace ravlin::hosts {

inline constexpr std::string_view kLocalHost = "local";

bool is_local(std::string_view host);

// Runs `command` on `host`: here through `local`, elsewhere over that
// host's connection. The host commands themselves always run here: they
// keep this machine's list.
Result<Json> invoke_on(const Registry& local, std::string_view host, std::string_view command, const Json& args);

struct HostEntry {
    std::string name;
    std::optional<std::string> ssh;  // null for this machine
    bool local = false;
};
RAVLIN_JSON_RECORD(HostEntry, name, ssh, local)

// What test_host found, step by step.
struct HostTest {
    bool ok = false;
    bool reachable = false;
    bool authenticated = false;
    std::optional<std::string> version;  // the host's ravlin-manager
    std::optional<double> rtt_ms;        // one round trip over the open connection
    std::optional<std::string> error;
    // unreachable, auth, host_key_unknown, host_key_changed, missing,
    // no_bridge, failed, unknown_host
    std::optional<std::string> error_code;
    std::optional<std::string> fingerprint;
};
RAVLIN_JSON_RECORD(HostTest, ok, reachable, authenticated, version, rtt_ms, error, error_code, fingerprint)

Result<std::vector<HostEntry>> get_hosts();
Result<std::vector<HostEntry>> save_host(const std::string& name, const std::string& ssh);
Result<std::vector<HostEntry>> delete_host(const std::string& name);
HostTest test_host(const std::string& name);

// get_hosts, save_host, delete_host, test_host.
std::vector<Command> host_commands();

}  // namespace ravlin::hosts
