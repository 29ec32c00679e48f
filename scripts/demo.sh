#!/usr/bin/env bash
# The demo: one page, then a page on a channel of higher priority that interrupts it, all on
# this machine. Builds what it needs (in build/demo), then runs the daemon, the phone simulator
# (a speaker playing into a sound server of the demo's own, whose output is recorded and drawn
# as a timeline, speaker.png) and the paging sender inside a private network namespace, so no
# multicast leaves the machine. Installs what it needs first (scripts/deps.sh demo). Exits 0
# only if the audio of both pages arrived at the phone and the speaker played them in turn.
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
    # A folder configured for another source folder (a clone that was moved or copied) makes
    # CMake refuse it: start that folder afresh. A configure that failed (a package missing,
    # say) leaves a CMakeCache.txt but no build system: configure whenever either is missing.
    # A complete folder is left as it is (its build re-runs CMake by itself when a
    # CMakeLists.txt changed).
    cached_src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    if [ -n "$cached_src" ] && [ "$(realpath -m "$cached_src")" != "$root" ]; then
      echo "demo: $build was configured for $cached_src; configuring it afresh for $root"
      rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
    fi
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

speaker_pids=()  # the sound server and its recorder, ended last
cleanup() {
  for pid in "${pids[@]}" "${speaker_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" "${speaker_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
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

# ---- the speaker: a sound server of the demo's own (PulseAudio, one null sink "speaker", a
# runtime folder under the work folder, inside this namespace: no sound card is used), and a
# recorder of the sink's monitor, so that what the phone played can be shown.
speaker_missing=""
for cmd in pulseaudio pactl parec gst-inspect-1.0 sox gnuplot; do
  command -v "$cmd" >/dev/null 2>&1 || speaker_missing+=" $cmd"
done
for element in pulsesink rtppcmudepay mulawdec rtppcmadepay alawdec; do
  gst-inspect-1.0 --exists "$element" 2>/dev/null || speaker_missing+=" GStreamer:$element"
done
speaker_args=()
if [ -n "$speaker_missing" ]; then
  echo "demo: PLAYOUT UNAVAILABLE on this machine, missing:$speaker_missing"
  echo "demo: (scripts/deps.sh installs them); the pages are only recorded, and the demo fails"
else
  sound="$work/sound"
  mkdir -p "$sound/pulse" "$sound/state"
  export XDG_RUNTIME_DIR="$sound" PULSE_RUNTIME_PATH="$sound/pulse" PULSE_STATE_PATH="$sound/state"
  export HOME="$sound" PULSE_SERVER="unix:$sound/native"
  # As root PulseAudio only warns; -n loads no default script (no cards, no D-Bus).
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    --realtime=no --high-priority=no --log-target=stderr \
    -L "module-native-protocol-unix socket=$sound/native auth-anonymous=1" \
    -L "module-null-sink sink_name=speaker rate=48000 channels=1" >"$work/pulseaudio.log" 2>&1 &
  speaker_pids+=($!)
  n=0
  until pactl info >/dev/null 2>&1; do
    n=$((n + 1)); [ $n -le 150 ] || { echo "demo: the sound server did not start (see pulseaudio.log)"; exit 1; }
    sleep 0.1
  done
  speaker_args=(--play --audio-sink pulse:speaker)
fi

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
"$phone" --ipc-dir "$work/ipc" --out-dir "$work/audio" --timestamps "${speaker_args[@]}" </dev/null \
  >"$work/phone.log" 2>&1 &
pids+=($!)
wait_for "$work/phone.log" "phone: IPC id 1" 10
say "tolvane-phone answering as IPC id 1"
t_phone=$(date +%s.%N)
if [ ${#speaker_args[@]} -gt 0 ]; then
  wait_for "$work/phone.log" "playout: on" 10 || true
  # A null sink renders its first two seconds at once, before a recorder can take them; from
  # then on it follows the recorder's small latency: wait for that before the pages.
  parec --latency-msec=10 -d speaker.monitor --rate=16000 --channels=1 --format=s16le \
    --file-format=wav "$work/speaker.wav" 2>"$work/recorder.log" &
  recorder=$!
  speaker_pids+=($recorder)
  n=0
  while :; do
    latency=$(pactl list sinks | sed -nE 's/^[[:space:]]*Latency: ([0-9]+) usec.*/\1/p' | head -n 1)
    [ -n "$latency" ] && [ "$latency" -lt 50000 ] && break
    n=$((n + 1)); [ $n -le 150 ] || { say "the sink did not settle"; break; }
    sleep 0.1
  done
  say "speaker: PulseAudio null sink \"speaker\", monitor recorded"
fi

# Long enough to be heard again after the urgent page: the phone resumes the Lobby page once
# the urgent page's relay has been silent for 250 ms; the daemon reports the urgent page's end
# some seconds later (its silence detection: the demo's sender sends no stop).
"$page" --codec pcmu --tone 440 --duration 14 239.255.10.2:5002 >"$work/page-lobby.log" 2>&1 &
lobby=$!
say "page 1: 14 s of 440 Hz, PCMU, on Lobby"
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
t_stop=""
if [ ${#speaker_args[@]} -gt 0 ]; then
  sleep 0.3
  t_stop=$(date +%s.%N)
  kill -INT "$recorder"
  wait "$recorder" 2>/dev/null || true
fi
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

echo "---- what the speaker played (the sink's monitor) ----"
if [ ${#speaker_args[@]} -eq 0 ]; then
  echo "  nothing: playout unavailable (missing:$speaker_missing)"
  status=1
elif ! "$root/scripts/speaker-timeline.sh" "$work/speaker.wav" "$t_stop" "$t_phone" \
    "$work/phone.log" "$work/speaker.png" >"$work/speaker.txt"; then
  sed 's/^/  /' "$work/speaker.txt"
  echo "  (the timeline could not be made)"
  status=1
else
  sed 's/^/  /' "$work/speaker.txt"
  # Lobby, then Emergency over it (Lobby held, silent), then Lobby again after the resume.
  heard=$(awk '$1 == "heard" { print $2 }' "$work/speaker.txt" | tr '\n' ' ')
  case "$heard" in
    "Lobby Emergency Lobby ") echo "  timeline picture: $work/speaker.png" ;;
    *) echo "  (expected Lobby, Emergency, Lobby; heard: $heard)"; status=1 ;;
  esac
fi
if [ $status -eq 0 ]; then
  echo "==== demo OK: both pages arrived and were played; logs, recordings and the timeline in $work ===="
else
  echo "==== demo FAILED; logs in $work ===="
fi
exit $status
