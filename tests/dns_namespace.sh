#!/bin/sh
# Runs a command in the current (fresh, private) network and mount namespace with a resolver
# configuration that names only 127.0.0.1, so no lookup can leave the machine.
# Usage: unshare --net --mount dns_namespace.sh MODE RESPONDER.py [--ptr A=N]... -- CMD...
#   responder: dns_responder.py answers on 127.0.0.1:53 while CMD runs
#   silent:    nothing listens on port 53 (a name service that fails at once)
#   mute:      dns_responder.py --hold reads every question and answers none until CMD tells it
#              to (see dns_responder.py), with glibc's own time-outs (5 s x 2 tries a lookup)
set -eu
mode=$1
responder=$2
shift 2

ip link set lo up
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [ "$mode" = mute ]; then
    printf 'nameserver 127.0.0.1\n' >"$dir/resolv.conf"
else
    printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$dir/resolv.conf"
fi
# These would override the file's options.
unset RES_OPTIONS LOCALDOMAIN
# Without a resolv.conf the resolver asks 127.0.0.1 anyway.
if [ -e /etc/resolv.conf ]; then
    mount --bind "$dir/resolv.conf" /etc/resolv.conf
fi

status=0
case $mode in
responder) python3 "$responder" "$@" || status=$? ;;
mute) python3 "$responder" --hold "$@" || status=$? ;;
*)
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do shift; done
    shift
    "$@" || status=$?
    ;;
esac
exit $status
