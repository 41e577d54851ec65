#!/usr/bin/env bash
# Configures and builds in build/: everything, or only the targets named.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset ci >/dev/null
if (($#)); then
  cmake --build --preset ci -j"$(nproc)" --target "$@"
else
  cmake --build --preset ci -j"$(nproc)"
fi
