#!/usr/bin/env bash
# The demo: one page, then a page on a channel of higher priority that interrupts it, all on
# this machine. Builds what it needs (in build/demo), then runs the daemon, the phone simulator
# and the paging sender inside a private network namespace (only a loopback interface, with
# multicast routed to it), so no multicast leaves the machine. Prints a short transcript and
# exits 0 only if the audio of both pages arrived at the phone. Installs the packages it needs
# first (scripts/deps.sh demo).
#   scripts/demo.sh [--build-dir DIR] [--no-build] [--work-dir DIR]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/demo"
work=""
do_build=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --work-dir) work="$2"; shift 2 ;;
    -h|--help)
      sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
      exit 0 ;;
    *) echo "demo: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ "${TOLVANE_IN_NETNS:-}" != "1" ]; then
  "$root/scripts/deps.sh" demo
  if [ "$do_build" = 1 ]; then
    echo "==== building (in $build) ===="
    # A configure that failed (a package missing, say) leaves a CMakeCache.txt but no build
    # system: configure whenever either is missing. A complete folder is left as it is (its
    # build re-runs CMake by itself when a CMakeLists.txt changed).
    if [ ! -f "$build/CMakeCache.txt" ] || { [ ! -f "$build/Makefile" ] && [ ! -f "$build/build.ninja" ]; }; then
      cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_BUILD_TESTS=OFF >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target tolvane tolvaned tolvane-phone tolvane-page >/dev/null
  fi
  args=(--no-build --build-dir "$build")
  [ -n "$work" ] && args+=(--work-dir "$work")
  exec "$root/tests/support/netns-run.sh" "$0" "${args[@]}"
fi

# ---- inside the private network namespace ----------------------------------------------------
daemon="$build/host/tolvaned"
phone="$build/tools/tolvane-phone/tolvane-phone"
page="$build/tools/tolvane-page/tolvane-page"
for bin in "$daemon" "$phone" "$page"; do
  [ -x "$bin" ] || { echo "demo: $bin is missing (build first)" >&2; exit 1; }
done
[ -n "$work" ] || work=$(mktemp -d /tmp/tolvane-demo.XXXXXX)
mkdir -p "$work/audio"
rm -rf "$work/ipc" && mkdir -m 700 "$work/ipc"
t0=$(date +%s.%N)
pids=()

say() { printf '[%5.1f] %s\n' "$(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { print a - b }')" "$*"; }

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# wait_for FILE TEXT SECONDS [COUNT]: until FILE holds COUNT (default 1) lines with TEXT.
wait_for() {
  local n=0 want=${4:-1}
  while [ "$(grep -c -F -- "$2" "$1" 2>/dev/null || true)" -lt "$want" ]; do
    n=$((n + 1))
    if [ $n -gt $(($3 * 10)) ]; then
      say "timed out waiting for \"$2\" in $(basename "$1")"
      return 1
    fi
    sleep 0.1
  done
}

cat > "$work/tolvane.conf" <<'EOF'
# The demo's configuration: the phone's network, and two paging channels. Entry 0 comes first:
# a page on it interrupts a page on entry 1.
[network]
up = 1
ip = 127.0.0.1

[multicast]
channel.0 = 239.255.10.1:5000
label.0 = Emergency
channel.1 = 239.255.10.2:5002
label.1 = Lobby
EOF

echo "==== tolvane demo: a page on \"Lobby\", interrupted by a page on \"Emergency\" ===="
echo "channels: 0 Emergency 239.255.10.1:5000, 1 Lobby 239.255.10.2:5002 (0 has the higher priority)"
echo "files: $work"

"$daemon" --config "$work/tolvane.conf" --ipc-dir "$work/ipc" --log-level debug \
  >"$work/daemon.log" 2>&1 &
pids+=($!)
wait_for "$work/daemon.log" "Service running" 15
say "tolvaned running (pid ${pids[0]})"
"$phone" --ipc-dir "$work/ipc" --out-dir "$work/audio" --timestamps </dev/null \
  >"$work/phone.log" 2>&1 &
pids+=($!)
wait_for "$work/phone.log" "phone: IPC id 1" 10
say "tolvane-phone answering as IPC id 1"

"$page" --codec pcmu --tone 440 --duration 10 239.255.10.2:5002 >"$work/page-lobby.log" 2>&1 &
lobby=$!
say "page 1: 10 s of 440 Hz, PCMU, on Lobby"
wait_for "$work/phone.log" "read call" 10
sleep 3
say "page 2: 2.5 s of 880 Hz, PCMA, on Emergency"
"$page" --codec pcma --tone 880 --duration 2.5 239.255.10.1:5000 >"$work/page-emergency.log" 2>&1
wait "$lobby"
say "both pages sent"
status=0
wait_for "$work/phone.log" "disconnect call" 15 2 || status=1

kill -TERM "${pids[1]}"
wait "${pids[1]}" || status=1
kill -TERM "${pids[0]}"
wait "${pids[0]}" || { say "tolvaned did not exit with status 0"; status=1; }
pids=()
say "stopped"

echo "---- what the phone saw (seconds since it started) ----"
grep -E 'connect call|read call|hold call|resume call|disconnect call' "$work/phone.log" | sed 's/^/  /'

echo "---- audio ----"
wavs=0
for f in "$work"/audio/*.wav; do
  [ -f "$f" ] || continue
  bytes=$(($(stat -c %s "$f") - 44))
  secs=$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 16000 }')
  printf '  %s: %s s of 16-bit PCM\n' "$(basename "$f")" "$secs"
  # A page counts as arrived with at least one second of audio.
  [ "$bytes" -ge 16000 ] && wavs=$((wavs + 1))
done
for what in "hold call" "resume call"; do
  grep -q "$what" "$work/phone.log" || { echo "  (no \"$what\" in the transcript)"; status=1; }
done
if [ "$wavs" -lt 2 ]; then
  echo "  (expected two recordings of at least one second)"
  status=1
fi
if [ $status -eq 0 ]; then
  echo "==== demo OK: both pages arrived; logs and recordings in $work ===="
else
  echo "==== demo FAILED; logs in $work ===="
fi
exit $status
