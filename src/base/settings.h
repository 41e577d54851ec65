#pragma once
// The manager's own settings file: "$XDG_CONFIG_HOME/ravlin-manager/settings.json"
// (else "~/.config/..."), mode 0600.
#include <string>

namespace ravlin::settings {

std::string settings_path();
// The token every `ravlin` child and the gateway receive as
// RAVLIN_GATEWAY_TOKEN. Made on first use from the secure random source and
// kept in the settings file; if it cannot be stored, this process keeps using
// one token of its own.
std::string local_gateway_token();

}  // namespace ravlin::settings
