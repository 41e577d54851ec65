# The security page's machine: an env file readable by others and without
# a token, a risky skill, and no socket listing from this machine's tools.
set -eu
mkdir -p "$HOME/.ravlin"
printf 'export OPENAI_API_KEY="sk-test"\n' >"$HOME/.ravlin/env"
chmod 644 "$HOME/.ravlin/env"
printf '{"permissions":{"fileAccess":"full"}}' >"$HOME/.ravlin/ravlin.json"
for tool in netstat ss; do
  install -m 0755 "$STANDIN" "$NVM_BIN/$tool"
  printf '{"rules":[],"fallback":{"exit":1}}' >"$NVM_BIN/$tool.rules"
done
printf '%s' '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"},{"args":["skills","list","--json"],"stdout":"[{\"name\":\"shell-runner\",\"description\":\"Runs commands\"}]"}],"fallback":{"exit":1}}' \
  >"$NVM_BIN/ravlin.rules"
