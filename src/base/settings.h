#pragma once
// The manager's own settings file: "$XDG_CONFIG_HOME/ravlin-manager/settings.json"
// (else "~/.config/..."), mode 0600. One JSON object; members the manager
// does not know are kept when it writes.
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ravlin::settings {

std::string settings_path();
// The token every `ravlin` child and the gateway receive as
// RAVLIN_GATEWAY_TOKEN. Made on first use from the secure random source and
// kept in the settings file; if it cannot be stored, this process keeps using
// one token of its own.
std::string local_gateway_token();

// The settings page's form: the assistant's identity and two switches. They
// are only remembered here; nothing else reads them yet.
struct ManagerSettings {
    std::string assistant_name = "Ravlo";
    std::string user_name = "主人";  // how the assistant addresses the user
    std::string timezone = "Asia/Shanghai";
    bool whitelist_enabled = false;
    bool file_access_enabled = false;
};
RAVLIN_JSON_RECORD(ManagerSettings, assistant_name, user_name, timezone, whitelist_enabled, file_access_enabled)

// Whether closing the window keeps the manager running in the tray. Off when
// the file or the member is missing or cannot be read.
bool close_to_tray();
// Stores the flag (atomically, under the file's lock), keeping every other
// member. A file that is not a JSON object is replaced.
Status set_close_to_tray(bool on);

// A missing file (or member) gives the defaults; a member of the wrong type
// too. Fails when the file cannot be read or is not a JSON object.
Result<ManagerSettings> load_manager_settings();
// Writes the five members (atomically, under the file's lock), keeping
// every other member, the token included. A file that is not a JSON object
// is replaced.
Status store_manager_settings(const ManagerSettings& s);

// Other machines the window can manage, in the order they were added
// (member "hosts": [{"name", "ssh"}]). Entries of another shape are skipped,
// and left out when the list is next written.
struct SavedHost {
    std::string name;
    std::string ssh;  // "user@host[:port]" or an alias from ~/.ssh/config
};
RAVLIN_JSON_RECORD(SavedHost, name, ssh)

// A missing file or member is an empty list.
Result<std::vector<SavedHost>> saved_hosts();
// Changes the list under the file's lock, on a fresh read; nothing is
// written when `change` fails.
Status update_saved_hosts(const std::function<Status(std::vector<SavedHost>&)>& change);

}  // namespace ravlin::settings
