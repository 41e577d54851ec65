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
cases=()  # expected (one candidate a line) and the words, "|"-separated
case_() { cases+=("$1|${*:2}"); }
case_ $'start\nstatus' sta
case_ $'--help\n--host\n--version' --
case_ get_ai_config call get_ai_c
case_ save_env_value help save_e
case_ $'--help\n--json' status --
case_ $'bash\nzsh' completion ''
case_ $'--open\n--port' serve --

fail() { printf 'FAIL %s [%s]:\n  want: %s\n  got:  %s\n' "$1" "$2" "$(echo $3)" "$(echo $4)" >&2; failed=1; }
zsh_lines=()
for c in "${cases[@]}"; do
  want=${c%%|*} words=${c#*|}
  read -ra w <<<"$words"
  [[ $words == *' ' || -z $words ]] && w+=('')
  got=$(complete_bash "${w[@]}") || { fail bash "$words" "$want" "(did not run)"; continue; }
  [ "$got" = "$want" ] || fail bash "$words" "$want" "$got"
  zsh_lines+=("ravlin-manager $words")
done
# No more operands after the one `completion` takes; no value offered for a port.
[ -z "$(complete_bash completion bash '')" ] || fail bash "completion bash " "" "$(complete_bash completion bash '')"
[ -z "$(complete_bash serve --port '')" ] || fail bash "serve --port " "" "$(complete_bash serve --port '')"

# zsh: one interactive shell for all the lines.
zsh_out=$(zsh -f "$here/zsh_complete.zsh" "$docs" "${zsh_lines[@]}") || { echo "FAIL zsh: did not run" >&2; exit 1; }
for c in "${cases[@]}"; do
  want=${c%%|*} words=${c#*|}
  got=$(awk -v head="== ravlin-manager $words" '$0 == head {on = 1; next} /^== / {on = 0} on' <<<"$zsh_out")
  [ "$got" = "$want" ] || fail zsh "$words" "$want" "$got"
done

# Sourced instead of installed: it registers itself.
zsh -fc "autoload -Uz compinit; compinit -u -D; source '$docs/_ravlin-manager'; [[ \$_comps[ravlin-manager] == _ravlin_manager ]]" ||
  { echo "FAIL zsh: sourcing the script did not register the completion" >&2; failed=1; }

[ $failed = 0 ] && echo "bash and zsh complete ravlin-manager"
exit $failed
