#pragma once
// How the manager reaches another machine: the user's own OpenSSH client,
// with options that keep it non-interactive and strict, and a fixed remote
// command. Nothing from a saved host can become an option or a shell word:
// the address is checked before it is ever passed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ravlin::hosts {

// The command run on the other machine.
inline constexpr std::string_view kRemoteCommand = "ravlin-manager bridge";

// A saved address: "host", "user@host", "user@host:port", "[v6]:port", or an
// alias from ~/.ssh/config.
struct SshTarget {
    std::string destination;  // "user@host" as ssh takes it
    std::optional<int> port;
};
Result<SshTarget> parse_ssh_target(std::string_view text);

// The client's arguments (without the program name) for one connection that
// runs `remote_command`. `config_file` is passed with -F when set:
// OpenSSH finds ~/.ssh through the user database, not $HOME.
std::vector<std::string> ssh_arguments(const SshTarget& target, const std::optional<std::string>& config_file,
                                       std::string_view remote_command = kRemoteCommand);
// "$HOME/.ssh/config" when that file exists.
std::optional<std::string> user_ssh_config();

// What went wrong when ssh ended before the bridge answered. `code` is one
// of: unreachable, auth, host_key_unknown, host_key_changed, missing,
// no_bridge, failed.
struct SshFailure {
    std::string code;
    std::string message;
    std::optional<std::string> fingerprint;  // "ED25519 SHA256:…", for host keys
};
// `err` is ssh's standard error; `fingerprint` the key seen (when known).
SshFailure classify_ssh_failure(std::string_view host, std::string_view ssh, std::optional<int> exit_code,
                                std::string_view err, std::optional<std::string> fingerprint = std::nullopt);
// The last line of ssh's complaint, which names the cause.
std::string ssh_complaint(std::string_view err);
// The key the server offered, from `ssh -v` output ("Server host key: TYPE
// SHA256:…") or a changed-key warning; as "ED25519 SHA256:…".
std::optional<std::string> offered_fingerprint(std::string_view verbose_err);

}  // namespace ravlin::hosts
