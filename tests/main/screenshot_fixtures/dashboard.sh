#!/usr/bin/env bash
# A gateway log with stamped lines on both streams, so the live log panel
# shows content (and its colours) in the picture.
set -euo pipefail
logs=$HOME/.ravlin/logs
mkdir -p "$logs"
cat >"$logs/gateway.log" <<'LOG'
2025-01-10T09:00:01.120Z [gateway] starting on port 18789
2025-01-10T09:00:01.480Z [gateway] info listening on 127.0.0.1:18789
2025-01-10T09:00:03.010Z [telegram] info connected as @ravlin_bot
2025-01-10T09:00:09.550Z [agent:main] info reply sent (412 tokens)
LOG
cat >"$logs/gateway.err.log" <<'LOG'
2025-01-10T09:00:02.200Z [discord] warn rate limited, retrying in 2s
2025-01-10T09:00:05.870Z [slack] Error: invalid_auth (check the bot token)
LOG
