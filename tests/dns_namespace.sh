#!/bin/sh
# Runs a command in the current (fresh, private) network and mount namespace with a resolver
# configuration that names only 127.0.0.1, so no lookup can leave the machine.
# Usage: unshare --net --mount dns_namespace.sh responder|silent RESPONDER.py [--ptr A=N]... -- CMD...
#   responder: dns_responder.py answers on 127.0.0.1:53 while CMD runs
#   silent:    nothing listens on port 53 (a name service that fails at once)
set -eu
mode=$1
responder=$2
shift 2

ip link set lo up
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$dir/resolv.conf"
# Without a resolv.conf the resolver asks 127.0.0.1 anyway.
if [ -e /etc/resolv.conf ]; then
    mount --bind "$dir/resolv.conf" /etc/resolv.conf
fi

status=0
if [ "$mode" = responder ]; then
    python3 "$responder" "$@" || status=$?
else
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
    shift
    "$@" || status=$?
fi
exit $status
