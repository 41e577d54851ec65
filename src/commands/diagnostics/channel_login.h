#pragma once
// start_channel_login: the WhatsApp QR login, run in a terminal window by a
// script the manager writes.
#include <chrono>
#include <string>

#include "base/result.h"

namespace ravlin::diagnostics {

struct LoginOptions {
    // Where the script file is created (a fresh private file each time).
    std::string script_dir = "/tmp";
    // For the `ravlin plugins enable whatsapp` run before the script.
    std::chrono::milliseconds enable_limit{60000};
};

Result<std::string> start_channel_login(const std::string& channel_type, const LoginOptions& options = {});

// The login script; `env_path` is sourced first, but cannot replace the
// gateway token or the search path the terminal was started with. Its Python
// step changes the document under the manager's lock file and replaces it
// atomically; the gateway is restarted by `manager_program call restart_service`.
std::string whatsapp_login_script(const std::string& env_path, const std::string& manager_program);

// `s` as one shell word: single quotes, each ' written as '\''.
std::string shell_quote(const std::string& s);

}  // namespace ravlin::diagnostics
