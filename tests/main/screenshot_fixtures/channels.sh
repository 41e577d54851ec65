#!/usr/bin/env bash
# The channels page with Feishu (plugin installed) selected, WhatsApp and QQ
# Bot configured, the others not.
set -euo pipefail
mkdir -p "$HOME/.ravlin"
cat >"$HOME/.ravlin/ravlin.json" <<'JSON'
{
  "channels": {
    "feishu": {"enabled": true, "appId": "cli_a1b2c3", "appSecret": "s3cr3t", "connectionMode": "websocket", "domain": "feishu", "requireMention": false},
    "whatsapp": {"enabled": true, "dmPolicy": "pairing", "groupPolicy": "allowlist"},
    "qqbot": {"enabled": true, "appId": "102030"}
  },
  "plugins": {"allow": ["feishu", "whatsapp", "qqbot"], "entries": {"feishu": {"enabled": true}}}
}
JSON
printf 'export RAVLIN_FEISHU_TESTCHATID="oc_7f3e"\n' >"$HOME/.ravlin/env"
printf '%s' '{"rules":[{"args":["--version"],"stdout":"1.0.0\n"},{"args":["plugins","list"],"stdout":"feishu  0.3.1  enabled\n"}],"fallback":{"exit":1}}' \
  >"$NVM_BIN/ravlin.rules"
