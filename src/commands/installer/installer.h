#pragma once
// Environment check and the installing, updating and removing of Node.js and
// the tool. The commands never fail at the bridge except
// open_install_terminal: every outcome is a record.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::installer {

struct EnvironmentStatus {
    bool node_installed = false;
    std::optional<std::string> node_version;
    bool node_version_ok = false;
    bool ravlin_installed = false;
    std::optional<std::string> ravlin_version;
    bool config_dir_exists = false;
    bool ready = false;
    std::string os;
};
RAVLIN_JSON_RECORD(EnvironmentStatus, node_installed, node_version, node_version_ok, ravlin_installed, ravlin_version,
                   config_dir_exists, ready, os)

struct InstallResult {
    bool success = false;
    std::string message;
    std::optional<std::string> error;
};
RAVLIN_JSON_RECORD(InstallResult, success, message, error)

struct UpdateStatus {
    bool update_available = false;
    std::optional<std::string> current_version;
    std::optional<std::string> latest_version;
    std::optional<std::string> error;
};
RAVLIN_JSON_RECORD(UpdateStatus, update_available, current_version, latest_version, error)

EnvironmentStatus check_environment();
InstallResult install_nodejs();
InstallResult install_ravlin();
InstallResult init_ravlin_config();
Result<std::string> open_install_terminal(const std::string& install_type);
InstallResult uninstall_ravlin();
UpdateStatus check_ravlin_update();
InstallResult update_ravlin();

}  // namespace ravlin::installer
