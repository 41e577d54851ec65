#pragma once
// The gateway's lifecycle. The manager holds no handle on the gateway: it is
// whatever process listens on TCP 18789.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/registry.h"
#include "main/result.h"

namespace ravlin::service {

inline constexpr int kGatewayPort = 18789;

// PIDs from the listener query's output: every line trimmed and parsed as an
// unsigned 32-bit decimal (one leading '+' allowed); bad lines skipped.
std::vector<std::uint32_t> parse_pids(std::string_view output);
// Only the first line counts.
std::optional<std::uint32_t> parse_first_pid(std::string_view output);

// The listener query's arguments for lsof (listening sockets on 18789 only).
std::vector<std::string> listener_query_args();

std::optional<std::uint32_t> get_gateway_pid();
std::vector<std::uint32_t> get_gateway_pids();
void kill_pid(std::uint32_t pid, bool force);

Json get_service_status();
Result<std::string> start_service();
Result<std::string> stop_service();
Result<std::string> restart_service();

}  // namespace ravlin::service
