#pragma once
// Finding the managed tool and Node.js where a desktop program's short search
// path would miss them (nvm, fnm, volta, asdf, mise, Homebrew, npm's prefix).
// Nothing is cached and nothing fails: each call looks again.
#include <optional>
#include <string>
#include <vector>

namespace ravlin::shell {

// The search path every child that runs the tool, node, npm or a script gets.
std::string get_extended_path();
// A path, the bare name "ravlin" (found on the manager's own PATH), or nothing.
std::optional<std::string> find_ravlin_path();
// What `node --version` prints, or nothing.
std::optional<std::string> find_node_version();

// The candidate lists, in the order they are tried (exposed for tests).
std::vector<std::string> ravlin_candidates();
std::vector<std::string> node_candidates();

}  // namespace ravlin::shell
