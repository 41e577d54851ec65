#!/usr/bin/env bash
# Changes pushed vs polled, in the real window (interleaved rounds, medians):
#   1. the time from `ravlin-manager call start_service` (from outside, as a
#      script would) to the window's status dot showing the gateway running;
#   2. CPU of all the window's processes while the dashboard sits idle, and
#      their memory (PSS), against the bare window in the same run.
# "poll" is the same binary with RAVLIN_MANAGER_POLL=1: the page then asks
# every 3 s (status) and 2 s (log), as it did before changes were pushed.
# usage: bench/push_bench.sh <build dir> [rounds=3] [idle seconds=60]
set -euo pipefail
build=$(realpath "${1:?usage: bench/push_bench.sh <build dir> [rounds] [idle seconds]}")
rounds=${2:-3}
idle=${3:-60}
repo=$(cd "$(dirname "$0")/.." && pwd)
refs_src=${PERF_REFERENCES:-$repo/../shared/perf-references}
bin=$build/ravlin-manager
standin=$(find "$build" -type f -name ravlin_standin -perm -u+x | head -1)
[ -x "$bin" ] && [ -n "$standin" ] || { echo "build ravlin-manager and ravlin_standin first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"
cp -r "$refs_src/bare_window" "$work/"
chmod -R u+w "$work/bare_window"
make -s -C "$work/bare_window" >/dev/null

home=$work/home
. "$repo/bench/lib.sh"
ready_home "$home" "$standin"
# A gateway that really listens (the port is taken for the run: the tests'
# lock keeps them away meanwhile).
printf '%s' '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"},{"args":["gateway","--port","18789","**"],"gateway":{"port":18789,"max_lifetime_ms":300000}}],"fallback":{"exit":0}}' \
  >"$home/.nvm/versions/node/v22.12.0/bin/ravlin.rules"
export HOME=$home XDG_CONFIG_HOME=$home/.config RAVLIN_MANAGER_LOG=warn

cat >"$work/inside.sh" <<'EOF'
set -euo pipefail
bin=$1 bare=$2 rounds=$3 idle=$4 work=$5 lib=$6
. "$lib"
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# The moment the status dot turns to running, stamped by a mutation observer
# (the probe itself is only read every 100 ms).
probe="(() => { if (!window.__w) { window.__w = 1; new MutationObserver(() => { if (!window.__t && document.querySelector('[data-testid=status-dot]')?.dataset.state === 'running') window.__t = Date.now(); }).observe(document, { subtree: true, attributes: true, childList: true }); } return window.__t ? String(window.__t) : ''; })()"
shown_after_start() {  # mode -> ms from the call's start to the window showing it
  local out=$work/probe.out
  if [ "$1" = poll ]; then RAVLIN_MANAGER_POLL=1 RAVLIN_MANAGER_PROBE=$probe "$bin" >"$out" 2>/dev/null &
  else RAVLIN_MANAGER_PROBE=$probe "$bin" >"$out" 2>/dev/null & fi
  local win=$!
  sleep 8  # the dashboard is up and has read the stopped gateway
  local t0
  t0=$(date +%s%3N)
  "$bin" call start_service >/dev/null
  wait "$win" || true
  "$bin" call stop_service >/dev/null || true
  local shown
  shown=$(tail -1 "$out")
  [[ "$shown" =~ ^[0-9]+$ ]] && echo $((shown - t0))
}
echo "== 1. from a start by \`call\` to the window showing it ($rounds interleaved rounds)"
for mode in push poll; do : >"$work/lat_$mode"; done
for r in $(seq "$rounds"); do
  line="  round $r:"
  for mode in push poll; do
    t=$(shown_after_start $mode || true)
    [ -n "$t" ] && echo "$t" >>"$work/lat_$mode"
    line+=" $mode ${t:-?} ms"
  done
  echo "$line"
done
push=$(median <"$work/lat_push")
poll=$(median <"$work/lat_poll")
echo "  medians: pushed $push ms, polled $poll ms; ratio $(ratio "$push" "$poll") (the call itself waits for the port too)"

idle_run() {  # mode -> "cpu% pss_kB"
  case $1 in
    push) "$bin" 2>/dev/null & ;;
    poll) RAVLIN_MANAGER_POLL=1 "$bin" 2>/dev/null & ;;
    bare) "$bare" 2>/dev/null & ;;
  esac
  local top=$! p
  sleep 15
  local procs
  procs=$(descendants "$top")
  declare -A before
  for p in $procs; do before[$p]=$(ticks "$p"); done
  sleep "$idle"
  local total=0 pss=0
  for p in $procs; do
    [ -r /proc/"$p"/stat ] || continue
    local kb
    kb=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup)
    total=$((total + $(ticks "$p") - before[$p])) pss=$((pss + kb))
  done
  kill "$top"
  wait "$top" 2>/dev/null || true
  echo "$(echo "100 * $total / $hz / $idle" | bc -l) $pss"
}
echo "== 2. the dashboard idle for $idle s after 15 s to settle (gateway stopped; $rounds interleaved rounds)"
for mode in push poll bare; do : >"$work/idle_$mode"; done
for r in $(seq "$rounds"); do
  for mode in push poll bare; do idle_run $mode >>"$work/idle_$mode"; done
  printf '  round %d: push %.3f %%, poll %.3f %%, bare %.3f %% of a core\n' "$r" \
    "$(tail -1 "$work/idle_push" | cut -d' ' -f1)" "$(tail -1 "$work/idle_poll" | cut -d' ' -f1)" "$(tail -1 "$work/idle_bare" | cut -d' ' -f1)"
done
for mode in push poll bare; do
  eval "cpu_$mode=\$(cut -d' ' -f1 \"$work/idle_$mode\" | median)"
  eval "pss_$mode=\$(cut -d' ' -f2 \"$work/idle_$mode\" | median)"
done
printf '  idle CPU medians: pushed %.3f %%, polled %.3f %%, bare window %.3f %% of a core\n' "$cpu_push" "$cpu_poll" "$cpu_bare"
printf '  idle PSS medians: pushed %.1f MB, polled %.1f MB, bare window %.1f MB; pushed / bare %s\n' \
  "$(echo "$pss_push / 1024" | bc -l)" "$(echo "$pss_poll / 1024" | bc -l)" "$(echo "$pss_bare / 1024" | bc -l)" "$(ratio "$pss_push" "$pss_bare")"
EOF
flock /tmp/ravlin-test-port-18789.lock xvfb-run -a -s "-screen 0 1280x860x24" bash "$work/inside.sh" "$bin" "$work/bare_window/bare_window" \
  "$rounds" "$idle" "$work" "$repo/bench/lib.sh"
echo "== machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
