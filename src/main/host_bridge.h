#pragma once
// `ravlin-manager bridge`: the far end of a host connection, started by ssh.
// It answers one JSON request per line on standard input
//   {"id": <number|string>, "command": "<name>", "args": {...}}
// with one answer per line on standard output
//   {"id": …, "ok": true, "value": …}   or   {"id": …, "ok": false, "error": "…"}
// through the same registry as `call`. Calls run at once side by side, so
// answers come in the order the calls finish. Before anything else it writes
// its greeting, which the other side checks:
//   {"bridge": "ravlin-manager-bridge", "protocol": 1, "version": "<manager version>"}
// A line that is not a request is answered with an error (id null when it
// has none); the bridge never dies of its input. When the input ends it
// waits for the running calls and exits.
#include <cstddef>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ravlin {

class Registry;

inline constexpr std::string_view kBridgeName = "ravlin-manager-bridge";
inline constexpr int kBridgeProtocol = 1;
// Answered by the bridge itself (never a command name: those have no dot),
// for round-trip times.
inline constexpr std::string_view kBridgePing = "bridge.ping";
// Requests carry a command's arguments, bounded like browser mode's bodies.
inline constexpr std::size_t kMaxBridgeRequest = 2 << 20;

std::string_view manager_version();
Json bridge_greeting();

// What the greeting says, or why it is not one.
struct BridgeHello {
    int protocol = 0;
    std::string version;
};
Result<BridgeHello> read_greeting(std::string_view line);

// Serves requests read from `in_fd` until it ends; answers go to `out_fd`.
// Returns once every call has answered.
void serve_bridge(const Registry& registry, int in_fd, int out_fd);

// The `bridge` mode of the process: standard input and output become
// private to the protocol (children get /dev/null in their place, so a
// started gateway can neither write into the answers nor hold the session
// open), then serve_bridge. Logs stay on standard error.
int run_bridge_mode(const Registry& registry);

}  // namespace ravlin
