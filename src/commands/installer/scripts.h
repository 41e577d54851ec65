#pragma once
// The fixed scripts run by the install, update and removal commands and the
// two wizard scripts opened in a terminal. Nothing from the user or the
// system is put into them; only the download addresses (download_sources.h).
//
// Downloaded installers are written to a fresh private file (mktemp), fetched
// over HTTPS only with certificate checks, and run only when curl reported a
// complete download. An installation step that fails ends the script with a
// failure instead of letting a later `--version` report success.
#include <string>

namespace ravlin::installer::scripts {

// bash -c
const std::string& macos_node();
const std::string& linux_node();
const std::string& unix_ravlin_install();
const std::string& unix_ravlin_uninstall();
const std::string& unix_ravlin_update();

// PowerShell
const std::string& windows_node();
const std::string& windows_ravlin_install();

// Terminal wizards (bash, with a #! line so a terminal can run the file).
const std::string& node_wizard();
const std::string& ravlin_wizard();

}  // namespace ravlin::installer::scripts
