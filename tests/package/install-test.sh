#!/usr/bin/env bash
# Installs the Debian packages into this machine with dpkg -i, checks what they put where, runs
# the installed tolvaned and tolvane-phone as the tolvane user from the installed paths, inside
# a private network namespace, with the shipped configuration plus one test channel, sends one
# page with the installed tolvane-page, restarts the daemon as a unit restart would (its
# runtime directory made anew) and sends another that the phone must hear, then removes the
# packages with dpkg -r (only the conffile may stay) and purges them. Whatever happens, the packages are purged at the end
# (the tolvane system user stays, as Debian leaves system users).
#   tests/package/install-test.sh PACKAGE_DIR
# Needs root: exit status 77 (skipped) otherwise. Runs one at a time on a machine (a lock in
# /run/lock), since every run installs into the same system paths.
set -euo pipefail
dir=$(realpath "${1:?usage: install-test.sh PACKAGE_DIR}")
packages=(libtolvane1 libtolvane-dev tolvaned tolvane-tools)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: install-test needs root (dpkg -i into this machine); run it as root on a machine you can throw away"
  exit 77
fi
debs=()
for p in "${packages[@]}"; do
  f=$(ls "$dir/${p}_"*"_$(dpkg --print-architecture).deb" 2>/dev/null | head -1)
  [ -n "$f" ] || { echo "FAIL: no package $p in $dir (scripts/package.sh builds them)"; exit 1; }
  debs+=("$f")
done

mkdir -p /run/lock
exec 9>/run/lock/tolvane-package-test.lock
flock -w 900 9 || { echo "FAIL: another package test held /run/lock/tolvane-package-test.lock for 15 minutes"; exit 1; }

work=$(mktemp -d /tmp/tolvane-package-test.XXXXXX)
chmod 755 "$work"
pids=()
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
purge_all() { dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; return 1; }; }
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  purge_all || echo "FAIL: the packages could not be purged"
  rm -rf "$work"
}
trap cleanup EXIT

# wait_for FILE TEXT SECONDS: until FILE holds a line with TEXT.
wait_for() {
  local n=0
  until grep -q -F -- "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -le $(($3 * 10)) ] || return 1
    sleep 0.1
  done
}

# Left over by an earlier run that was killed: start from a machine without them.
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -qv 'not-installed'; then
    echo "note: $p is on this machine from an earlier run; purging it first"
    purge_all
    break
  fi
done

echo "==== dpkg -i ${debs[*]##*/} ===="
if ! dpkg -i "${debs[@]}" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "dpkg -i"
  exit 1
fi
ok "dpkg -i installed ${packages[*]}"

# --- what went where ---------------------------------------------------------------------------
for f in /usr/bin/tolvaned /usr/bin/tolvanectl /usr/bin/tolvane-phone /usr/bin/tolvane-page \
         "$libdir/libtolvane.so.1" "$libdir/tolvane/libzulib.so.1" "$libdir/tolvane/libzulog.so.1" \
         "$libdir/tolvane/libcfg.so.1" "$libdir/tolvane/libipc.so.1" "$libdir/libtolvane.so" \
         /usr/include/tolvane/tolvane.h "$libdir/pkgconfig/libtolvane.pc" \
         /etc/tolvane/tolvane.conf /lib/systemd/system/tolvaned.service \
         /lib/systemd/system/tolvane-phone.service; do
  [ -e "$f" ] || fail "$f is not installed"
done
# The service libraries' generic names stay out of the public folder.
for lib in libzulib libzulog libcfg libipc; do
  if ls "$libdir/$lib".so* >/dev/null 2>&1; then fail "$lib is in the public $libdir"; fi
done
grep -q 'tolvane.conf(5)' /etc/tolvane/tolvane.conf || fail "tolvane.conf does not point to tolvane.conf(5)"
grep -qx 'RuntimeDirectoryPreserve=restart' /lib/systemd/system/tolvaned.service ||
  fail "tolvaned.service removes /run/tolvane (and the phone's socket) at a restart"
for m in tolvaned.8 tolvanectl.1 tolvane-phone.1 tolvane-page.1 tolvane.conf.5; do
  sect=${m##*.}
  [ -s "/usr/share/man/man$sect/$m.gz" ] || fail "manual page $m is not installed"
done
dpkg-query -W -f='${Conffiles}\n' tolvaned | grep -q '^ /etc/tolvane/tolvane.conf ' ||
  fail "/etc/tolvane/tolvane.conf is not a conffile of tolvaned"
if entry=$(getent passwd tolvane); then
  uid=$(cut -d: -f3 <<<"$entry")
  shell=$(cut -d: -f7 <<<"$entry")
  [ "$uid" -lt 1000 ] || fail "user tolvane has uid $uid, not a system uid"
  case "$shell" in */nologin|*/false) ;; *) fail "user tolvane has the login shell $shell" ;; esac
  ok "system user tolvane (uid $uid)"
else
  fail "the tolvane system user was not created"
fi
# The installed programs use the installed libraries only: no run path but the one relative to
# themselves that names the package's private folder.
for f in /usr/bin/tolvaned /usr/bin/tolvanectl /usr/bin/tolvane-phone /usr/bin/tolvane-page \
         "$libdir/libtolvane.so.1"; do
  rp=$(readelf -d "$f" | sed -n 's/.*(RU\{0,1\}N\{0,1\}PATH).*\[\(.*\)\]/\1/p')
  case "$rp" in
    '' | '$ORIGIN/tolvane' | '$ORIGIN/../lib/'"$multiarch"'/tolvane') ;;
    *) fail "$f has the run path $rp" ;;
  esac
  if ldd "$f" | grep -q 'not found'; then fail "$f: $(ldd "$f" | grep 'not found')"; fi
done
# The development package: a program built with pkg-config's flags links against it.
cat >"$work/uses.c" <<'C'
#include <tolvane/tolvane.h>
int main(void) { return TolvaneShowVersion != 0 ? 0 : 1; }
C
if cc -o "$work/uses" "$work/uses.c" $(pkg-config --cflags --libs libtolvane) >"$work/cc.log" 2>&1; then
  ok "a C program links with \$(pkg-config --cflags --libs libtolvane)"
else
  cat "$work/cc.log"; fail "linking with the installed libtolvane-dev"
fi

# tolvane-tools alone makes the user its unit runs as.
grep -q 'adduser --system' /var/lib/dpkg/info/tolvane-tools.postinst ||
  fail "tolvane-tools does not make the tolvane user"
dpkg-query -W -f='${Recommends}' tolvane-tools | grep -q gstreamer1.0-pulseaudio ||
  fail "tolvane-tools does not recommend what --play needs"

# --- the units ------------------------------------------------------------------------------------
if command -v systemd-analyze >/dev/null; then
  if SYSTEMD_LOG_LEVEL=warning systemd-analyze verify /lib/systemd/system/tolvaned.service \
       /lib/systemd/system/tolvane-phone.service >"$work/verify.log" 2>&1 &&
     ! grep -q -i 'tolvane' "$work/verify.log"; then
    ok "systemd-analyze verify accepts tolvaned.service and tolvane-phone.service"
  else
    cat "$work/verify.log"; fail "systemd-analyze verify"
  fi
else
  fail "systemd-analyze is missing (package systemd)"
fi

# --- a page through the installed programs --------------------------------------------------------
# The shipped file with one test channel and the network state added after it, readable by the
# daemon's group as the shipped file is (0640 root:tolvane: it may hold keys).
install -m 0640 -o root -g tolvane /etc/tolvane/tolvane.conf "$work/tolvane.conf"
cat >>"$work/tolvane.conf" <<'CONF'
[multicast]
channel.0 = 239.255.42.1:5042
label.0 = Package test
[network]
up = 1
ip = 127.0.0.1
CONF
install -d -o tolvane -g tolvane -m 0700 "$work/ipc"
install -d -o tolvane -g tolvane -m 0750 "$work/audio"
# As real root: a network namespace without a user namespace, so that the tolvane uid exists in it.
netns_run=$(dirname "$0")/../host/netns-root-run.sh
# As the service units run them: the tolvane user; the phone with CAP_NET_BIND_SERVICE only.
as_daemon=(setpriv --reuid tolvane --regid tolvane --clear-groups --no-new-privs)
as_phone=(setpriv --reuid tolvane --regid tolvane --clear-groups --inh-caps +net_bind_service
          --ambient-caps +net_bind_service)
export work
"$netns_run" bash -c '
  set -u
  status=0
  '"$(declare -p as_daemon as_phone)"'
  "${as_daemon[@]}" /usr/bin/tolvaned --config "$work/tolvane.conf" --ipc-dir "$work/ipc" \
    --pid-file "$work/ipc/tolvaned.pid" --no-watch >"$work/daemon.log" 2>&1 &
  daemon=$!
  for i in $(seq 150); do grep -q "Service running" "$work/daemon.log" && break; sleep 0.1; done
  "${as_phone[@]}" /usr/bin/tolvane-phone --ipc-dir "$work/ipc" --out-dir "$work/audio" \
    </dev/null >"$work/phone.log" 2>&1 &
  phone=$!
  for i in $(seq 100); do grep -q "phone: IPC id 1" "$work/phone.log" && break; sleep 0.1; done
  /usr/bin/tolvane-page --quiet --duration 2 239.255.42.1:5042 >"$work/page.log" 2>&1 || status=1
  for i in $(seq 150); do grep -q "disconnect call" "$work/phone.log" && break; sleep 0.1; done
  awk "\$6 ~ /^\\// {print \$6}" /proc/$daemon/maps | sort -u >"$work/daemon.maps"
  # A restart of the service as systemd made it before RuntimeDirectoryPreserve: the daemon
  # stops, its runtime directory goes with the sockets in it and is made anew, a daemon starts.
  # The phone, not restarted, must bind its id again and hear the next page.
  kill -TERM $daemon; wait $daemon || { echo "tolvaned exit status $?" >>"$work/daemon.log"; status=1; }
  rm -rf "$work/ipc"
  install -d -o tolvane -g tolvane -m 0700 "$work/ipc"
  "${as_daemon[@]}" /usr/bin/tolvaned --config "$work/tolvane.conf" --ipc-dir "$work/ipc" \
    --pid-file "$work/ipc/tolvaned.pid" --no-watch >"$work/daemon2.log" 2>&1 &
  daemon=$!
  for i in $(seq 150); do grep -q "Service running" "$work/daemon2.log" && break; sleep 0.1; done
  for i in $(seq 50); do grep -q "phone: IPC id 1 in .* again" "$work/phone.log" && break; sleep 0.1; done
  /usr/bin/tolvane-page --quiet --duration 2 239.255.42.1:5042 >"$work/page2.log" 2>&1 || status=1
  for i in $(seq 150); do [ "$(grep -c "disconnect call" "$work/phone.log")" -ge 2 ] && break; sleep 0.1; done
  kill -TERM $phone; wait $phone || status=1
  kill -TERM $daemon; wait $daemon || { echo "tolvaned exit status $?" >>"$work/daemon.log"; status=1; }
  exit $status
' || fail "the daemon, the phone or the sender did not end cleanly"
if grep -q "library $libdir/libtolvane.so.1" "$work/daemon.log"; then
  ok "the installed tolvaned loaded $libdir/libtolvane.so.1"
else
  fail "tolvaned did not load the installed library"
fi
# The libraries the running daemon had mapped are the installed files (ld.so may name them
# through /lib or /usr/lib on a merged /usr).
for lib in libtolvane.so.1 tolvane/libcfg.so.1 tolvane/libipc.so.1 tolvane/libzulog.so.1 \
           tolvane/libzulib.so.1; do
  want=$(realpath "$libdir/$lib" 2>/dev/null || echo "$libdir/$lib")
  found=0
  while IFS= read -r m; do
    [ "$(realpath "$m" 2>/dev/null)" = "$want" ] && found=1
  done <"$work/daemon.maps"
  [ $found = 1 ] || fail "the running tolvaned had no $want mapped: $(tr '\n' ' ' <"$work/daemon.maps")"
done
if grep -q "connect call .*label \"Package test\"" "$work/phone.log" &&
   grep -qE "disconnect call [0-9]+: [1-9][0-9]* datagrams" "$work/phone.log"; then
  ok "the page was reported, read and relayed: $(grep 'disconnect call' "$work/phone.log" | head -1)"
else
  echo "--- daemon.log"; tail -30 "$work/daemon.log"; echo "--- phone.log"; cat "$work/phone.log"
  fail "the page did not arrive at the phone through the installed daemon"
fi
if grep -q "phone: IPC id 1 in .* again" "$work/phone.log" &&
   [ "$(grep -cE "disconnect call [0-9]+: [1-9][0-9]* datagrams" "$work/phone.log")" -ge 2 ]; then
  ok "after a restart of the daemon that made its runtime directory anew, the phone bound IPC id 1 again and heard the next page"
else
  echo "--- daemon2.log"; tail -30 "$work/daemon2.log"; echo "--- phone.log"; cat "$work/phone.log"
  fail "the phone did not hear the page sent after the daemon's restart"
fi
wav=$(ls "$work"/audio/*.wav 2>/dev/null | head -1)
# Two seconds sent; at least one second of 8 kHz 16-bit audio recorded by the tolvane user.
if [ -n "$wav" ] && [ "$(stat -c %s "$wav")" -ge 16044 ] && [ "$(stat -c %U "$wav")" = tolvane ]; then
  ok "the phone, as user tolvane, recorded $(basename "$wav") ($(stat -c %s "$wav") bytes)"
else
  fail "no recording of at least one second by user tolvane in $work/audio"
fi

# --- dpkg -r: everything but the conffile goes ---------------------------------------------------
for p in "${packages[@]}"; do dpkg-query -L "$p"; done | sort -u >"$work/files"
if ! dpkg -r "${packages[@]}" >"$work/remove.log" 2>&1; then cat "$work/remove.log"; fail "dpkg -r"; fi
left=()
while IFS= read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -d "$f" ] && continue   # folders such as /usr/bin (and /lib, a link on a merged /usr) stay
  left+=("$f")
done <"$work/files"
if [ "${left[*]:-}" = /etc/tolvane/tolvane.conf ]; then
  ok "dpkg -r left only /etc/tolvane/tolvane.conf"
else
  fail "after dpkg -r these files are left: ${left[*]:-none, not even the conffile}"
fi
for p in "${packages[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$p:$st" in
    tolvaned:"deinstall ok config-files") ;;
    tolvaned:*) fail "tolvaned is '$st' after dpkg -r, not 'deinstall ok config-files'" ;;
    *:"deinstall ok config-files"|*:"unknown ok not-installed"|*:"deinstall ok not-installed"|*:) ;;
    *) fail "$p is '$st' after dpkg -r" ;;
  esac
done
purge_all || fail "dpkg --purge"
[ ! -e /etc/tolvane/tolvane.conf ] || fail "dpkg --purge left /etc/tolvane/tolvane.conf"

if [ "$failures" -eq 0 ]; then
  echo "PASS: package install test"
else
  echo "FAIL: package install test ($failures checks failed)"
  exit 1
fi
