/*
 * Copies the IPv4 address of each listed interface entry, judges by prefix whether an address is
 * public, and prints one as dotted text. The functions share no state.
 */
#include "commands/diagnostics/addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <fmt/format.h>

namespace ravlin::diagnostics {

std::optional<std::vector<Ipv4>> machine_ipv4_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<Ipv4> out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An entry may carry no address, so the null test must come before the family is read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in in;
        std::memcpy(&in, i->ifa_addr, sizeof in);
        Ipv4 a;
        std::memcpy(a.data(), &in.sin_addr.s_addr, a.size());  // network order: a.b.c.d
        out.push_back(a);
    }
    ::freeifaddrs(list);
    return out;
}

bool is_public_ipv4(const Ipv4& a) {
    if (a[0] == 10 || a[0] == 127) return false;
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return false;
    if (a[0] == 192 && a[1] == 168) return false;
    if (a[0] == 169 && a[1] == 254) return false;
    if (a == Ipv4{0, 0, 0, 0}) return false;
    return true;
}

std::string ipv4_text(const Ipv4& a) { return fmt::format("{}.{}.{}.{}", a[0], a[1], a[2], a[3]); }

}  // namespace ravlin::diagnostics
