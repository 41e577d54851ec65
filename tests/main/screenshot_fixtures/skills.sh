# The skills page with some history: two skills installed through the tool,
# one enabled with its settings, a builtin one enabled.
set -euo pipefail
mkdir -p "$HOME/.ravlin"
cat >"$HOME/.ravlin/ravlin.json" <<'JSON'
{
  "plugins": {
    "allow": ["brave-search", "github"],
    "entries": {
      "brave-search": {"enabled": true, "apiKey": "BSA-screenshot"},
      "github": {"enabled": true, "token": "ghp_screenshot"},
      "voice-call": {"enabled": false}
    }
  }
}
JSON
printf '%s' '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"},{"args":["plugins","list"],"stdout":"@ravlin/voice-call 1.0.0\ngithub 2.1.0\n"}],"fallback":{"exit":1}}' >"$NVM_BIN/ravlin.rules"
