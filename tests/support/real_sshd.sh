#!/usr/bin/env bash
# A real OpenSSH server on 127.0.0.1 for the ssh tests and the host
# benchmark. It runs unprivileged as a throw-away user whose home is a
# temporary folder: that user and home are "the other machine", with the
# manager under test on its PATH as `ravlin-manager`.
#
#   real_sshd.sh start DIR MANAGER_BIN CLIENT_HOME
#       DIR: an empty folder for everything of the server (made 0755);
#       CLIENT_HOME gets .ssh/{config,id_ed25519,known_hosts}: host alias `box`.
#       Writes DIR/sshd.env (SSHD_PID, SSHD_PORT, SSHD_USER, REMOTE_HOME,
#       REMOTE_BIN, HOST_KEY).
#   real_sshd.sh stop DIR
#       Ends the server and every process of its user (by id), removes the user.
#
# Exit 77 with the reason on stderr when it cannot run on this machine.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cannot() { echo "real sshd cannot run: $*" >&2; exit 77; }

find_sshd() {
  local c
  for c in "${RAVLIN_SSHD:-}" "$here/../../.test-tools/openssh-server/usr/sbin/sshd" /usr/sbin/sshd; do
    if [ -n "$c" ] && [ -x "$c" ]; then echo "$c"; return; fi
  done
  return 1
}

start() {
  local dir="$1" manager="$2" client="$3"
  [ "$(id -u)" -eq 0 ] || cannot "adding a throw-away user needs root"
  local t
  for t in useradd userdel setpriv ssh ssh-keygen python3; do
    command -v "$t" >/dev/null || cannot "$t is not installed"
  done
  local sshd
  sshd="$(find_sshd)" || cannot "no sshd (scripts/setup.sh unpacks Debian's openssh-server into .test-tools/)"
  local libs
  libs="$(dirname "$(dirname "$sshd")")/lib/x86_64-linux-gnu"

  local user="rvsshd$$$RANDOM"
  chmod 0755 "$dir"
  mkdir -p "$dir/remote" "$dir/remote-bin" "$client/.ssh"
  useradd -M -d "$dir/remote" -s /bin/sh "$user" || cannot "useradd failed"
  echo "SSHD_USER=$user" >"$dir/sshd.env"

  ssh-keygen -q -t ed25519 -N '' -C box -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -C client -f "$client/.ssh/id_ed25519"
  cp "$client/.ssh/id_ed25519.pub" "$dir/authorized_keys"
  ln -s "$manager" "$dir/remote-bin/ravlin-manager"

  local port
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  cat >"$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile none
UsePAM no
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile $dir/authorized_keys
SetEnv PATH=$dir/remote-bin:/usr/bin:/bin
CONF
  chown -R "$user" "$dir/remote" "$dir/remote-bin" "$dir/host_key" "$dir/host_key.pub" "$dir/authorized_keys" "$dir/sshd_config"

  cat >"$client/.ssh/config" <<CONF
Host box
  HostName 127.0.0.1
  Port $port
  User $user
Host *
  IdentityFile $client/.ssh/id_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $client/.ssh/known_hosts
  GlobalKnownHostsFile /dev/null
CONF
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >"$client/.ssh/known_hosts"

  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i LD_LIBRARY_PATH="$libs" "$sshd" -D -e -f "$dir/sshd_config" </dev/null >"$dir/sshd.log" 2>&1 &
  local pid=$!
  cat >>"$dir/sshd.env" <<ENV
SSHD_PID=$pid
SSHD_PORT=$port
REMOTE_HOME=$dir/remote
REMOTE_BIN=$dir/remote-bin
HOST_KEY=$dir/host_key.pub
ENV
  local i
  for i in $(seq 100); do
    if grep -q "Server listening on 127.0.0.1 port $port" "$dir/sshd.log"; then return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "sshd did not start:" >&2
  cat "$dir/sshd.log" >&2
  stop "$dir"
  exit 1
}

stop() {
  local dir="$1"
  [ -f "$dir/sshd.env" ] || return 0
  local SSHD_USER="" SSHD_PID=""
  # shellcheck disable=SC1091
  . "$dir/sshd.env"
  if [ -n "$SSHD_PID" ]; then kill "$SSHD_PID" 2>/dev/null || true; fi
  if [ -n "$SSHD_USER" ] && id "$SSHD_USER" >/dev/null 2>&1; then
    # Sessions outlive the listener: end what runs as the throw-away user, by id.
    local pids
    pids="$(ps -o pid= -u "$SSHD_USER" || true)"
    if [ -n "$pids" ]; then kill $pids 2>/dev/null || true; fi
    for _ in $(seq 20); do
      [ -z "$(ps -o pid= -u "$SSHD_USER" || true)" ] && break
      sleep 0.1
    done
    pids="$(ps -o pid= -u "$SSHD_USER" || true)"
    if [ -n "$pids" ]; then kill -9 $pids 2>/dev/null || true; fi
    userdel "$SSHD_USER" 2>/dev/null || true
  fi
  rm -f "$dir/sshd.env"
}

case "${1:-}" in
  start) start "$2" "$3" "$4" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start DIR MANAGER_BIN CLIENT_HOME | stop DIR" >&2; exit 2 ;;
esac
