#!/usr/bin/env bash
# Fuzzes the argument reader, the document reader and writer, and the env
# file's reader and writer under AddressSanitizer and UndefinedBehaviorSanitizer
# (libFuzzer, clang), each for a set time, and reports executions and crashes.
#
#   bench/fuzz.sh [seconds per target, default 60] [seed, default 1]
#
# Builds into build/fuzz/ (its own objects: clang with the sanitizers, apart
# from the CMake build). A crash leaves its input in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
seed=${2:-1}
out=build/fuzz
mkdir -p "$out/artifacts"

command -v clang++ >/dev/null || { echo "needs clang++ (Debian: clang libclang-rt-14-dev)" >&2; exit 1; }

flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc)
core=(src/base/json_reader.cpp src/base/text.cpp src/base/registry.cpp src/base/files.cpp
      src/commands/config/document.cpp src/commands/config/env_file.cpp src/commands/config/paths.cpp)
libs=(-lfmt)

# A few seeds per target; the fuzzer mutates from there.
seed_dir() {
  local name=$1 dir=$out/corpus/$1
  mkdir -p "$dir"
  case $name in
    args_fuzz)
      printf '%s' '{"key":"K","value":"v","lines":3,"port":80,"issueIds":["a"],"enabled":true,"x":1.5}' >"$dir/s1"
      printf '%s' '{"models":[{"id":"m","contextWindow":200000,"input":["text"]}],"config":{"a":[1,{"b":null}]}}' >"$dir/s2"
      printf '%s' '[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]' >"$dir/s3"
      ;;
    document_fuzz)
      printf '%s' '{"gateway":{"auth":{"mode":"token","token":"t"},"mode":"local"},"models":{"providers":{"p":{"apiKey":"k","baseUrl":"https://x","models":[{"id":"m","contextWindow":128000,"cost":0.5}]}}}}' >"$dir/s1"
      printf '%s' '{"s":"q\" \\ \n \u0001 \ud83e\udd9e \u2028","n":[-0,18446744073709551615,-9223372036854775808,1e300,0.1]}' >"$dir/s2"
      printf '%s' '{"a":{"a":{"a":{"a":{"a":{"a":[[[[[[[]]]]]]]}}}}}}' >"$dir/s3"
      ;;
    env_fuzz)
      printf 'KEY\0value\0export A="1"\r\nexport KEY="old"\r\n' >"$dir/s1"
      printf 'KEY\0a$b\0# c\n  export KEY=x\nexport KEY='"'"'y'"'"'\nPLAIN=1' >"$dir/s2"
      printf 'K1\0\0' >"$dir/s3"
      ;;
  esac
  echo "$dir"
}

total_runs=0
total_crashes=0
printf '%-16s %12s %10s %8s\n' target executions exec/s crashes
for src in bench/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  bin=$out/$name
  if [ ! -x "$bin" ] || [ -n "$(find src bench/fuzz -newer "$bin" \( -name '*.cpp' -o -name '*.h' \) -print -quit)" ]; then
    clang++ "${flags[@]}" "$src" "${core[@]}" "${libs[@]}" -o "$bin"
  fi
  corpus=$(seed_dir "$name")
  log=$out/$name.log
  marker=$out/$name.start
  touch "$marker"
  set +e
  "$bin" "$corpus" -seed="$seed" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
    -artifact_prefix="$out/artifacts/$name-" -print_final_stats=1 >"$log" 2>&1
  status=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  crashes=$(find "$out/artifacts" -name "$name-*" -newer "$marker" | wc -l)
  [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes=1
  printf '%-16s %12s %10s %8s\n' "$name" "${runs:-0}" "${rate:-0}" "$crashes"
  total_runs=$((total_runs + ${runs:-0}))
  total_crashes=$((total_crashes + crashes))
  if [ "$status" -ne 0 ]; then
    echo "  $name failed (exit $status); see $log" >&2
    grep -m5 -E 'ERROR|SUMMARY|Test unit written' "$log" >&2 || true
  fi
done
printf '%-16s %12s %10s %8s\n' total "$total_runs" "" "$total_crashes"
[ "$total_crashes" -eq 0 ]
