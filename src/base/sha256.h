#pragma once
// SHA-256 and base64, for Content-Security-Policy hashes of inline scripts.
#include <array>
#include <string>
#include <string_view>

namespace ravlin {

std::array<unsigned char, 32> sha256(std::string_view data);
// Standard alphabet, with padding.
std::string base64(std::string_view bytes);

}  // namespace ravlin
