#!/usr/bin/env bash
# CPU used by the manager and its WebKit processes while the dashboard sits
# idle (its polls only), over a window of N seconds after the page settled.
# usage: bench/ui_idle_cpu.sh [path/to/ravlin-manager] [seconds]
set -euo pipefail
bin=${1:-build/ravlin-manager}
window=${2:-300}
home=$(mktemp -d)
trap 'kill "$app" 2>/dev/null || true; rm -rf "$home"' EXIT
if [ -n "${DISPLAY:-}" ]; then
  HOME=$home "$bin" 2>/dev/null &
else
  HOME=$home xvfb-run -a "$bin" 2>/dev/null &
fi
sleep 10
app=$(pgrep -n -x ravlin-manager)
tree() { echo "$app"; pgrep -P "$app" || true; }
ticks() {  # utime + stime of the process and its reaped children, in clock ticks
  local sum=0
  for pid in $(tree); do
    read -r -a f < <(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    sum=$((sum + f[11] + f[12] + f[13] + f[14]))
  done
  echo "$sum"
}
hz=$(getconf CLK_TCK)
before=$(ticks)
sleep "$window"
after=$(ticks)
used=$(echo "($after - $before) / $hz" | bc -l)
printf 'processes: %s\n' "$(tree | xargs -n1 -I{} cat /proc/{}/comm | tr '\n' ' ')"
printf 'CPU over %d s idle: %.2f s (%.2f%% of one core)\n' "$window" "$used" "$(echo "100 * $used / $window" | bc -l)"
