#pragma once
// The platform name the commands branch on.
#include <optional>
#include <string>

namespace ravlin::shell {

// "macos", "linux" or "windows": the platform the manager was built for,
// unless a test has put another name in place.
std::string get_os_name();
void set_os_name_for_tests(std::optional<std::string> name);

}  // namespace ravlin::shell
