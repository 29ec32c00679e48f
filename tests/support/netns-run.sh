#!/bin/sh
# Runs a test command inside a private network namespace that it makes itself: only a loopback
# interface, up, with multicast on and the multicast range routed to it. Nothing sent inside can
# reach the machine's real network. Works as root and, where user namespaces are enabled, as a
# plain user. Where no namespace can be made, the test fails here; it never runs outside one.
if [ "$#" -eq 0 ]; then
  echo "usage: netns-run.sh COMMAND [ARG...]" >&2
  exit 2
fi
if [ "${TOLVANE_IN_NETNS:-}" = "1" ]; then
  exec "$@"
fi
# As root the network namespace needs no user namespace, and must not ask for one: containers
# and chroots often forbid them even to root. A plain user maps itself to root in a user
# namespace of its own, which needs unprivileged user namespaces.
userns=--map-root-user
[ "$(id -u)" -eq 0 ] && userns=
if ! unshare --net $userns true 2>/dev/null; then
  echo "netns-run: cannot create a private network namespace (unshare --net $userns failed);" >&2
  echo "netns-run: socket tests never run on the real network. Run as root or enable user namespaces" >&2
  echo "netns-run: (sysctl kernel.unprivileged_userns_clone=1)." >&2
  exit 1
fi
exec unshare --net $userns sh -c '
  set -e
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo
  TOLVANE_IN_NETNS=1 exec "$@"
' netns-run "$@"
