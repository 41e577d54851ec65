#pragma once
#include <cstddef>
#include <optional>

#include "commands/service/history.h"

namespace ravlin::service {

inline constexpr std::size_t kDefaultHistoryLimit = 100;

// The last `limit` events and the figures of the last 24 hours, after
// recording what a watching manager would have seen.
GatewayHistory get_gateway_history(std::optional<std::size_t> limit);

}  // namespace ravlin::service
