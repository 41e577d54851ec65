#!/usr/bin/env bash
# Whole-process figures of Ravlin Manager, each against its reference
# program in the same run (interleaved rounds, medians; the machine may be
# shared, so read the ratios, not the absolute times):
#   1. browser mode: POST /api/invoke of a light command (check_port_in_use)
#      at concurrency 1 over one kept-open connection, with wrk and from
#      Chromium, vs a bare cpp-httplib server with TCP_NODELAY;
#   2. browser mode's memory (PSS) vs that bare server;
#   3. `ravlin-manager call check_port_in_use` as a whole process vs /bin/true;
#   4. CPU of all the window's processes while the dashboard (and then the
#      logs page) sits idle vs the bare window;
#   5. process start to the first dashboard frame vs the bare window with a
#      static page, and with this project's page (no core behind it);
#   6. memory of the idle window (PSS, all processes) vs the bare window
#      (4 and 6 also for the bare window with this page: what the page costs).
# The reference programs are built from their sources into a temporary
# folder (PERF_REFERENCES, default ../shared/perf-references beside the
# repository). Stand-in tools in a temporary HOME: no call reaches the network.
# usage: [PERF_ONLY=window] bench/perf.sh <build dir> [rounds=5] [idle seconds=60] [idle rounds=1]
set -euo pipefail
build=$(realpath "${1:?usage: bench/perf.sh <build dir> [rounds] [idle seconds] [idle rounds]}")
rounds=${2:-5}
idle=${3:-60}
idle_rounds=${4:-1}
repo=$(cd "$(dirname "$0")/.." && pwd)
refs_src=${PERF_REFERENCES:-$repo/../shared/perf-references}
bin=$build/ravlin-manager
standin=$(find "$build" -type f -name ravlin_standin -perm -u+x | head -1)
[ -x "$bin" ] && [ -x "$build/ravlin-manager-window" ] && [ -n "$standin" ] ||
  { echo "build ravlin-manager and ravlin_standin first" >&2; exit 1; }
for tool in wrk xvfb-run python3 node make cc c++; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at start"

# The references, from their sources (never built where they are kept).
cp -r "$refs_src/bare_window" "$refs_src/bare_http" "$work/"
chmod -R u+w "$work/bare_window" "$work/bare_http"
make -s -C "$work/bare_window" >/dev/null
make -s -C "$work/bare_http" >/dev/null
bare_window=$work/bare_window/bare_window
bare_http=$work/bare_http/bare_http

home=$work/home
. "$(dirname "$0")/lib.sh"
ready_home "$home" "$standin"
export HOME=$home XDG_CONFIG_HOME=$home/.config RAVLIN_MANAGER_LOG=warn

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
pss_kb() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# PERF_ONLY=window: only the window's figures (4 to 6).
if [ "${PERF_ONLY:-}" != window ]; then
# ---------------------------------------------------------------- browser mode
"$bin" serve --port 0 >"$work/serve.out" 2>"$work/serve.log" &
app_pid=$!
pids+=("$app_pid")
bare_port=$(free_port)
"$bare_http" "$bare_port" --nodelay >/dev/null 2>&1 &
bare_pid=$!
pids+=("$bare_pid")
for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
address=$(head -1 "$work/serve.out")
app_origin=${address%%/#*}
export TOKEN=${address##*#token=}
cat >"$work/invoke.lua" <<'EOF'
wrk.method = "POST"
wrk.body = '{"cmd":"check_port_in_use","args":{"port":1}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Ravlin-Session"] = os.getenv("TOKEN")
EOF
# wrk's median latency in microseconds, and its requests per second.
wrk_round() {
  wrk -t1 -c1 -d3s --latency -s "$work/invoke.lua" "$1/api/invoke" | awk '
    / 50% / { v = $2; u = v; gsub(/[0-9.]/, "", u); sub(/[a-z]+$/, "", v);
              m = u == "us" ? 1 : u == "ms" ? 1000 : u == "s" ? 1000000 : 0; lat = v * m }
    /^Requests\/sec/ { rps = $2 }
    / Non-2xx/ { bad = 1 }
    END { if (bad) print "error"; else print lat, rps }'
}
echo "== 1. browser mode, POST /api/invoke, concurrency 1, kept-open connection ($rounds rounds of 3 s each)"
: >"$work/wrk_app"
: >"$work/wrk_bare"
for r in $(seq "$rounds"); do
  a=$(wrk_round "$app_origin")
  b=$(wrk_round "http://127.0.0.1:$bare_port")
  [ "$a" != error ] && [ "$b" != error ] || { echo "wrk: a request was refused" >&2; exit 1; }
  echo "$a" >>"$work/wrk_app"
  echo "$b" >>"$work/wrk_bare"
  printf '  round %d: app %s µs (%s/s)   bare %s µs (%s/s)\n' "$r" $a $b
done
app_lat=$(cut -d' ' -f1 "$work/wrk_app" | median)
bare_lat=$(cut -d' ' -f1 "$work/wrk_bare" | median)
printf '  wrk median latency: app %s µs, bare %s µs, ratio %s (target ≤ 2)\n' "$app_lat" "$bare_lat" "$(ratio "$app_lat" "$bare_lat")"
printf '  wrk requests/s: app %s, bare %s\n' "$(cut -d' ' -f2 "$work/wrk_app" | median)" "$(cut -d' ' -f2 "$work/wrk_bare" | median)"

echo "== 1b. the same from Chromium ($rounds rounds of 200 calls)"
chrome=$(node "$repo/bench/perf_browser.mjs" "$address" "http://127.0.0.1:$bare_port" "$rounds" 200)
python3 - "$chrome" <<'EOF'
import json, sys
d = json.loads(sys.argv[1])
for k in ("app_fetch", "app_bridge", "bare_fetch"):
    print(f"  {k:11s} median {d[k]['median']:.3f} ms  mean {d[k]['mean']:.3f} ms")
print(f"  ratio app/bare (fetch, mean): {d['app_fetch']['mean'] / d['bare_fetch']['mean']:.2f} (target ≤ 2);"
      f" through the page's bridge: {d['app_bridge']['mean'] / d['bare_fetch']['mean']:.2f}")
EOF

echo "== 2. browser mode's memory (PSS, after the runs above)"
app_pss=$(pss_kb "$app_pid")
bare_pss=$(pss_kb "$bare_pid")
printf '  app %s kB, bare %s kB, ratio %s (target ≤ 3)\n' "$app_pss" "$bare_pss" "$(ratio "$app_pss" "$bare_pss")"
kill "$app_pid" "$bare_pid"
wait "$app_pid" "$bare_pid" 2>/dev/null || true
pids=()

# ---------------------------------------------------------------- call
echo "== 3. ravlin-manager call check_port_in_use '{\"port\":1}' as a whole process (interleaved with /bin/true)"
echo "  shared libraries loaded: $(ldd "$bin" | wc -l) (the window program: $(ldd "$build/ravlin-manager-window" | wc -l))"
python3 - "$bin" $((rounds * 20)) <<'EOF'
import os, resource, statistics, subprocess, sys, time
bin, n = sys.argv[1], int(sys.argv[2])
cmds = {"call": [bin, "call", "check_port_in_use", '{"port":1}'], "true": ["/bin/true"]}
wall = {k: [] for k in cmds}
cpu = {k: [] for k in cmds}
for i in range(n):
    for k, argv in cmds.items():
        t0 = time.perf_counter()
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, ru = os.wait4(p.pid, 0)
        wall[k].append((time.perf_counter() - t0) * 1000)
        cpu[k].append((ru.ru_utime + ru.ru_stime) * 1000)
        p.returncode = os.waitstatus_to_exitcode(status)
        if p.returncode not in (0,):
            sys.exit(f"{k} exited {p.returncode}")
m = {k: statistics.median(v) for k, v in wall.items()}
c = {k: statistics.median(v) for k, v in cpu.items()}
print(f"  call: {m['call']:.2f} ms wall, {c['call']:.2f} ms CPU   /bin/true: {m['true']:.2f} ms wall, {c['true']:.2f} ms CPU"
      f"   ({n} runs each, medians)")
print(f"  ratio to /bin/true {m['call'] / m['true']:.1f}; target ≤ 10 ms wall: {'met' if m['call'] <= 10 else 'NOT met'}")
EOF

fi

# ---------------------------------------------------------------- the window
cat >"$work/inside.sh" <<'EOF'
set -euo pipefail
bin=$1 bare=$2 dist=$3 rounds=$4 idle=$5 idle_rounds=$6 work=$7
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

# The first frame is the first paint with content in it, as the web view
# reports it (the paint timing entry 'first-contentful-paint'), the same for
# all three: the app paints its dashboard (drawn into index.html at build
# time), the bare window its static card, or this page's frame.
probe="(() => { const e = performance.getEntriesByName('first-contentful-paint')[0]; return e ? String(Math.round(performance.timeOrigin + e.startTime)) : ''; })()"
first_frame() {  # kind -> ms from process start, or nothing
  local start shown
  start=$(date +%s%3N)
  case $1 in
    app) shown=$(RAVLIN_MANAGER_PROBE=$probe "$bin" 2>/dev/null | tail -1) ;;
    static) shown=$(BARE_PROBE=$probe "$bare" 2>/dev/null | tail -1) ;;
    page) shown=$(BARE_PROBE=$probe "$bare" --dir "$dist" 2>/dev/null | tail -1) ;;
  esac
  [[ "$shown" =~ ^[0-9]+$ ]] && echo $((shown - start))
}
echo "== 5. process start to first dashboard frame ($rounds interleaved rounds)"
for kind in app static page; do : >"$work/ff_$kind"; done
first_frame static >/dev/null || true  # warm the file cache
for r in $(seq "$rounds"); do
  line="  round $r:"
  for kind in app static page; do
    t=$(first_frame $kind || true)
    [ -n "$t" ] && echo "$t" >>"$work/ff_$kind"
    line+=" $kind ${t:-?} ms"
  done
  echo "$line"
done
app=$(median <"$work/ff_app")
static=$(median <"$work/ff_static")
page=$(median <"$work/ff_page")
echo "  medians: app $app ms, bare window + static page $static ms, bare window + this page $page ms"
echo "  ratio app / bare static $(ratio "$app" "$static") (target ≤ 1.15), app / bare with this page $(ratio "$app" "$page")"

. "$PERF_BENCH_DIR/lib.sh"
# The X server of this session (xvfb-run's other child): it draws for both.
xserver=
for c in $(cat /proc/"$PPID"/task/*/children); do [ "$(cat /proc/"$c"/comm)" = Xvfb ] && xserver=$c; done
idle_run() {  # kind -> "cpu% pss_kB xserver_cpu%" and a per-process table on stderr
  case $1 in
    app) "$bin" 2>/dev/null & ;;
    logs) RAVLIN_MANAGER_PAGE=logs "$bin" 2>/dev/null & ;;
    bare) "$bare" 2>/dev/null & ;;
    page) "$bare" --dir "$dist" 2>/dev/null & ;;
  esac
  local top=$! p
  sleep 15
  local procs
  procs=$(descendants "$top")
  declare -A before
  for p in $procs; do before[$p]=$(ticks "$p"); done
  local x0=0
  [ -n "$xserver" ] && x0=$(ticks "$xserver")
  sleep "$idle"
  local total=0 pss=0
  for p in $procs; do
    [ -r /proc/"$p"/stat ] || continue
    local d=$(($(ticks "$p") - before[$p])) kb
    kb=$(awk '/^Pss:/ { print $2 }' /proc/"$p"/smaps_rollup)
    total=$((total + d)) pss=$((pss + kb))
    printf '    %-6s %-22s %6.2f s CPU  %7d kB PSS\n' "$1" "$(cat /proc/"$p"/comm)" "$(echo "$d / $hz" | bc -l)" "$kb" >&2
  done
  local xd=0
  [ -n "$xserver" ] && xd=$(($(ticks "$xserver") - x0))
  kill "$top"
  wait "$top" 2>/dev/null || true
  echo "$(echo "100 * $total / $hz / $idle" | bc -l) $pss $(echo "100 * $xd / $hz / $idle" | bc -l)"
}
echo "== 4 and 6. the dashboard idle for $idle s after 15 s to settle ($idle_rounds interleaved rounds)"
# The bare window with this page (no core, no polls) shows what the page
# itself costs: the floor for the app's figures.
for kind in app logs bare page; do : >"$work/idle_$kind"; done
for r in $(seq "$idle_rounds"); do
  for kind in app logs bare page; do idle_run $kind >>"$work/idle_$kind"; done
done
cpu_app=$(cut -d' ' -f1 "$work/idle_app" | median)
cpu_bare=$(cut -d' ' -f1 "$work/idle_bare" | median)
pss_app=$(cut -d' ' -f2 "$work/idle_app" | median)
pss_bare=$(cut -d' ' -f2 "$work/idle_bare" | median)
printf '  4. idle CPU, all processes: app %.3f %%, bare window %.3f %% of one core (target ≤ 0.3 %%); bare window + this page %.3f %%\n' \
  "$cpu_app" "$cpu_bare" "$(cut -d' ' -f1 "$work/idle_page" | median)"
printf '     with the logs page open instead: app %.3f %%\n' "$(cut -d' ' -f1 "$work/idle_logs" | median)"
printf '     the X server meanwhile: with the app %.3f %%, with the bare window %.3f %%\n' \
  "$(cut -d' ' -f3 "$work/idle_app" | median)" "$(cut -d' ' -f3 "$work/idle_bare" | median)"
printf '  6. idle window PSS, all processes: app %.1f MB, bare window %.1f MB, ratio %s (target ≤ 1.1)\n' \
  "$(echo "$pss_app / 1024" | bc -l)" "$(echo "$pss_bare / 1024" | bc -l)" "$(ratio "$pss_app" "$pss_bare")"
pss_page=$(cut -d' ' -f2 "$work/idle_page" | median)
printf '     bare window + this page %.1f MB: app / that %s\n' "$(echo "$pss_page / 1024" | bc -l)" "$(ratio "$pss_app" "$pss_page")"
EOF
PERF_BENCH_DIR=$repo/bench xvfb-run -a -s "-screen 0 1280x860x24" bash ${PERF_TRACE:+-x} "$work/inside.sh" "$bin" "$bare_window" "$build/ui-dist" "$rounds" "$idle" \
  "$idle_rounds" "$work"
echo "== machine: load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
