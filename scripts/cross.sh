#!/usr/bin/env bash
# Cross builds for the phone's processors with the toolchain files of cmake/toolchains and
# Debian's cross compilers: builds the library, our services, the daemon and the tools, and the
# tests that run under qemu-user (ctest label "emulated"; tests/CMakeLists.txt says which and
# why), then runs those tests through qemu. Any compiler warning fails the build: 32-bit ARM
# has 4-byte long and pointers and an unsigned char, which native builds never show.
#   scripts/cross.sh                  both targets: armhf and arm64
#   scripts/cross.sh armhf            one of them
# Builds in build/cross-<arch>; the ctest run of each ends with its usual summary line. After
# the build it prints, and writes to build/cross-<arch>/figures.md, each library's stripped
# size, its text + data + bss, and the libraries it needs (the figures of docs/cross.md).
set -euo pipefail
cd "$(dirname "$0")/.."
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(armhf arm64)
jobs=$(nproc)
status=0
for arch in "${archs[@]}"; do
  case "$arch" in
    armhf) triplet=arm-linux-gnueabihf ;;
    arm64) triplet=aarch64-linux-gnu ;;
    *) echo "cross.sh: unknown target '$arch' (armhf, arm64)" >&2; exit 2 ;;
  esac
  command -v "$triplet-g++" >/dev/null ||
    { echo "cross.sh: $triplet-g++ is missing (scripts/deps.sh installs it)" >&2; exit 2; }
  dir="build/cross-$arch"
  echo "==== cross build $arch ($dir) ===="
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$triplet.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Everything once from scratch in the log, so that a warning is seen even if an earlier run
  # compiled the file.
  cmake --build "$dir" --target clean >/dev/null
  if ! cmake --build "$dir" -j "$jobs" --target all tolvane_emulated_tests >"$dir/build.log" 2>&1; then
    tail -40 "$dir/build.log"
    echo "==== cross build $arch: FAILED (log: $dir/build.log) ===="
    status=1
    continue
  fi
  {
    echo "| $arch | stripped bytes | text + data + bss | needs |"
    echo "|---|---:|---:|---|"
    for lib in src/libtolvane.so services/zulib/libzulib.so services/zulog/libzulog.so \
               services/cfg/libcfg.so services/ipc/libipc.so; do
      f=$(readlink -f "$dir/$lib")
      "$triplet-strip" -o "$dir/stripped.tmp" "$f"
      read -r text data bss _ < <("$triplet-size" "$f" | tail -1)
      needed=$("$triplet-readelf" -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd ' ')
      echo "| $(basename "$lib").1 | $(stat -c %s "$dir/stripped.tmp") | $text + $data + $bss | $needed |"
    done
    rm -f "$dir/stripped.tmp"
  } | tee "$dir/figures.md"
  if grep -n 'warning:' "$dir/build.log"; then
    echo "==== cross build $arch: FAILED, the compiler warned (log: $dir/build.log) ===="
    status=1
  fi
  echo "==== tests under qemu-user ($arch) ===="
  if ! ctest --test-dir "$dir" -L emulated --output-on-failure -j "$jobs" --timeout 600; then
    echo "==== tests under qemu-user ($arch): FAILED ===="
    status=1
  fi
done
exit $status
