#!/usr/bin/env bash
# Builds and starts Ravlin Manager.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/ravlin-manager "$@"
fi
echo "No graphical display here. To see the window on a virtual display: xvfb-run ./build/ravlin-manager" >&2
exit 1
