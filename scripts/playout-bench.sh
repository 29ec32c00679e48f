#!/usr/bin/env bash
# The paging speaker's benchmark (not a test; about 4 minutes): the real daemon, tolvane-phone
# --play and tolvane-page, inside a private network namespace, playing into PulseAudio's null
# sink, whose monitor is recorded. Every time stamp is CLOCK_MONOTONIC (playout_probe), so the
# figures are on one time line:
#   - delay from a datagram leaving the sender to its sound at the sink, per codec (20 tone
#     bursts each, jitter buffer 60 ms);
#   - gaps in a 60-s page sent with up to 40 ms of jitter;
#   - gaps in a 30-s page with 5 % loss and 40 ms jitter (PCMU, Opus);
#   - a page interrupted by one of higher priority: the gap at the interruption, the time
#     from the resume to the held page's sound, and the silence from the urgent page's last
#     sound to the held page's first.
# Prints a Markdown table (docs/speaker.md holds the latest). --phone-args passes more options
# to tolvane-phone (e.g. "--resume-after 0": the held page waits for the urgent page's
# disconnect).
#   scripts/playout-bench.sh [--build-dir DIR] [--no-build] [--phone-args "ARGS"]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/normal"
do_build=1
phone_args=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --phone-args) phone_args=$2; shift 2 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "playout-bench: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ "${TOLVANE_IN_NETNS:-}" != "1" ]; then
  if [ "$do_build" = 1 ]; then
    "$root/scripts/deps.sh"
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$(nproc)" --target tolvane tolvaned tolvane-phone tolvane-page \
      interop_tone playout_timeline playout_probe >/dev/null
  fi
  exec "$root/tests/support/netns-run.sh" "$0" --no-build --build-dir "$build" \
    --phone-args "$phone_args"
fi
read -r -a phone_extra <<<"$phone_args"

export TOLVANED="$build/host/tolvaned" TOLVANE_LIB="$build/src/libtolvane.so"
export TOLVANE_PHONE="$build/tools/tolvane-phone/tolvane-phone"
export TOLVANE_PAGE="$build/tools/tolvane-page/tolvane-page"
export INTEROP_TONE="$build/tests/interop/interop_tone"
export PLAYOUT_TIMELINE="$build/tests/playout/playout_timeline"
PROBE="$build/tests/playout/playout_probe"
export INTEROP_WORK
INTEROP_WORK=$(mktemp -d /tmp/tolvane-playout-bench.XXXXXX)
. "$root/tests/support/shell-kit.sh"
. "$root/tests/playout/lib.sh"
kit_begin bench

JITTER_BUFFER_MS=60
start_sound_server
start_daemon_two
mkfifo "$WORK/phone.in"
"$TOLVANE_PHONE" --ipc-dir "$WORK/ipc" --play --audio-sink "pulse:$SINK" --no-record \
  --jitter-buffer "$JITTER_BUFFER_MS" "${phone_extra[@]}" <"$WORK/phone.in" > >("$PROBE" stamp >"$PHONE_LOG") 2>&1 &
PIDS[phone]=$!
exec 9>"$WORK/phone.in"
wait_line "$PHONE_LOG" "playout: on" 10

# record NAME: the sink's monitor into NAME.wav (with NAME.wav.start), until stop_record.
record() {
  REC="$WORK/$1.wav"
  parec --latency-msec=10 -d "$SINK.monitor" --rate=16000 --channels=1 --format=s16le --raw \
    > >("$PROBE" record "$REC") &
  PIDS[recorder]=$!
  local deadline=$((SECONDS + 15)) latency
  for (( ; ; )); do
    latency=$(sink_latency_us)
    [ -n "$latency" ] && [ "$latency" -lt 50000 ] && break
    [ "$SECONDS" -lt "$deadline" ] || kit_fail "the sink did not settle"
    sleep 0.1
  done
}
stop_record() {
  sleep 0.5
  stop_proc recorder INT || true
  wait_file "$REC.start" 10
}
# segments FREQ...: the recording's segments with absolute times: "LABEL START END RMS".
segments() {
  local args=() f start
  for f in "$@"; do args+=(--freq "$f"); done
  start=$(cat "$REC.start")
  "$PLAYOUT_TIMELINE" "$REC" "${args[@]}" --frame-ms 5 |
    awk -v s="$start" '{ printf "%s %.4f %.4f %s\n", $1, s + $2, s + $3, $4 }'
}
# stats: min, median, p95 and max of the numbers on stdin, in ms.
stats() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    p95 = v[int(NR * 0.95 + 0.999) > NR ? NR : int(NR * 0.95 + 0.999)]
    printf "%.0f / %.0f / %.0f / %.0f ms (n=%d)", v[1], v[int((NR + 1) / 2)], p95, v[NR], NR }'
}
# gaps FREQ: silences inside the tone's span (from its first to its last sound): count, longest,
# total.
gaps() {
  segments "$1" | awk -v f="$1" '
    $1 == f { if (first == "") first = NR; last = NR }
    { lab[NR] = $1; len[NR] = $3 - $2 }
    END {
      for (i = first + 1; i < last; i++) if (lab[i] != f) { n++; t += len[i]; if (len[i] > m) m = len[i] }
      printf "%d gaps, longest %.0f ms, %.0f ms in all", n, m * 1000, t * 1000 }'
}
wait_call_end() {
  wait_line "$PHONE_LOG" "disconnect call" 15 "$1"
}
ended=0
rows=()

# ---- delay from sender to sink, per codec ----
"$PROBE" bursts "$WORK/bursts8k.wav" 20.5 1000
for codec in pcmu g722 opus; do
  record "delay-$codec"
  start_proc capture "$PROBE" capture 30 "$WORK/delay-$codec.cap" "$GROUP2:$PORT2"
  sleep 0.3
  run_bounded sender 40 "$TOLVANE_PAGE" --codec "$codec" --wav "$WORK/bursts8k.wav" \
    --source "$SRC_A" -q "$GROUP2:$PORT2"
  ended=$((ended + 1)); wait_call_end "$ended"
  stop_record
  stop_proc capture || true
  # Burst k starts in frame 25 + 50 k: its send time is that datagram's arrival at the group.
  segments 1000 | awk '$1 == 1000 { print $2 }' >"$WORK/delay-$codec.sink"
  delay=$(awk -v sinkf="$WORK/delay-$codec.sink" '
    NR == 1 { seq0 = $3 } { at[($3 - seq0 + 65536) % 65536] = $1 / 1e9 }
    END {
      while ((getline t < sinkf) > 0) {
        for (k = 0; k < 25; k++) {
          s = at[25 + 50 * k]
          if (s != "" && t >= s && t < s + 0.5) { printf "%.1f\n", (t - s) * 1000; break }
        }
      }
    }' "$WORK/delay-$codec.cap" | stats)
  rows+=("| Delay, sender to sink, $(echo "$codec" | tr a-z A-Z) (min / median / p95 / max) | $delay |")
done

# ---- gaps under jitter, and under loss with jitter ----
record jitter
run_bounded sender 80 "$TOLVANE_PAGE" --codec pcmu --tone 1000 --duration 60 --jitter 40 \
  --source "$SRC_A" -q "$GROUP2:$PORT2"
ended=$((ended + 1)); wait_call_end "$ended"
stop_record
rows+=("| 60-s PCMU page, up to 40 ms jitter | $(gaps 1000) |")
for codec in pcmu opus; do
  record "loss-$codec"
  run_bounded sender 60 "$TOLVANE_PAGE" --codec "$codec" --tone 1000 --duration 30 --jitter 40 \
    --loss 5 --seed 15 --source "$SRC_A" "$GROUP2:$PORT2"
  ended=$((ended + 1)); wait_call_end "$ended"
  stop_record
  left=$(sed -nE 's/.*, ([0-9]+) left out.*/\1/p' "$WORK/sender.log")
  rows+=("| 30-s $(echo "$codec" | tr a-z A-Z) page, 5 % loss ($left datagrams left out) and 40 ms jitter | $(gaps 1000) |")
done

# ---- a page interrupted by one of higher priority ----
record priority
start_proc capture "$PROBE" capture 40 "$WORK/priority.cap" "$GROUP:$PORT"
start_proc lobby "$TOLVANE_PAGE" --codec pcmu --tone 440 --duration 14 --source "$SRC_A" -q "$GROUP2:$PORT2"
sleep 3
run_bounded urgent 20 "$TOLVANE_PAGE" --codec pcma --tone 880 --duration 2 --source "$SRC_B" -q "$GROUP:$PORT"
wait_exit lobby 30 || kit_fail "the routine page failed"
ended=$((ended + 2)); wait_call_end "$ended"
stop_record
segments 440 880 | awk '$3 - $2 >= 0.05' >"$WORK/priority.seg"
t_resume=$(grep -E "resume call" "$PHONE_LOG" | tail -n 1 | awk '{ print $1 }')
stop_proc capture || true
t_urgent_first=$(awk 'NR == 2 { printf "%.6f", $1 / 1e9 }' "$WORK/priority.cap")  # the first one relayed
read -r interrupt urgent_delay resume_delay back_gap < <(awk -v r="$t_resume" -v u="$t_urgent_first" '
  $1 == 440 && !seen880 { lobby_end = $3 }
  $1 == 880 && !seen880 { seen880 = 1; urgent_start = $2 }
  $1 == 880 && resumed == "" { urgent_end = $3 }
  $1 == 440 && seen880 && $2 > r - 0.5 && resumed == "" { resumed = $2 }
  END { printf "%.0f %.0f %.0f %.0f\n", (urgent_start - lobby_end) * 1000, (urgent_start - u) * 1000,
        (resumed - r) * 1000, (resumed - urgent_end) * 1000 }' "$WORK/priority.seg")
rows+=("| Interruption: from the routine page's last sound to the urgent page's first | $interrupt ms |")
rows+=("| Interruption: from the urgent page's first relayed datagram leaving the sender to its sound | $urgent_delay ms |")
rows+=("| Resume: from the phone's resume command to the held page's sound | $resume_delay ms |")
rows+=("| Back to the held page: from the urgent page's last sound to the held page's first | $back_gap ms |")

stop_proc phone || true
stop_proc tolvaned || true
echo
echo "| Figure (jitter buffer $JITTER_BUFFER_MS ms${phone_args:+, phone $phone_args}) | Measured |"
echo "|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "work folder: $WORK"
trap - EXIT
for name in "${!PIDS[@]}"; do stop_proc "$name" >/dev/null 2>&1 || true; done
