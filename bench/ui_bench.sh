#!/usr/bin/env bash
# The interface's figures, in the real window on a virtual display, with
# stand-in tools in a temporary HOME (a ready machine; no call reaches the
# network):
#   1. time from process start to the dashboard's first rendered frame;
#   2. JavaScript shipped, raw and gzip -9;
#   3. CPU of the manager and its WebKit processes while the dashboard sits
#      idle (its polls only) for a window of seconds.
# usage: bench/ui_bench.sh <build dir> [runs=5] [idle seconds=300]
set -euo pipefail
build=${1:?usage: bench/ui_bench.sh <build dir> [runs] [idle seconds]}
runs=${2:-5}
idle=${3:-300}
bin=$build/ravlin-manager
standin=$(find "$build" -type f -name ravlin_standin -perm -u+x | head -1)
[ -x "$bin" ] && [ -n "$standin" ] || { echo "build ravlin-manager and ravlin_standin first" >&2; exit 1; }

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
. "$(dirname "$0")/lib.sh"
ready_home "$home" "$standin"

echo "== JavaScript shipped ($build/ui-dist)"
total_raw=0 total_gz=0
for f in "$build"/ui-dist/assets/*.js; do
  raw=$(stat -c %s "$f")
  gz=$(gzip -9 -c "$f" | wc -c)
  total_raw=$((total_raw + raw)) total_gz=$((total_gz + gz))
  printf '  %-40s %8d B raw  %8d B gzip\n' "$(basename "$f")" "$raw" "$gz"
done
printf '  total                                    %8d B raw  %8d B gzip\n' "$total_raw" "$total_gz"

# Runs inside one virtual display, so the X server's own start is not counted
# (a desktop already has one).
cat >"$home/inside.sh" <<'EOF'
set -euo pipefail
bin=$1 runs=$2 idle=$3
# The probe is evaluated every 100 ms from the start; on the page's first tick
# it installs an observer that stamps the animation frame after the status
# card is inserted. A stamp from an observer installed too late is refused.
probe="(window.__o ??= (document.querySelector('[data-testid=status-card]') ? (window.__late = 1) : new MutationObserver(() => { if (!window.__s && document.querySelector('[data-testid=status-card]')) { window.__s = 1; requestAnimationFrame(() => { window.__t = Date.now(); }); } }).observe(document, { subtree: true, childList: true }), 1), window.__late ? 'late' : window.__t)"
echo "== Process start to first dashboard frame ($runs runs)"
times=()
for i in $(seq "$runs"); do
  start=$(date +%s%3N)
  shown=$(RAVLIN_MANAGER_PROBE=$probe "$bin" 2>/dev/null | tail -1)
  if [ "$shown" = late ] || [ -z "$shown" ]; then echo "  run $i: no measurement ($shown)"; continue; fi
  times+=($((shown - start)))
  echo "  run $i: $((shown - start)) ms"
done
if ((${#times[@]})); then
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  echo "  median: ${sorted[$(( ${#sorted[@]} / 2 ))]} ms, min ${sorted[0]} ms, max ${sorted[-1]} ms"
fi

echo "== CPU while the dashboard sits idle ($idle s, after 15 s to settle)"
"$bin" 2>/dev/null &
app=$!
sleep 15
. "$PERF_BENCH_DIR/lib.sh"
pids=$(descendants "$app")
declare -A before
for p in $pids; do before[$p]=$(ticks "$p"); done
sleep "$idle"
total=0 total_pss=0
for p in $pids; do
  [ -r /proc/"$p"/stat ] || continue
  d=$(($(ticks "$p") - before[$p]))
  total=$((total + d))
  pss=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup)
  total_pss=$((total_pss + pss))
  printf '  %-8s %-22s %7.2f s CPU  %6d kB RSS  %6d kB PSS\n' "$p" "$(cat /proc/"$p"/comm)" "$(echo "$d / $hz" | bc -l)" \
    "$(awk '/VmRSS/ {print $2}' /proc/"$p"/status)" "$pss"
done
used=$(echo "$total / $hz" | bc -l)
printf '  total: %.2f s CPU in %d s = %.2f%% of one core\n' "$used" "$idle" "$(echo "100 * $used / $idle" | bc -l)"
# Proportional set size shares each library page among its users: the
# memory the idle window really costs.
printf '  memory of the idle window (PSS, all processes): %.1f MB\n' "$(echo "$total_pss / 1024" | bc -l)"
kill "$app"
wait "$app" 2>/dev/null || true
EOF
PERF_BENCH_DIR=$(cd "$(dirname "$0")" && pwd) HOME=$home XDG_CONFIG_HOME=$home/.config xvfb-run -a -s "-screen 0 1280x860x24" bash "$home/inside.sh" "$bin" "$runs" "$idle"
