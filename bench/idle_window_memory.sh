#!/usr/bin/env bash
# Memory of the idle window: proportional set size (PSS) of the manager and
# the WebKit processes it started, a few seconds after the page loaded.
# usage: bench/idle_window_memory.sh [path/to/ravlin-manager] [seconds]
set -euo pipefail
bin=${1:-build/ravlin-manager}
settle=${2:-10}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home xvfb-run -a "$bin" 2>/dev/null &
sleep "$settle"
app=$(pgrep -n -x ravlin-manager)
pss() { awk '/^Pss:/ {print $2}' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
total=0
for pid in $app $(pgrep -P "$app" || true); do
  kb=$(pss "$pid")
  printf '%-8s %-24s %8d kB\n' "$pid" "$(cat /proc/$pid/comm)" "$kb"
  total=$((total + kb))
done
printf 'total PSS: %d kB (%.1f MB)\n' "$total" "$(echo "$total/1024" | bc -l)"
kill "$app"
wait 2>/dev/null || true
