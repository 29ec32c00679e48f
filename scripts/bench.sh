#!/usr/bin/env bash
# Benchmarks the relay in one run, about 10 minutes: tolvaned against the reference relay and
# socat (latency, loss, zero-loss rate, CPU, peak RSS; system calls, instructions and
# allocations per datagram) plus the micro benchmarks. Everything runs inside a private network
# namespace: no multicast leaves the machine. Not part of scripts/test.sh.
#   scripts/bench.sh            full run; writes results/benchmarks.md and results/latency.png
#   scripts/bench.sh --quick    one short repetition, to try the set-up
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
bench_pkgs=(socat strace valgrind python3 python3-matplotlib)
missing=()
for p in "${bench_pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

dir=build/bench
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_SANITIZE= \
  -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tolvaned tolvane tolvane-bench-load \
  tolvane-bench-refrelay tolvane-bench-phone tolvane-bench-alloc tolvane-microbench
# Debian's python3, which python3-matplotlib belongs to, whatever else is first on PATH.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
exec tests/support/netns-run.sh "$py" bench/harness/bench.py --build "$dir" --out results "$@"
