#!/usr/bin/env bash
# Time from process start to the dashboard's first rendered frame in the real
# window (status card in the document, then one animation frame), over N runs.
# usage: bench/ui_first_frame.sh [path/to/ravlin-manager] [runs]
set -euo pipefail
bin=${1:-build/ravlin-manager}
runs=${2:-5}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# The observer is installed on the first probe tick of the page's document and
# stamps the frame after the status card appears; the probe then answers it.
probe="(window.__o ??= (new MutationObserver(() => { if (!window.__s && document.querySelector('[data-testid=status-card]')) { window.__s = 1; requestAnimationFrame(() => { window.__t = Date.now(); }); } }).observe(document, { subtree: true, childList: true }), 1), window.__t)"
for i in $(seq "$runs"); do
  start=$(date +%s%3N)
  if [ -n "${DISPLAY:-}" ]; then  # an X server already up: only the app's own time
    shown=$(HOME=$home RAVLIN_MANAGER_PROBE="$probe" "$bin" 2>/dev/null | tail -1)
  else
    shown=$(HOME=$home RAVLIN_MANAGER_PROBE="$probe" xvfb-run -a "$bin" 2>/dev/null | tail -1)
  fi
  echo "run $i: $((shown - start)) ms"
done
