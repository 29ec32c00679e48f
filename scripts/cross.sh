#!/usr/bin/env bash
# Cross builds for the phone's processors with the toolchain files of cmake/toolchains and
# Debian's cross compilers: builds the library, our services, the daemon and the tools, and the
# tests that run under qemu-user (ctest label "emulated"; tests/CMakeLists.txt says which and
# why), then runs those tests through qemu. Any compiler warning fails the build: 32-bit ARM
# has 4-byte long and pointers and an unsigned char, which native builds never show.
#   scripts/cross.sh                  both targets: armhf and arm64
#   scripts/cross.sh armhf            one of them
#   scripts/cross.sh --update-docs    both, then the figures tables of docs/cross.md rewritten
# Builds in build/cross-<arch>; the ctest run of each ends with its usual summary line. After
# the build it prints, and writes to build/cross-<arch>/figures.md, each library's stripped
# size, its text + data + bss, and the libraries it needs (the figures of docs/cross.md, which
# --update-docs puts there with the same figures of the native build build/normal).
set -euo pipefail
cd "$(dirname "$0")/.."
update_docs=0
if [ "${1:-}" = --update-docs ]; then update_docs=1; shift; fi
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
if [ "$update_docs" = 1 ] && [ "$status" -eq 0 ]; then
  # The native figures for comparison, made the same way from build/normal's libraries.
  cmake -S . -B build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/normal -j "$jobs" --target tolvane >/dev/null
  {
    echo "| amd64 | stripped bytes | text + data + bss |"
    echo "|---|---:|---:|"
    for lib in src/libtolvane.so services/zulib/libzulib.so services/zulog/libzulog.so \
               services/cfg/libcfg.so services/ipc/libipc.so; do
      f=$(readlink -f "build/normal/$lib")
      strip -o build/normal/stripped.tmp "$f"
      read -r text data bss _ < <(size "$f" | tail -1)
      echo "| $(basename "$lib").1 | $(stat -c %s build/normal/stripped.tmp) | $text + $data + $bss |"
    done
    rm -f build/normal/stripped.tmp
  } >build/normal/figures.md
  tables=$(mktemp)
  for a in "${archs[@]}"; do cat "build/cross-$a/figures.md"; echo; done >"$tables"
  cat build/normal/figures.md >>"$tables"
  # Between the two marker lines of docs/cross.md, the tables of this run and its date.
  awk -v tables="$tables" -v when="$(date -u +%Y-%m-%d), commit $(git rev-parse --short HEAD)" '
    /^<!-- figures: begin/ { print; print ""; while ((getline line < tables) > 0) print line
                             print ""; print "Made by `scripts/cross.sh --update-docs` on " when "."
                             print ""; skip = 1; next }
    /^<!-- figures: end/ { skip = 0 }
    !skip { print }
  ' docs/cross.md >docs/cross.md.new && mv docs/cross.md.new docs/cross.md
  rm -f "$tables"
  echo "==== docs/cross.md: figures tables rewritten ===="
fi
exit $status
