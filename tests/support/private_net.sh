#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only its own
# loopback: its 127.0.0.1:18789 belongs to nobody else, so tests that bind
# the gateway's port run side by side (with each other and with other build
# folders' tests) instead of one at a time. RAVLIN_TEST_PRIVATE_NET=1 tells
# the tests' port lock that there is nothing to share.
# usage: private_net.sh COMMAND [ARGS...]   (exit 125 when no namespace can be made)
set -uo pipefail
if [ "$(id -u)" = 0 ]; then
  unshare=(unshare --net)
else
  unshare=(unshare --user --map-root-user --net)
fi
export RAVLIN_TEST_PRIVATE_NET=1
exec "${unshare[@]}" -- bash -c 'ip link set lo up || exit 125; exec "$@"' private_net "$@"
