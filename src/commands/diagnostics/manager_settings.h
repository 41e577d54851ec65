#pragma once
// The settings page's form (identity and the two switches), kept in the
// manager's own settings file.
#include <string>
#include <vector>

#include "base/registry.h"
#include "base/result.h"
#include "base/settings.h"

namespace ravlin::diagnostics {

Result<settings::ManagerSettings> get_manager_settings();
// Answers only once the file is written.
Result<std::string> save_manager_settings(const settings::ManagerSettings& s);

// get_manager_settings, save_manager_settings (joined into the security rows).
std::vector<Command> manager_settings_commands();

}  // namespace ravlin::diagnostics
