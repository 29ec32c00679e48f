#!/usr/bin/env bash
# A building of phones on one snooping switch, paged at once: N phone namespaces (default
# 100), each with tolvaned, a phone and a sink, on one bridge with IGMP snooping and an IGMPv3
# querier, a sender and a rogue sender namespace; six checks (a page reaches every phone;
# every channel at once; the switch forwards only what is wanted; the querier's queries are
# answered; phones that come and go; a rogue sender is not heard) with their figures. docs/building.md explains the rig and its figures.
#   scripts/building.sh                 100 phones, about 3 minutes; writes results/building.*
#   scripts/building.sh --phones 250    another size (the kernel limits it needs are checked)
#   scripts/building.sh --small         the test command's version: 10 phones, short pages
#   scripts/building.sh --help          every option
# Needs root or user namespaces. Everything runs in namespaces of its own, named tvb-<pid>-*,
# inside a private mount namespace: nothing is sent outside them, and nothing is left behind
# when the run ends, fails, is interrupted or is killed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/building
do_build=1
small=0
phones=100
channels=20
ignore_limits=0
limit=""
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build="$2"; shift 2 ;;
    --no-build) do_build=0; shift ;;
    --small) small=1; args+=("$1"); shift ;;
    --phones) phones="$2"; args+=("$1" "$2"); shift 2 ;;
    --channels) channels="$2"; args+=("$1" "$2"); shift 2 ;;
    --ignore-limits) ignore_limits=1; args+=("$1"); shift ;;
    --time-limit) limit="$2"; shift 2 ;;
    -h|--help)
      sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
      echo
      echo "Options of this script: --build-dir DIR (default build/building), --no-build."
      echo "Options of the rig:"
      python3 -B bench/building/rig/building.py --build "$build" --help | sed -n '/^options:/,$p'
      exit 0 ;;
    *) args+=("$1"); shift ;;
  esac
done
case "$phones$channels" in ''|*[!0-9]*) echo "building: --phones and --channels need numbers" >&2; exit 2 ;; esac
[ "$small" = 0 ] || [ "$phones" != 100 ] || phones=10
if [ -z "$limit" ]; then
  if [ "$small" = 1 ]; then limit=150; else limit=$((240 + 2 * phones)); fi
fi

if [ "$small" = 1 ]; then scripts/deps.sh python3; else scripts/deps.sh python3 python3-matplotlib; fi
if [ "$do_build" = 1 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE= \
    -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target tolvaned tolvane tolvane-bench-phone \
    tolvane-building-probe >/dev/null
fi

# Debian's python3, which python3-matplotlib belongs to, whatever else is first on PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
# The kernel limits, checked here: several are seen only from the machine's own network
# namespace, not from the rig's.
limits_file=$(mktemp /tmp/tolvane-building-limits.XXXXXX)
limits_ok=1
"$py" -B bench/building/rig/limits.py "$phones" "$channels" "$limits_file" || limits_ok=0
# For the run's report.
TOLVANE_BUILDING_LIMITS=$(cat "$limits_file")
export TOLVANE_BUILDING_LIMITS
rm -f "$limits_file"
[ "$limits_ok" = 1 ] || [ "$ignore_limits" = 1 ] || exit 1
userns=()
[ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user)
# The rig itself runs in an empty network namespace of its own (so not even a stray command
# could reach the machine's network) and a private mount namespace with a /run/netns of its
# own: the rig's named namespaces are seen by nobody else and vanish with the last of its
# processes. The rig bounds its own run; the outer timeout only catches a rig that hangs in its
# teardown.
exec timeout --kill-after=30 $((limit + 90)) \
  unshare "${userns[@]}" --net --mount --propagation private -- sh -c '
    set -e
    if [ -d /run/netns ]; then mount -t tmpfs -o mode=0755 tvb-netns /run/netns
    else mount -t tmpfs -o mode=0755 tvb-run /run && mkdir /run/netns; fi
    exec "$@"
  ' building "$py" -B bench/building/rig/building.py --build "$build" --time-limit "$limit" \
  "${args[@]}"
