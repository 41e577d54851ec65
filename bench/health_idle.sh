#!/usr/bin/env bash
# The resource sampling's idle cost: CPU time of an idle `ravlin-manager
# serve` (its crash watch looking every 3 s, no page open) with the sampling
# on and off (RAVLIN_MANAGER_SAMPLING=off), interleaved rounds, a stand-in
# gateway running on 18789 the whole time. Prints the medians and the ratio.
#
#   bench/health_idle.sh <build dir> [seconds per round] [rounds]
set -euo pipefail
build=$(cd "${1:?usage: health_idle.sh <build dir> [seconds] [rounds]}" && pwd)
seconds=${2:-60}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

manager=$build/ravlin-manager
standin=$build/tests/support/standins/ravlin_standin
[ -x "$manager" ] && [ -x "$standin" ] || { echo "build ravlin-manager and ravlin_standin first" >&2; exit 1; }

home=$(mktemp -d /tmp/ravlin-idle-XXXXXX)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null || true
  HOME=$home XDG_CONFIG_HOME=$home/.config "$manager" call stop_service >/dev/null 2>&1 || true
  rm -rf "$home"
}
trap cleanup EXIT

ready_home "$home" "$standin"
printf '%s' '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"},{"args":["gateway","--port","18789","**"],"gateway":{"port":18789,"log_interval_ms":1000}}],"fallback":{"exit":0}}' \
  >"$home/.nvm/versions/node/v22.12.0/bin/ravlin.rules"

# The port is shared with the tests of every worktree.
exec 9>/tmp/ravlin-test-port-18789.lock
flock 9
env=(HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" PATH="$PATH" RAVLIN_MANAGER_LOG=warn)
env "${env[@]}" "$manager" call start_service >/dev/null 2>&1

# CPU time of every thread, in nanoseconds (schedstat is finer than the clock ticks).
cpu_ns() {
  local sum=0 t
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$t" 2>/dev/null || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}

measure() {  # on | off → CPU percent of one core
  local extra=()
  [ "$1" = off ] && extra=(RAVLIN_MANAGER_SAMPLING=off)
  env "${env[@]}" "${extra[@]}" "$manager" serve --port 0 >/dev/null 2>&1 &
  serve_pid=$!
  sleep 5  # started, first looks taken
  local a b
  a=$(cpu_ns "$serve_pid")
  sleep "$seconds"
  b=$(cpu_ns "$serve_pid")
  kill "$serve_pid"
  wait "$serve_pid" 2>/dev/null || true
  serve_pid=
  printf '%.4f\n' "$(echo "scale=6; ($b - $a) / ($seconds * 10000000)" | bc)"
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

on=() off=()
for ((r = 1; r <= rounds; r++)); do
  on+=("$(measure on)")
  off+=("$(measure off)")
  echo "round $r: sampling on ${on[-1]} %, off ${off[-1]} % of one core" >&2
done
m_on=$(printf '%s\n' "${on[@]}" | median)
m_off=$(printf '%s\n' "${off[@]}" | median)
echo "idle serve, ${seconds} s x ${rounds} rounds, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "sampling on:  $m_on % of one core (median)"
echo "sampling off: $m_off % of one core (median)"
printf 'ratio on/off: %.2f\n' "$(echo "scale=4; $m_on / $m_off" | bc)"
