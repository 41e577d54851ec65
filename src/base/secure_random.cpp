/*
 * Fills buffers from the kernel through one loop. The integer and hex helpers both go through it,
 * so its exception reaches their callers too.
 */
#include "base/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

namespace ravlin {

void secure_random_bytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        // getrandom may give fewer bytes than asked, so the loop moves on by what it got; EINTR
        // just retries.
        const ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("secure random source unavailable");
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
}

std::uint64_t secure_random_u64() {
    std::uint64_t v;
    secure_random_bytes(&v, sizeof v);
    return v;
}

std::string secure_random_hex(std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::vector<unsigned char> bytes(n);
    secure_random_bytes(bytes.data(), n);
    std::string out;
    out.reserve(2 * n);
    for (unsigned char b : bytes) {
        // High half first: 0x3f becomes "3f".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

}  // namespace ravlin
