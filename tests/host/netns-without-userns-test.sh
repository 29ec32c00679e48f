#!/usr/bin/env bash
# tests/support/netns-run.sh as root where user namespaces are not allowed (a container, a
# chroot-like root): it must make its network namespace without --map-root-user, which needs
# one. Guards against the wrapper that said "Run as root" and failed as root there. Enters such a
# place with bwrap (root in a user namespace of its own with every capability, further user
# namespaces disabled), then runs a socket test binary through the wrapper.
#   tests/host/netns-without-userns-test.sh NETNS_RUN TEST_BINARY
# Exit 77 (skipped): not root, or no bwrap that can disable user namespaces.
set -euo pipefail
netns_run=${1:?usage: netns-without-userns-test.sh NETNS_RUN TEST_BINARY}
binary=${2:?usage: netns-without-userns-test.sh NETNS_RUN TEST_BINARY}
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
command -v bwrap >/dev/null || { echo "SKIP: no bwrap (package bubblewrap)"; exit 77; }
jail=(bwrap --unshare-user --uid 0 --gid 0 --disable-userns --bind / / --dev /dev --proc /proc
      --unshare-pid --die-with-parent --)
"${jail[@]}" true 2>/dev/null || { echo "SKIP: this bwrap cannot disable user namespaces"; exit 77; }
# The place is what it should be: no user namespace can be made there.
if "${jail[@]}" unshare --user true 2>/dev/null; then
  echo "FAIL: a user namespace could still be made inside bwrap --disable-userns"; exit 1
fi
out=$("${jail[@]}" "$netns_run" sh -c 'ip -o link | cut -d: -f2 | tr -d " "' 2>&1) ||
  { echo "$out"; echo "FAIL: netns-run.sh made no network namespace as root without user namespaces"; exit 1; }
[ "$out" = lo ] || { echo "FAIL: the namespace has more than lo: $out"; exit 1; }
"${jail[@]}" "$netns_run" "$binary" >"${TMPDIR:-/tmp}/netns-without-userns.$$.log" 2>&1 ||
  { cat "${TMPDIR:-/tmp}/netns-without-userns.$$.log"; rm -f "${TMPDIR:-/tmp}/netns-without-userns.$$.log"
    echo "FAIL: $(basename "$binary") did not pass through netns-run.sh there"; exit 1; }
rm -f "${TMPDIR:-/tmp}/netns-without-userns.$$.log"
echo "PASS: netns-run.sh as root without user namespaces ($(basename "$binary") passed inside)"
