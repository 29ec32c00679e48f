#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# in build/fuzz and runs each one for a bounded time, inside a private network namespace
# (tests/support/netns-run.sh): two of them join multicast groups.
#   scripts/fuzz.sh                 every target, 60 s each
#   scripts/fuzz.sh 600             every target, 600 s each
#   scripts/fuzz.sh 30 fuzz_cfg_file fuzz_ipc_socket
# Each target starts from its seed corpus fuzz/corpus/<target> and keeps what it finds in
# build/fuzz/corpus/<target> (reused by the next run); a crashing input is written to
# build/fuzz/artifacts/ and the run fails. Logs are in build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_entry_text fuzz_ipc_record fuzz_receive_path fuzz_cfg_file fuzz_ipc_socket
                                   fuzz_srtp)
dir=build/fuzz

command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed (apt-get install clang)" >&2; exit 2; }
CC=clang CXX=clang++ cmake -S . -B "$dir" -DTOLVANE_BUILD_FUZZ=ON -DTOLVANE_BUILD_TESTS=OFF \
  -DTOLVANE_SANITIZE=address -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tolvane_fuzzers

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$dir/artifacts" "$dir/logs"
status=0
summary=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t"
  log="$dir/logs/$t.log"
  echo "==== $t: ${secs} s ===="
  rc=0
  # -timeout: one input running 10 s counts as a hang; the outer timeout bounds the whole run.
  timeout $((secs + 120)) tests/support/netns-run.sh "$dir/fuzz/$t" \
    -max_total_time="$secs" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/$t-" "$dir/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  files=$(find "$dir/corpus/$t" -type f | wc -l)
  if [ "$rc" -eq 0 ]; then
    summary+=("$t: ${execs:-?} executions in ${secs} s, corpus ${files} inputs, no failure")
  else
    summary+=("$t: FAILED (exit $rc) after ${execs:-?} executions; see $log")
    grep -E "ERROR:|fuzz check failed|runtime error|SUMMARY" "$log" | head -5 || true
    status=1
  fi
  echo "${summary[-1]}"
done
echo "==== fuzz summary ===="
printf '%s\n' "${summary[@]}"
exit $status
