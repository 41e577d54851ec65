/*
 * Returns the platform chosen at build time unless an override is set; one mutex guards the
 * override for both functions, and setting it to nothing restores the built-in name.
 */
#include "utils/shell/platform.h"

#include <mutex>

namespace ravlin::shell {
namespace {

std::mutex os_name_mu;
std::optional<std::string> os_name_override;

}  // namespace

std::string get_os_name() {
    {
        std::lock_guard lock(os_name_mu);
        if (os_name_override) return *os_name_override;
    }
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

void set_os_name_for_tests(std::optional<std::string> name) {
    std::lock_guard lock(os_name_mu);
    os_name_override = std::move(name);
}

}  // namespace ravlin::shell
