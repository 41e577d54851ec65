#!/usr/bin/env bash
# Keep-alive on a real systemd user manager (tests/support/user_manager),
# with the stand-in ravlin as the gateway. Interleaved rounds; medians; each
# figure as a ratio to its reference measured in the same rounds:
#   back after a crash: the gateway SIGKILLed -> listening again,
#     against `systemctl --user restart` -> listening;
#   Start: `ravlin-manager call start_service` (through the unit, answered
#     once it listens), against `systemctl --user start` alone, and against
#     `systemctl --user start` -> listening; `daemon-reload` alone for what a
#     Start no longer runs when the unit did not change.
# Needs root (the fixture makes a throw-away user).
#
#   bench/keep_alive_bench.sh [build-dir] [rounds]
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  here=$(cd "$(dirname "$0")" && pwd)
  build=$(cd "${1:-$here/../build}" && pwd)
  export BENCH_BUILD=$build BENCH_ROUNDS=${2:-5}
  for f in "$build/ravlin-manager" "$build/tests/support/standins/ravlin_standin"; do
    [[ -x $f ]] || { echo "missing $f: build first" >&2; exit 1; }
  done
  echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores" >&2
  # The gateway binds 18789: the tests' lock.
  flock /tmp/ravlin-test-port-18789.lock bash "$here/../tests/support/user_manager/user_manager.sh" run \
    --pass BENCH_BUILD --pass BENCH_ROUNDS -- bash "$here/keep_alive_bench.sh" --inside
  echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  exit
fi

# ---- Inside: as the throw-away user, beside its systemd --user ----
unit=ravlin-gateway.service
manager=$BENCH_BUILD/ravlin-manager
bin=$HOME/.local/bin
mkdir -p "$bin"
install -m 0755 "$BENCH_BUILD/tests/support/standins/ravlin_standin" "$bin/ravlin"
printf '%s' '{"rules":[{"args":["gateway","--port","18789","**"],"gateway":{"port":18789}}],"fallback":{"exit":1}}' \
  >"$bin/ravlin.rules"
export PATH=$bin:$PATH RAVLIN_MANAGER_LOG=error

now() { date +%s%N; }
listening() { (exec 3<>/dev/tcp/127.0.0.1/18789) 2>/dev/null; }
wait_listening() {
  for _ in $(seq 1 3000); do listening && return; sleep 0.005; done
  echo "the gateway did not listen" >&2
  exit 1
}
ms() { echo $((($2 - $1) / 1000000)); }
# A new round begins with systemd's start counter at zero (5 starts in 2 min).
fresh() { systemctl --user reset-failed "$unit" 2>/dev/null || true; }

"$manager" call set_background_settings '{"keepGatewayRunning":true}' >/dev/null
"$manager" call start_service >/dev/null

declare -a killed restarted call_start bare_start bare_listen reload
for ((r = 0; r < BENCH_ROUNDS; r++)); do
  fresh
  pid=$(systemctl --user show -p MainPID --value "$unit")
  [[ $pid =~ ^[1-9][0-9]*$ ]] || { echo "no gateway under the unit" >&2; exit 1; }
  t0=$(now); kill -KILL "$pid"; wait_listening; t1=$(now)
  killed+=("$(ms "$t0" "$t1")")

  fresh
  t0=$(now); systemctl --user restart "$unit"; wait_listening; t1=$(now)
  restarted+=("$(ms "$t0" "$t1")")

  "$manager" call stop_service >/dev/null
  fresh
  t0=$(now); "$manager" call start_service >/dev/null; t1=$(now)
  call_start+=("$(ms "$t0" "$t1")")

  systemctl --user stop "$unit"
  fresh
  t0=$(now); systemctl --user start "$unit"; t1=$(now); wait_listening; t2=$(now)
  bare_start+=("$(ms "$t0" "$t1")")
  bare_listen+=("$(ms "$t0" "$t2")")

  t0=$(now); systemctl --user daemon-reload; t1=$(now)
  reload+=("$(ms "$t0" "$t1")")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf (b > 0 ? "%.2f" : "n/a"), a / b}'; }
k=$(median "${killed[@]}") re=$(median "${restarted[@]}") cs=$(median "${call_start[@]}")
bs=$(median "${bare_start[@]}") bl=$(median "${bare_listen[@]}") rl=$(median "${reload[@]}")
echo "rounds: $BENCH_ROUNDS (medians, ms)"
echo "SIGKILL -> listening again:            $k   (rounds: ${killed[*]})"
echo "systemctl restart -> listening:        $re   (rounds: ${restarted[*]})"
echo "  ratio SIGKILL / restart:             $(ratio "$k" "$re")"
echo "Start through the unit (call):         $cs   (rounds: ${call_start[*]})"
echo "systemctl start alone:                 $bs   (rounds: ${bare_start[*]})"
echo "systemctl start -> listening:          $bl   (rounds: ${bare_listen[*]})"
echo "  ratio Start / systemctl start:       $(ratio "$cs" "$bs")"
echo "  ratio Start / start -> listening:    $(ratio "$cs" "$bl")"
echo "daemon-reload alone (no longer run):   $rl   (rounds: ${reload[*]})"
