# The testing page's machine: a document but no env file, and a tool whose
# own doctor warns, so a doctor run shows passed and failed checks.
set -eu
mkdir -p "$HOME/.ravlin"
printf '{}' >"$HOME/.ravlin/ravlin.json"
printf '%s' '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"},{"args":["doctor"],"stdout":"Gateway: ok\nwarning: invalid key gateway.foo\n"}],"fallback":{"exit":0}}' \
  >"$NVM_BIN/ravlin.rules"
