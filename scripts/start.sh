#!/usr/bin/env bash
# Builds and starts Ravlin Manager: the window on a desktop, browser mode
# (the same interface served on 127.0.0.1) where there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
# The app alone: the tests and benchmarks are built by test.sh.
./scripts/build.sh ravlin-manager
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/ravlin-manager "$@"
fi
echo "No graphical display here: starting browser mode. Open the address below in a browser" >&2
echo "(from another machine: ssh -L PORT:127.0.0.1:PORT this-host, then open it there). Ctrl+C stops it." >&2
exec ./build/ravlin-manager serve "$@"
