#pragma once
// The machine's own IPv4 addresses, for the security scan's public-address
// check. The source is a function so tests hand in address sets of their own.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ravlin::diagnostics {

using Ipv4 = std::array<std::uint8_t, 4>;

// Every address set on an interface, or nothing when the system cannot list
// them.
using AddressSource = std::function<std::optional<std::vector<Ipv4>>()>;

// From getifaddrs: the interface addresses only (never a netmask or a
// broadcast address), in the system's order.
std::optional<std::vector<Ipv4>> machine_ipv4_addresses();

// Public unless it is 0.0.0.0 or in 10/8, 127/8, 172.16/12, 192.168/16 or
// 169.254/16.
bool is_public_ipv4(const Ipv4& address);

std::string ipv4_text(const Ipv4& address);

}  // namespace ravlin::diagnostics
