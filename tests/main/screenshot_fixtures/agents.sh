#!/usr/bin/env bash
# Three agents for the agents page: the default main agent, one with five
# channel bindings (three chips and "+2") and one with a role description.
set -euo pipefail
mkdir -p "$HOME/.ravlin"
cat >"$HOME/.ravlin/ravlin.json" <<'JSON'
{
  "agents": {
    "defaults": {"workspace": "~/.ravlin/workspace"},
    "list": [
      {"id": "main", "default": true, "workspace": "~/.ravlin/workspace",
       "identity": {"name": "Main Agent", "emoji": "🤖", "theme": "通用智能助手"},
       "subagents": {"allowAgents": ["*"]}},
      {"id": "coder", "workspace": "~/.ravlin/workspace-coder", "model": "anthropic/claude-sonnet-4-5",
       "identity": {"name": "代码审查员", "emoji": "👨‍💻"},
       "sandbox": {"mode": "non-main"}, "tools": {"profile": "coding", "allow": ["browser", "read", "write"]},
       "groupChat": {"mentionPatterns": ["@coder"]}},
      {"id": "researcher", "workspace": "~/.ravlin/workspace-researcher",
       "identity": {"name": "研究员小李", "emoji": "🧑‍🔬", "theme": "查资料、写调研报告"}}
    ]
  },
  "bindings": [
    {"agentId": "coder", "match": {"channel": "telegram"}},
    {"agentId": "coder", "match": {"channel": "discord"}},
    {"agentId": "coder", "match": {"channel": "slack", "accountId": "work"}},
    {"agentId": "coder", "match": {"channel": "feishu"}},
    {"agentId": "coder", "match": {"channel": "wechat"}},
    {"agentId": "researcher", "match": {"channel": "dingtalk"}}
  ]
}
JSON
