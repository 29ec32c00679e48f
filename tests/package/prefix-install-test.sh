#!/usr/bin/env bash
# An install under a prefix of one's own works as it is: `cmake --install BUILD --prefix DIR`
# writes nothing outside DIR, keeps the service libraries out of the public library folder, and
# from DIR a program built with only the installed header and `pkg-config --cflags --libs
# libtolvane` links and runs, and the installed tolvaned starts with DIR's libraries.
# Guards against: the configuration file written to /usr/local/etc whatever the prefix, the
# service libraries' generic names in the public folder, pkg-config flags that do not link from
# a prefix (the service libraries not found), and a tolvaned that looks for its library in the
# configured libdir only.
#   tests/package/prefix-install-test.sh BUILD_DIR LIBDIR [SANITIZE]
# LIBDIR is CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu, say); SANITIZE the build's
# TOLVANE_SANITIZE (the program is then built with the same sanitizer, whose run time the
# installed library needs first). Starts a daemon: run it inside tests/support/netns-run.sh.
set -euo pipefail
build=${1:?usage: prefix-install-test.sh BUILD_DIR LIBDIR}
libdir_rel=${2:?usage: prefix-install-test.sh BUILD_DIR LIBDIR}
case "${3:-}" in
  address) sanitize=(-fsanitize=address,undefined) ;;
  thread) sanitize=(-fsanitize=thread) ;;
  *) sanitize=() ;;
esac
work=$(mktemp -d /tmp/tolvane-prefix-test.XXXXXX)
daemon=""
cleanup() {
  [ -z "$daemon" ] || kill "$daemon" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix="$work/prefix"
libdir="$prefix/$libdir_rel"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; exit 1; }
outside=$(grep -v -F "$prefix/" "$build/install_manifest.txt" || true)
if [ -z "$outside" ]; then
  ok "all $(wc -l <"$build/install_manifest.txt") installed files are under the prefix"
else
  fail "installed outside the prefix: $(tr '\n' ' ' <<<"$outside")"
fi
[ -f "$prefix/etc/tolvane/tolvane.conf" ] || fail "no etc/tolvane/tolvane.conf under the prefix"

for lib in libzulib libzulog libcfg libipc; do
  [ -f "$libdir/tolvane/$lib.so.1" ] || fail "$lib.so.1 is not in $libdir_rel/tolvane"
  if ls "$libdir/$lib".so* >/dev/null 2>&1; then fail "$lib is in the public $libdir_rel"; fi
done
# Every run path is relative to the object itself: the install works from any folder.
while IFS= read -r f; do
  head -c 4 "$f" 2>/dev/null | grep -q 'ELF' || continue
  rp=$(readelf -d "$f" | sed -n 's/.*(RU\{0,1\}N\{0,1\}PATH).*\[\(.*\)\]/\1/p')
  case "$rp" in
    '' | '$ORIGIN'*) ;;
    *) fail "${f#"$prefix"/} has the run path $rp" ;;
  esac
done <"$build/install_manifest.txt"

cat >"$work/uses.c" <<'C'
#include <tolvane/tolvane.h>
int main(void)
{
    TolvaneShowVersion();
    return 0;
}
C
export PKG_CONFIG_PATH="" PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
# shellcheck disable=SC2046  # the flags are words
if cc "${sanitize[@]}" -o "$work/uses" "$work/uses.c" $(pkg-config --cflags --libs libtolvane) >"$work/cc.log" 2>&1; then
  ok "links with \$(pkg-config --cflags --libs libtolvane) from the prefix"
  # Only the public folder is named: the library finds its services by itself.
  if LD_LIBRARY_PATH="$libdir" "$work/uses" >"$work/uses.log" 2>&1 &&
     grep -q "Init libtolvane, Version" "$work/uses.log"; then
    ok "runs: $(grep -o 'Init libtolvane, Version [^,]*' "$work/uses.log")"
  else
    cat "$work/uses.log"; fail "the program built against the prefix does not run"
  fi
else
  cat "$work/cc.log"; fail "linking with the prefix's pkg-config flags"
fi

# The installed daemon with the installed configuration (no channel, network down: it waits).
mkdir -m 700 "$work/ipc"
"$prefix/bin/tolvaned" --config "$prefix/etc/tolvane/tolvane.conf" --ipc-dir "$work/ipc" \
  >"$work/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 100); do grep -q "Init libtolvane" "$work/daemon.log" && break; sleep 0.1; done
if grep -q "library $libdir/libtolvane.so.1" "$work/daemon.log"; then
  ok "the installed tolvaned loaded the prefix's libtolvane.so.1"
else
  cat "$work/daemon.log"; fail "the installed tolvaned did not load $libdir/libtolvane.so.1"
fi
stray=$(awk '$6 ~ /lib(tolvane|zulib|zulog|cfg|ipc)\.so/ {print $6}' "/proc/$daemon/maps" |
  sort -u | grep -v -F "$prefix/" || true)
[ -z "$stray" ] || fail "the installed tolvaned mapped libraries from outside the prefix: $stray"
kill -TERM "$daemon"
rc=0
wait "$daemon" || rc=$?
daemon=""
[ "$rc" -eq 0 ] || { cat "$work/daemon.log"; fail "tolvaned ended with status $rc"; }

if [ "$failures" -eq 0 ]; then
  echo "PASS: prefix install test"
else
  echo "FAIL: prefix install test ($failures checks failed)"
  exit 1
fi
