#pragma once
// Each command area contributes its rows to the bridge; the app joins them
// (main/app_commands.cpp).
#include <vector>

#include "base/registry.h"

namespace ravlin {

// config/
std::vector<Command> config_commands();         // document and env file
std::vector<Command> gateway_token_commands();  // gateway token, dashboard address
std::vector<Command> provider_commands();       // AI providers and models
std::vector<Command> agent_commands();
std::vector<Command> channel_commands();
std::vector<Command> plugin_commands();  // channel plugins
std::vector<Command> skill_commands();
std::vector<Command> history_commands();  // versions of ravlin.json and env
std::vector<Command> backup_commands();
// service/, process/
std::vector<Command> service_commands();
std::vector<Command> process_commands();
std::vector<Command> background_commands();  // keep-alive, login start, tray
std::vector<Command> health_commands();      // run history, resource samples, the gateway's log
// installer/
std::vector<Command> installer_commands();
// diagnostics/
std::vector<Command> diagnostics_commands();    // doctor, system information
std::vector<Command> security_commands();       // security scan and repair
std::vector<Command> ai_test_commands();        // AI connection test
std::vector<Command> channel_test_commands();   // channel test
std::vector<Command> channel_login_commands();  // channel login wizard
std::vector<Command> bundle_commands();         // diagnostics bundle

}  // namespace ravlin
