# Helpers shared by the whole-process benchmarks (sourced).

# A ready machine in a temporary HOME: nvm's default Node with stand-in
# node, npm and ravlin (no call reaches the network).
ready_home() {  # home folder, stand-in program
  local nvm_bin=$1/.nvm/versions/node/v22.12.0/bin
  mkdir -p "$nvm_bin" "$1/.nvm/alias" "$1/.config"
  echo v22.12.0 >"$1/.nvm/alias/default"
  local tool rules
  for tool in node npm ravlin; do
    case $tool in
      node) rules='{"rules":[{"args":["--version"],"stdout":"v22.12.0\n"}],"fallback":{"exit":1}}' ;;
      npm) rules='{"rules":[{"args":["view","ravlin","version"],"stdout":"1.0.0\n"}],"fallback":{"exit":1}}' ;;
      ravlin) rules='{"rules":[{"args":["--version"],"stdout":"1.0.0\n"}],"fallback":{"exit":1}}' ;;
    esac
    install -m 0755 "$2" "$nvm_bin/$tool"
    printf '%s' "$rules" >"$nvm_bin/$tool.rules"
  done
}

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
