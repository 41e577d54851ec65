#!/usr/bin/env bash
# The completion scripts the build generated load in bash and zsh and offer
# subcommands, options, operand choices and the bridge's command names.
# usage: completion_test.sh <docs folder of the build>
set -euo pipefail
docs=$1
here=$(cd "$(dirname "$0")" && pwd)
failed=0

# What bash's completion puts in COMPREPLY for the words (the last is being typed).
complete_bash() {
  bash --norc --noprofile -c '
    source "$1"; shift
    complete -p ravlin-manager >/dev/null || exit 3
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _ravlin_manager
    printf "%s\n" "${COMPREPLY[@]}" | sort -u | sed "/^$/d"' bash "$docs/ravlin-manager.bash" ravlin-manager "$@"
}
complete_zsh() {
  # The trailing space of "call get_config " is a word of its own in bash; zsh takes the line as typed.
  local line="ravlin-manager"
  for w in "$@"; do line+=" $w"; done
  zsh -f "$here/zsh_complete.zsh" "$docs" "$line"
}

check() {  # shell, expected (one a line), words...
  local shell=$1 want=$2; shift 2
  local got
  got=$("complete_$shell" "$@") || { echo "FAIL $shell [$*]: the completion did not run" >&2; failed=1; return; }
  if [ "$got" != "$want" ]; then
    printf 'FAIL %s [%s]:\n  want: %s\n  got:  %s\n' "$shell" "$*" "$(echo $want)" "$(echo $got)" >&2
    failed=1
  fi
}

for shell in bash zsh; do
  check $shell $'start\nstatus' sta
  check $shell $'--help\n--version' --
  check $shell 'get_config' call get_co
  check $shell $'save_env_value' help save_e
  check $shell $'--help\n--json' status --
  check $shell $'bash\nzsh' completion ''
  check $shell $'--open\n--port' serve --
done
# No more operands after the one `completion` takes; no value offered for a port.
check bash '' completion bash ''
check bash '' serve --port ''

# Sourced instead of installed: it registers itself.
zsh -fc "autoload -Uz compinit; compinit -u -D; source '$docs/_ravlin-manager'; [[ \$_comps[ravlin-manager] == _ravlin_manager ]]" ||
  { echo "FAIL zsh: sourcing the script did not register the completion" >&2; failed=1; }

[ $failed = 0 ] && echo "bash and zsh complete ravlin-manager"
exit $failed
