# Internal to the playout tests: sourced by speaker.sh after the shell test kit,
# tests/support/shell-kit.sh (processes started and stopped by pid, bounded waits, the daemon
# and the phone). It adds a real sound server: PulseAudio with one null sink, "speaker", started
# as a process of the test inside its network namespace, with a runtime folder of its own under
# the test's work folder (so it never meets the machine's own sound server or its sound cards),
# and a recorder of the sink's monitor.
#
# As root PulseAudio only warns that it is meant for a user; -n loads no default script (no
# sound cards, no D-Bus, no session), and --realtime=no --high-priority=no keep it from asking
# for scheduling that a container refuses.

SINK=speaker

# start_sound_server: returns once the server answers on its socket.
start_sound_server() {
    need_cmd pulseaudio pactl parec
    local run="$WORK/sound"
    mkdir -p "$run/pulse" "$run/state"
    export XDG_RUNTIME_DIR="$run" PULSE_RUNTIME_PATH="$run/pulse" PULSE_STATE_PATH="$run/state"
    export HOME="$run" PULSE_SERVER="unix:$run/native"
    unset DBUS_SESSION_BUS_ADDRESS
    start_proc pulseaudio pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes \
        --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
        -L "module-native-protocol-unix socket=$run/native auth-anonymous=1" \
        -L "module-null-sink sink_name=$SINK rate=48000 channels=1"
    local deadline=$((SECONDS + 15))
    until pactl info >/dev/null 2>&1; do
        kill -0 "${PIDS[pulseaudio]}" 2>/dev/null || kit_fail "pulseaudio ended at start (see pulseaudio.log)"
        [ "$SECONDS" -lt "$deadline" ] || kit_fail "pulseaudio did not answer within 15 s"
        sleep 0.1
    done
}

# sink_latency_us: the null sink's latency now.
sink_latency_us() {
    pactl list sinks 2>/dev/null | sed -nE 's/^[[:space:]]*Latency: ([0-9]+) usec.*/\1/p' | head -n 1
}

# start_recording: records the sink's monitor (16 kHz mono WAV) into $WORK/sink.wav. Returns
# once the sink renders in step with real time: a null sink renders its first two seconds at
# once, before any recorder can take them, and only then follows the recorder's small latency.
start_recording() {
    start_proc recorder parec --latency-msec=10 -d "$SINK.monitor" --rate=16000 --channels=1 \
        --format=s16le --file-format=wav "$WORK/sink.wav"
    local deadline=$((SECONDS + 15)) latency
    for (( ; ; )); do
        latency=$(sink_latency_us)
        [ -n "$latency" ] && [ "$latency" -lt 50000 ] && break
        kill -0 "${PIDS[recorder]}" 2>/dev/null || kit_fail "the recorder ended at start (see recorder.log)"
        [ "$SECONDS" -lt "$deadline" ] || kit_fail "the sink did not settle within 15 s (latency ${latency:-?} us)"
        sleep 0.1
    done
}

# stop_recording: ends the recorder once what was played has reached the monitor.
stop_recording() {
    sleep 0.5
    stop_proc recorder INT || true
    [ -s "$WORK/sink.wav" ] || kit_fail "nothing was recorded from the sink"
}

# start_daemon_two: tolvaned with two channels: 0 "Emergency" on GROUP:PORT (the higher
# priority) and 1 "Lobby" on GROUP2:PORT2.
GROUP2=239.192.7.2
PORT2=5006
start_daemon_two() {
    cat >"$WORK/tolvane.conf" <<EOC
[network]
up = 1
ip = 127.0.0.1

[multicast]
channel.0 = $GROUP:$PORT
label.0 = Emergency
channel.1 = $GROUP2:$PORT2
label.1 = Lobby
EOC
    mkdir -m 700 "$WORK/ipc"
    start_proc tolvaned "$TOLVANED" --config "$WORK/tolvane.conf" --ipc-dir "$WORK/ipc" \
        --library "$TOLVANE_LIB" --log-level debug --no-watch
    wait_udp_bound "$PORT2" 20 tolvaned
}

# timeline FREQ...: the segments of the recording (playout_timeline), also kept in timeline.txt.
timeline() {
    local args=() f
    for f in "$@"; do args+=(--freq "$f"); done
    "$PLAYOUT_TIMELINE" "$WORK/sink.wav" "${args[@]}" | tee "$WORK/timeline.txt"
}

# The time stamp (seconds since the phone started) of the Nth line (default the first) of the
# transcript that matches REGEX.
phone_time() {
    grep -E -- "$1" "$PHONE_LOG" | sed -n "${2:-1}p" | awk '{ print $1 }'
}

# near WHAT GOT WANT TOL: GOT within TOL of WANT.
near() {
    awk -v g="$2" -v w="$3" -v t="$4" 'BEGIN { d = g - w; if (d < 0) d = -d; exit !(d <= t) }' ||
        kit_fail "$1: $2, expected $3 +- $4"
    echo "ok: $1 = $2 (expected $3 +- $4)"
}
