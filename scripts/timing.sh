#!/usr/bin/env bash
# Measures how soon the receiver acts, as a phone sees it: the connect report after a page's
# first datagram, a read, hold or hang-up taking effect, the disconnect report after a page's
# last datagram (every channel quiet, or another one receiving), and a reload after the
# configuration file is replaced. The figures that docs/ipc.md and docs/running.md give come
# from this script. Runs the real tolvaned inside a private network namespace: no multicast
# leaves the machine. About 2 minutes; not part of scripts/test.sh.
#   scripts/timing.sh [--reps N]     (default 8 repetitions of each figure)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;; esac
scripts/deps.sh demo python3
build=build/demo
if [ ! -f "$build/CMakeCache.txt" ] || { [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ]; }; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target tolvane tolvaned >/dev/null
py=/usr/bin/python3
[ -x "$py" ] || py=python3
exec tests/support/netns-run.sh "$py" bench/harness/timing.py --build "$build" "$@"
