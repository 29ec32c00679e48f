#!/bin/sh
# Runs a test that needs a second uid inside a private network namespace. As real root, outside
# any user namespace, it makes a network namespace only, so that every uid of the machine exists
# inside (netns-run.sh maps just root into a user namespace of its own). Elsewhere it hands over
# to netns-run.sh, and such a test skips with its reason. Either way the test never runs on
# the real network: lo only, up, multicast on, 224.0.0.0/4 routed to it.
if [ "$#" -eq 0 ]; then
  echo "usage: netns-root-run.sh COMMAND [ARG...]" >&2
  exit 2
fi
if [ "${TOLVANE_IN_NETNS:-}" = "1" ]; then
  exec "$@"
fi
if [ "$(id -u)" = "0" ] && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c '
    set -e
    ip link set lo up
    ip link set lo multicast on
    ip route add 224.0.0.0/4 dev lo
    TOLVANE_IN_NETNS=1 exec "$@"
  ' netns-root-run "$@"
fi
exec "$(dirname "$0")/../support/netns-run.sh" "$@"
