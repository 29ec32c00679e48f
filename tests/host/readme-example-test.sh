#!/usr/bin/env bash
# The README's "Running it for real" example, run as it stands: its configuration file (the
# block of "Configuration file") saved as tolvane.conf, then its command lines from the top of a
# tree whose build/normal is this build. Guards against an example whose programs never meet
# (the daemon as the user and the phone under sudo use two IPC directories: a page the phone
# never sees). Run as root inside tests/support/netns-run.sh (the page is multicast); sudo is
# then the command itself. Exit 77 (skipped) as a plain user: sudo would ask for a password.
#   tests/host/readme-example-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=${1:?usage: readme-example-test.sh SOURCE_DIR BUILD_DIR}
build=$(realpath "${2:?usage: readme-example-test.sh SOURCE_DIR BUILD_DIR}")
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the example runs sudo; run this test as root"
  exit 77
fi
work=$(mktemp -d /tmp/tolvane-readme-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The first block of the given kind after the heading, without its fences.
block() {
  awk -v head="$1" -v kind="$2" '
    $0 == head { found = 1; next }
    found && !inside && $0 == "```" kind { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }
  ' "$src/README.md"
}
block "### Configuration file" ini >"$work/tolvane.conf"
block "## Running it for real" sh >"$work/example.sh"
[ -s "$work/tolvane.conf" ] && [ -s "$work/example.sh" ] ||
  { echo "FAIL: no ini or sh block in the README's sections"; exit 1; }
echo "---- the example"; cat "$work/example.sh"
mkdir -p "$work/build" && ln -s "$build" "$work/build/normal"
mkdir -m 700 "$work/runtime"
# The example's own environment: a user's runtime folder (the IPC directory's default).
export XDG_RUNTIME_DIR="$work/runtime"
status=0
(
  cd "$work"
  sudo() { "$@"; }
  # shellcheck disable=SC1091
  . ./example.sh
  # The page lasts 5 s; its end is reported about a second after it stops.
  for _ in $(seq 100); do grep -q "disconnect call" example.log 2>/dev/null && break; sleep 0.1; done
  kill -TERM %2 %1
  wait %2 || { echo "tolvane-phone ended with status $?"; exit 1; }
  wait %1 || { echo "tolvaned ended with status $?"; exit 1; }
) >"$work/example.log" 2>&1 || status=1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
grep -q "read call" "$work/example.log" || fail "the phone read no call"
grep -qE "disconnect call [0-9]+: [1-9][0-9]* datagrams" "$work/example.log" ||
  fail "no relayed audio reached the phone"
wav=$(ls "$work"/call1-*.wav 2>/dev/null | head -1)
# Five seconds sent; at least three of 8 kHz 16-bit audio recorded.
[ -n "$wav" ] && [ "$(stat -c %s "$wav")" -ge 48044 ] || fail "no recording of at least 3 s in ."
[ "$status" -eq 0 ] || fail "the programs did not end cleanly"
if [ "$failures" -ne 0 ]; then
  echo "---- output"; cat "$work/example.log"
  exit 1
fi
echo "PASS: the README's example: $(grep -m1 -oE 'disconnect call [0-9]+: [0-9]+ datagrams' "$work/example.log")"
