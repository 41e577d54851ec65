#!/usr/bin/env zsh
# Prints what zsh offers for "WORDS<Tab>", one candidate a line, with the
# completion functions of FOLDER: a real interactive zsh on a pseudo-terminal
# (zpty) whose compadd also prints each match it is given.
# usage: zsh_complete.zsh FOLDER WORDS...
zmodload zsh/zpty
zpty z zsh -f -i
# Reads the shell's output until it has printed the marker.
wait_for() {
  local line i
  for i in {1..200}; do
    if zpty -rt z line; then out+=$line$'\n'; [[ $line == *"$1"* ]] && return 0; else sleep 0.05; fi
  done
  print -u2 "no $1 from zsh"; return 1
}
out=''
zpty -w z "PROMPT=''; RPROMPT=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D; print '<rea''dy>'"
wait_for '<ready>' || exit 1
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; (( $#hits )) || return 1; print -lr -- "<h""it>"${^hits}; builtin compadd "$@" }; print "<defi""ned>"'
wait_for '<defined>' || exit 1
out=''
zpty -w -n z "${*[2,-1]}"$'\t'
zpty -w z $'\C-u''print "<d""one>"'
wait_for '<done>' || exit 1
zpty -d z
print -r -- "$out" | tr -d '\r' | grep -ao '<hit>[^<]*' | sed 's/<hit>//; s/[[:space:]].*//; s/\x1b.*//' | sort -u
