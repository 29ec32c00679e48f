#!/usr/bin/env bash
# Benchmarks the relay in one run, about 10 minutes: tolvaned against the reference relay and
# socat (latency, loss, zero-loss rate, CPU, peak RSS; system calls, instructions and
# allocations per datagram) plus the micro benchmarks. Everything runs inside a private network
# namespace: no multicast leaves the machine. Not part of scripts/test.sh.
#   scripts/bench.sh            full run; writes results/benchmarks.md and results/latency.png
#   scripts/bench.sh --quick    one short repetition, to try the set-up
#   scripts/bench.sh --relay-cpus 13 --load-cpus 14   relays and load generator pinned (taskset)
#   scripts/bench.sh --forgiving                      also the forgiving zero-loss search
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh socat strace valgrind python3 python3-matplotlib

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tolvaned tolvane tolvane-bench-load \
  tolvane-bench-refrelay tolvane-bench-phone tolvane-bench-alloc tolvane-microbench
# Debian's python3, which python3-matplotlib belongs to, whatever else is first on PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
exec tests/support/netns-run.sh "$py" bench/harness/bench.py --build "$dir" --out results "$@"
