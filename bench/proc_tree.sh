# Process-tree helpers shared by the whole-process benchmarks (sourced).
descendants() {  # the process and every process below it
  local todo=("$1") out=()
  while ((${#todo[@]})); do
    local p=${todo[0]}
    todo=("${todo[@]:1}")
    out+=("$p")
    for c in $(cat /proc/"$p"/task/*/children 2>/dev/null); do todo+=("$c"); done
  done
  echo "${out[@]}"
}
ticks() {  # utime + stime + reaped children's, in clock ticks
  local f
  read -r -a f < <(sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
  echo $((f[11] + f[12] + f[13] + f[14]))
}
hz=$(getconf CLK_TCK)
