#!/usr/bin/env bash
# Builds and runs every test three times: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build and a ThreadSanitizer build, each in its own folder under
# build/. Any failing test or sanitizer report fails the run.
#   scripts/test.sh            all three builds
#   scripts/test.sh normal     only the named builds (normal, asan, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(normal asan tsan)
jobs=$(nproc)

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"

status=0
for b in "${builds[@]}"; do
  case "$b" in
    normal) san="" ;;
    asan) san="address" ;;
    tsan) san="thread" ;;
    *) echo "unknown build '$b' (normal, asan, tsan)" >&2; exit 2 ;;
  esac
  dir="build/$b"
  echo "==== $b build ($dir) ===="
  cmake -S . -B "$dir" -DTOLVANE_SANITIZE="$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs"
  # ThreadSanitizer of this toolchain cannot map its shadow under the kernel's full address
  # randomisation; run that build with randomisation off for the test processes.
  runner=()
  if [ "$b" = tsan ] && command -v setarch >/dev/null; then runner=(setarch "$(uname -m)" -R); fi
  if ! "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300; then
    echo "==== $b build: FAILED ===="
    status=1
  fi
done
exit $status
