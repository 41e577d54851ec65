#pragma once
// The command-line forms of the configuration history, backups and the
// diagnostics bundle, each a thin layer over its command:
//
//   ravlin-manager config history | diff ID | restore ID
//   ravlin-manager backup FILE [--with-secrets]
//   ravlin-manager restore FILE [--yes]
//   ravlin-manager diagnostics [FILE]
#include <cstdio>
#include <optional>

#include "base/registry.h"

namespace ravlin {

// The exit status, or nothing when the arguments are none of these forms.
// `confirm` asks the user (restore without --yes); tests pass their own.
std::optional<int> run_config_cli(const Registry& registry, int argc, const char* const* argv, std::FILE* out,
                                   std::FILE* err, bool (*confirm)(std::FILE* out) = nullptr);

}  // namespace ravlin
