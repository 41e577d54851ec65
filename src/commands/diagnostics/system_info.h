#pragma once
// The doctor's checks and the system information record. Both read only and
// never fail: every problem becomes a value.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace ravlin::diagnostics {

struct DoctorCheck {
    std::string name;
    bool passed = false;
    std::string message;
    std::optional<std::string> suggestion;
};
RAVLIN_JSON_RECORD(DoctorCheck, name, passed, message, suggestion)

struct SystemInfo {
    std::string os;
    std::string os_version;
    std::string arch;
    bool ravlin_installed = false;
    std::optional<std::string> ravlin_version;
    std::optional<std::string> node_version;
    std::string config_dir;
};
RAVLIN_JSON_RECORD(SystemInfo, os, os_version, arch, ravlin_installed, ravlin_version, node_version, config_dir)

// The processor architecture the program was built for ("x86_64", "aarch64", ...).
std::string build_arch();

std::vector<DoctorCheck> run_doctor();
SystemInfo get_system_info();

}  // namespace ravlin::diagnostics
