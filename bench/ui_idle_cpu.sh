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
ticks() {  # utime + stime of a process and of its reaped children, in clock ticks
  local f
  read -r -a f < <(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  echo $((f[11] + f[12] + f[13] + f[14]))
}
hz=$(getconf CLK_TCK)
pids=$(tree)
declare -A before
for pid in $pids; do before[$pid]=$(ticks "$pid"); done
sleep "$window"
total=0
for pid in $pids; do
  d=$(($(ticks "$pid") - before[$pid]))
  total=$((total + d))
  printf '%-8s %-18s %7.2f s\n' "$pid" "$(cat /proc/$pid/comm)" "$(echo "$d / $hz" | bc -l)"
done
used=$(echo "$total / $hz" | bc -l)
printf 'CPU over %d s idle: %.2f s (%.2f%% of one core)\n' "$window" "$used" "$(echo "100 * $used / $window" | bc -l)"
