#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ravlin {

// Bytes from the kernel's cryptographically secure source; throws on failure.
void secure_random_bytes(void* out, std::size_t n);
std::uint64_t secure_random_u64();
// n random bytes as 2n lowercase hex digits.
std::string secure_random_hex(std::size_t n);

}  // namespace ravlin
