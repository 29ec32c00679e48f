#!/usr/bin/env bash
# Checks first that every source follows .clang-format (format; scripts/format.sh --check).
# Builds and runs every test three times: a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build and a ThreadSanitizer build, each in its own folder under
# build/; then builds the library (src/) with clang's thread-safety analysis, its warnings as
# errors (tsa, build/tsa), so that a lock rule broken against the annotations of
# src/base/ThreadSafety.h fails the run; then builds the fuzz targets (clang, ASan + UBSan) and runs each for
# TOLVANE_FUZZ_SECONDS (default 60); then builds the Debian packages, checks them with lintian
# and installs, runs and removes them (package; the install needs root and is skipped without);
# then cross-builds for armhf and arm64 and runs the tests that need no multicast under
# qemu-user (cross; about 2 minutes on 2 cores); then runs the small version of the building rig
# (10 phone namespaces on one snooping bridge, scripts/building.sh --small, about a minute);
# last, the newcomer's check: in a minimal Debian 12 root made with mmdebstrap and entered with
# bwrap, a clone of this commit runs scripts/demo.sh as the README says, and the Debian packages
# build there from Build-Depends alone (fresh, scripts/fresh.sh; 3 to 4 minutes on 2 cores;
# needs root and deb.debian.org, skipped without root).
# Any failing test, fuzz finding, sanitizer report or building check fails the run.
#   scripts/test.sh            everything
#   scripts/test.sh normal     only the named stages (format, normal, asan, tsan, tsa, fuzz,
#                              package, cross, building, fresh)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(format normal asan tsan tsa fuzz package cross building fresh)
jobs=$(nproc)
# Most tests spend their time waiting on the service's own clock (the one-second pause of a stop,
# the 1.2-s listen wait, the listen checks), not on a CPU: twice as many at once as there are
# cores keeps the cores busy. TOLVANE_TEST_JOBS sets another number.
test_jobs=${TOLVANE_TEST_JOBS:-$((jobs * 2))}

export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:report_signal_unsafe=0"

status=0
passed=0
failed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Adds the counts of one ctest run (its closing "... tests failed out of N" line) to the totals.
count_ctest() {
  local line total nfail
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1) || true
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  if [ -z "$line" ]; then failed=$((failed + 1)); return; fi
  passed=$((passed + total - nfail))
  failed=$((failed + nfail))
}
for b in "${builds[@]}"; do
  case "$b" in
    normal) san="" ;;
    asan) san="address" ;;
    tsan) san="thread" ;;
    fuzz)
      echo "==== fuzz targets (build/fuzz) ===="
      if scripts/fuzz.sh "${TOLVANE_FUZZ_SECONDS:-60}" | tee "$log"; then :; else
        echo "==== fuzz: FAILED ===="
        status=1
      fi
      passed=$((passed + $(grep -c ', no failure$' "$log" || true)))
      failed=$((failed + $(grep -c ': FAILED (exit' "$log" || true)))
      continue ;;
    package)
      # Two checks: the packages build and lintian finds no error; they install, serve a page
      # and remove cleanly (exit 77: skipped, not root).
      echo "==== Debian packages (build/package) ===="
      if scripts/package.sh build/package; then passed=$((passed + 1)); else
        echo "==== package build: FAILED ===="
        failed=$((failed + 1)); status=1; continue
      fi
      rc=0
      tests/package/install-test.sh build/package || rc=$?
      case $rc in
        0) passed=$((passed + 1)) ;;
        77) echo "==== package install test: skipped ====" ;;
        *) echo "==== package install test: FAILED ===="; failed=$((failed + 1)); status=1 ;;
      esac
      continue ;;
    cross)
      for arch in armhf arm64; do
        if scripts/cross.sh "$arch" | tee "$log"; then :; else
          echo "==== cross $arch: FAILED ===="
          status=1
        fi
        count_ctest
      done
      continue ;;
    fresh)
      # Two checks: the demo in the fresh root, the package build from Build-Depends there.
      echo "==== fresh Debian 12 root (build/fresh) ===="
      rc=0
      scripts/fresh.sh build/fresh | tee "$log" || rc=$?
      if [ "$rc" -eq 77 ]; then echo "==== fresh: skipped (not root) ===="; continue; fi
      passed=$((passed + $(grep -cE '^fresh (demo|packages): ok' "$log" || true)))
      nfail=$(grep -cE '^fresh (demo|packages): FAILED' "$log" || true)
      [ "$rc" -eq 0 ] || [ "$nfail" -gt 0 ] || nfail=1
      [ "$nfail" -eq 0 ] || { echo "==== fresh: FAILED ===="; status=1; }
      failed=$((failed + nfail))
      continue ;;
    tsa)
      # The library's targets only (the tests build with g++ in the other stages). Only the
      # thread-safety warnings are errors: other clang warnings are not this stage's business.
      echo "==== thread-safety analysis, clang (build/tsa) ===="
      if cmake -S . -B build/tsa -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
          -DCMAKE_BUILD_TYPE=Debug -DTOLVANE_BUILD_TESTS=OFF \
          "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety" >/dev/null &&
        cmake --build build/tsa -j "$jobs" --target tolvane; then
        passed=$((passed + 1))
      else
        echo "==== tsa: FAILED ===="
        failed=$((failed + 1)); status=1
      fi
      continue ;;
    format)
      echo "==== source format (scripts/format.sh --check) ===="
      if scripts/format.sh --check; then passed=$((passed + 1)); else
        echo "==== format: FAILED ===="
        failed=$((failed + 1)); status=1
      fi
      continue ;;
    building)
      echo "==== building rig, small version (build/building) ===="
      if scripts/building.sh --small | tee "$log"; then :; else
        echo "==== building: FAILED ===="
        status=1
      fi
      # One result per check; a rig that could not be built at all counts as one failure.
      passed=$((passed + $(grep -c '^check .*: ok' "$log" || true)))
      nfail=$(grep -c '^check .*: FAILED' "$log" || true)
      [ "$nfail" -gt 0 ] || grep -q '^building: all checks passed' "$log" || nfail=1
      failed=$((failed + nfail))
      continue ;;
    *) echo "unknown stage '$b' (format, normal, asan, tsan, tsa, fuzz, package, cross, building, fresh)" >&2; exit 2 ;;
  esac
  dir="build/$b"
  echo "==== $b build ($dir) ===="
  cmake -S . -B "$dir" -DTOLVANE_SANITIZE="$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j "$jobs"
  # ThreadSanitizer of this toolchain can fail to map its shadow memory under a kernel's high
  # address-space randomisation; run that build with randomisation off for the test processes.
  # GLib's slice allocator through malloc, which ThreadSanitizer follows: its own hand-over of
  # chunks between threads is invisible to the sanitizer and was reported as races in our code
  # (see tests/CMakeLists.txt, which sets it for each test of a TSan build as well).
  runner=()
  if [ "$b" = tsan ]; then
    runner=(env G_SLICE=always-malloc)
    if command -v setarch >/dev/null; then runner+=(setarch "$(uname -m)" -R); fi
  fi
  if "${runner[@]}" ctest --test-dir "$dir" --output-on-failure -j "$test_jobs" --timeout 300 | tee "$log"; then :; else
    echo "==== $b build: FAILED ===="
    status=1
  fi
  count_ctest
done
echo "==== all stages: ${builds[*]} ===="
echo "tests: $passed passed, $failed failed"
[ "$failed" -eq 0 ] || status=1
exit $status
