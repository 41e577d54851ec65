#!/usr/bin/env zsh
# Prints what zsh offers for each LINE followed by a Tab: "== LINE", then one
# candidate a line. A real interactive zsh on a pseudo-terminal (zpty) with
# the completion functions of FOLDER, whose compadd also prints every match.
# usage: zsh_complete.zsh FOLDER LINE...
zmodload zsh/zpty
zpty z zsh -f -i
out=''
# Reads the shell's output until it has printed the marker.
wait_for() {
  local line i
  for i in {1..600}; do
    if zpty -rt z line; then out+=$line$'\n'; [[ $line == *"$1"* ]] && return 0; else sleep 0.02; fi
  done
  print -u2 "zsh printed no $1:"; print -u2 -r -- "$out"; return 1
}
zpty -w z "PROMPT=''; RPROMPT=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D; print '<rea''dy>'"
wait_for '<ready>' || exit 1
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; (( $#hits )) || return 1; print -lr -- "<h""it>"${^hits}; builtin compadd "$@" }; print "<defi""ned>"'
wait_for '<defined>' || exit 1
for line in "${@[2,-1]}"; do
  out=''
  # Keys are read in order: the Tab completes before Ctrl-U empties the line.
  zpty -w -n z "$line"$'\t'
  zpty -w z $'\C-u''print "<d""one>"'
  wait_for '<done>' || exit 1
  print -r -- "== $line"
  print -r -- "$out" | tr -d '\r' | grep -ao '<hit>[^<]*' | sed 's/<hit>//; s/[[:space:]].*//; s/\x1b.*//' | sort -u
done
zpty -d z
