#!/usr/bin/env bash
# A real systemd user manager (`systemd --user`) for tests, also where PID 1
# is not systemd (containers, CI machines). Needs root.
#
#   user_manager.sh run [--pass NAME]... -- COMMAND [ARG...]
#
# makes a throw-away user (a name unique to this run, `rvmsd` + random),
# whose passwd HOME is a new, empty temporary folder; holds a private mount
# namespace where /run/systemd/system exists (systemd checks that folder;
# making it for the whole machine would fool Debian's package scripts) and
# /run/user is private; delegates a cgroup of each hierarchy to the user;
# starts `/lib/systemd/systemd --user` as the user; waits until it runs; and
# then runs COMMAND inside that namespace as that user, with only:
#
#   HOME USER LOGNAME              the throw-away user
#   XDG_RUNTIME_DIR                /run/user/<uid> (inside the namespace)
#   DBUS_SESSION_BUS_ADDRESS       the user manager's bus, $XDG_RUNTIME_DIR/bus
#   PATH                           /usr/local/bin:/usr/bin:/bin
#   LANG                           C.UTF-8
#   USER_MANAGER_PID_FILE          holds the user manager's PID
#   each --pass NAME               as in the caller's environment
#
# The user manager is started again whenever it exits before the end, as a
# new login would: `systemctl --user exit` (then wait for a new PID in
# USER_MANAGER_PID_FILE) restarts it. Whatever happens, everything is torn
# down by PID at the end: the user manager (it stops its units), the
# namespace holder (its mounts go with it), the cgroups and the user.
#
# Exit status: COMMAND's; 77 when no user manager can be made here, after a
# loud "SKIPPED:" line on stderr saying why (ctest: SKIP_RETURN_CODE 77;
# ./scripts/test.sh repeats those lines at the end).
# Tests that bind a fixed port take their lock outside (flock).
#
# C++ tests: a file named `*_system_test.cpp` becomes a program with label
# `system` whose main (main.cpp here) runs it inside this script, one user
# manager per test; user_manager.h has the helpers (properties, restart).
set -uo pipefail

skip() {
    echo "SKIPPED: no real systemd user manager: $*" >&2
    echo "SKIPPED: (tests against systemd --user need root, util-linux's unshare/nsenter/setpriv, systemd and writable cgroups)" >&2
    exit 77
}

usage() {
    echo "usage: $0 run [--pass NAME]... -- COMMAND [ARG...]" >&2
    exit 2
}

[[ ${1:-} == run ]] || usage
shift
pass=()
while (($#)) && [[ $1 != -- ]]; do
    [[ $1 == --pass && $# -ge 2 ]] || usage
    pass+=("$2")
    shift 2
done
[[ ${1:-} == -- ]] || usage
shift
(($#)) || usage

systemd_bin=/lib/systemd/systemd
((EUID == 0)) || skip "not root (uid $EUID): a throw-away user, a mount namespace and cgroups need root"
[[ -x $systemd_bin ]] || skip "$systemd_bin is missing (Debian package systemd)"
for tool in unshare nsenter setpriv useradd userdel systemctl; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
done

# cgroups: v1's name=systemd tree and v2's tree, whichever this machine has.
cgroup_roots=()
if [[ -f /sys/fs/cgroup/cgroup.controllers ]]; then
    cgroup_roots=(/sys/fs/cgroup)
else
    [[ -d /sys/fs/cgroup/systemd ]] && cgroup_roots+=(/sys/fs/cgroup/systemd)
    [[ -d /sys/fs/cgroup/unified ]] && cgroup_roots+=(/sys/fs/cgroup/unified)
fi
((${#cgroup_roots[@]})) || skip "no cgroup hierarchy for systemd under /sys/fs/cgroup"

name="rvmsd$(od -An -N4 -tx4 /dev/urandom | tr -d ' \n')"
home=""
holder=""
loop=""
cgroups=()
state=$(mktemp -d /tmp/user-manager-state-XXXXXX) || skip "cannot make a temporary folder"
chmod 755 "$state"
pid_file="$state/pid"

teardown() {
    local status=$?
    touch "$state/stop"
    if [[ -n $loop ]]; then
        local pid
        pid=$(cat "$pid_file" 2>/dev/null)
        [[ $pid =~ ^[1-9][0-9]*$ ]] && kill -TERM "$pid" 2>/dev/null
        # The user manager stops its units first (their stop time-outs included).
        for _ in $(seq 1 400); do kill -0 "$loop" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$loop" 2>/dev/null; then
            [[ $pid =~ ^[1-9][0-9]*$ ]] && kill -KILL "$pid" 2>/dev/null
            kill -KILL "$loop" 2>/dev/null
        fi
        wait "$loop" 2>/dev/null
    fi
    # Whatever still runs in the user's cgroups (a unit's leftovers) goes too.
    for cg in "${cgroups[@]}"; do
        for _ in 1 2 3 4 5; do
            local left
            left=$(find "$cg" -name cgroup.procs -exec cat {} + 2>/dev/null)
            [[ -z $left ]] && break
            kill -KILL $left 2>/dev/null
            sleep 0.1
        done
        find "$cg" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    if [[ -n $holder ]]; then
        kill -KILL "$holder" 2>/dev/null
        wait "$holder" 2>/dev/null
    fi
    if id "$name" >/dev/null 2>&1; then
        # Processes the test left behind as that user (only this run has it).
        local pids
        pids=$(ps -o pid= -u "$uid" 2>/dev/null)
        [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
        userdel "$name" 2>/dev/null
    fi
    [[ -n $home ]] && rm -rf "$home"
    rm -rf "$state"
    exit "$status"
}
trap teardown EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

home=$(mktemp -d /tmp/user-manager-home-XXXXXX) || skip "cannot make a temporary home"
useradd -M -N -g nogroup -d "$home" -s /bin/sh "$name" 2>"$state/useradd.err" ||
    skip "useradd failed: $(cat "$state/useradd.err")"
uid=$(id -u "$name")
gid=$(id -g "$name")
chown "$uid:$gid" "$home"
chmod 700 "$home"

for root in "${cgroup_roots[@]}"; do
    cg="$root/$name"
    mkdir "$cg" 2>/dev/null || skip "cannot make the cgroup $cg (read-only cgroup file system?)"
    cgroups+=("$cg")
    chown -R "$uid:$gid" "$cg" || skip "cannot delegate $cg to the user"
done

unshare --mount --propagation private sleep infinity &
holder=$!
ns() { nsenter -t "$holder" -m -- "$@"; }
for _ in $(seq 1 50); do
    [[ $(readlink /proc/$holder/ns/mnt 2>/dev/null) != "$(readlink /proc/self/ns/mnt)" ]] && break
    sleep 0.02
done
[[ $(readlink /proc/$holder/ns/mnt 2>/dev/null) != "$(readlink /proc/self/ns/mnt)" ]] ||
    skip "unshare --mount did not give a new mount namespace"
runtime="/run/user/$uid"
ns sh -c "mkdir -p /run/systemd /run/user &&
          mount -t tmpfs -o mode=0755 tmpfs /run/systemd && mkdir /run/systemd/system &&
          mount -t tmpfs -o mode=0755 tmpfs /run/user &&
          mkdir -m 700 '$runtime' && chown $uid:$gid '$runtime'" 2>"$state/mount.err" ||
    skip "cannot mount in the private namespace: $(cat "$state/mount.err")"

user_env=(HOME="$home" USER="$name" LOGNAME="$name" XDG_RUNTIME_DIR="$runtime"
    DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)

# The user manager, started again when it exits (until the teardown): the
# child moves itself into the delegated cgroups, then becomes the manager.
(
    while [[ ! -e $state/stop ]]; do
        CGROUPS="${cgroups[*]}" ns sh -c 'for cg in $CGROUPS; do echo $$ >"$cg/cgroup.procs" || exit 1; done; exec "$@"' \
            sh setpriv --reuid="$uid" --regid="$gid" --init-groups env -i "${user_env[@]}" \
            "$systemd_bin" --user >>"$state/manager.log" 2>&1 &
        echo $! >"$pid_file.new" && mv "$pid_file.new" "$pid_file"
        wait $!
        sleep 0.2
    done
) &
loop=$!

as_user() { ns setpriv --reuid="$uid" --regid="$gid" --init-groups env -i "${user_env[@]}" "$@"; }
running=""
for _ in $(seq 1 100); do
    running=$(as_user systemctl --user is-system-running 2>/dev/null)
    [[ $running == running || $running == degraded ]] && break
    sleep 0.1
done
[[ $running == running || $running == degraded ]] ||
    skip "systemd --user did not come up (is-system-running: ${running:-no answer}); its output: $(tail -5 "$state/manager.log")"

extra=("USER_MANAGER_PID_FILE=$pid_file")
for var in "${pass[@]}"; do
    [[ -v $var ]] && extra+=("$var=${!var}")
done
as_user "${extra[@]}" "$@"
