# The shell test kit: sourced by the interop tests (tests/interop/*.sh), the playout test
# (tests/playout/speaker.sh, with its own tests/playout/lib.sh after it) and
# scripts/playout-bench.sh. It runs the real daemon, the phone simulator and tools that nobody
# here wrote (ffmpeg, GStreamer) as processes inside the caller's private network namespace,
# waits for what they print with a bound on every wait, and ends only the processes it started,
# by pid.
#
# The caller's environment (set by tests/interop/CMakeLists.txt and its peers): TOLVANED,
# TOLVANE_LIB, TOLVANE_PHONE, INTEROP_CAPTURE, INTEROP_COMPARE, INTEROP_TONE and INTEROP_WORK (a
# work folder of its own).
#
# Exit status: 0 passed, 1 failed, 77 skipped (a tool is missing and CI is not set).

set -u

GROUP=239.192.7.1
PORT=5004
LABEL="Interop page"
# Every sender binds its own loopback source address: inside the namespace a multicast datagram
# would otherwise leave with source 0.0.0.0, and two senders could not be told apart.
SRC_A=127.0.0.2
SRC_B=127.0.0.3

declare -A PIDS=()
WORK=""
PHONE_LOG=""
DAEMON_LOG=""

kit_fail() {
    echo "FAIL: $*"
    exit 1
}

# kit_begin NAME: a fresh work folder; the exit trap stops what was started and, on failure,
# prints the logs.
kit_begin() {
    # The variable alone could be exported by hand: the namespace must also hold only lo, as
    # the C++ tests check too.
    if [ "${TOLVANE_IN_NETNS:-}" != "1" ] ||
        [ "$(ip -o link 2>/dev/null | cut -d: -f2 | tr -d ' ')" != "lo" ]; then
        echo "FAIL: these tests send multicast: run them through tests/support/netns-run.sh"
        exit 1
    fi
    WORK="$INTEROP_WORK/$1"
    rm -rf "$WORK"
    mkdir -p "$WORK" || kit_fail "cannot create $WORK"
    PHONE_LOG="$WORK/phone.log"
    DAEMON_LOG="$WORK/tolvaned.log"
    trap kit_end EXIT
}

kit_end() {
    local rc=$?
    exec 9>&- 2>/dev/null
    local name
    for name in "${!PIDS[@]}"; do stop_proc "$name" TERM >/dev/null 2>&1; done
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 77 ]; then
        local f
        for f in "$WORK"/*.log; do
            [ -f "$f" ] || continue
            echo "---- $(basename "$f") (last 40 lines) ----"
            tail -n 40 "$f"
        done
        echo "---- work folder kept: $WORK"
    fi
    exit "$rc"
}

# skip_or_fail REASON: a missing tool skips the test outside CI and fails it in CI, where the
# tools are installed and their absence is a fault of the machine.
skip_or_fail() {
    if [ "${CI:-}" = "true" ]; then
        kit_fail "$1 (CI=true: the interop tools must be installed)"
    fi
    echo "SKIP: $1"
    exit 77
}

# need_cmd CMD...: every command must be on PATH.
need_cmd() {
    local c
    for c in "$@"; do
        command -v "$c" >/dev/null 2>&1 || skip_or_fail "$c is not installed"
    done
}

# need_gst ELEMENT...: every GStreamer element must be available.
need_gst() {
    need_cmd gst-launch-1.0 gst-inspect-1.0
    local e
    for e in "$@"; do
        gst-inspect-1.0 --exists "$e" || skip_or_fail "GStreamer element $e is not installed"
    done
}

# need_ffmpeg CODEC...: ffmpeg with these encoders or decoders.
need_ffmpeg() {
    need_cmd ffmpeg
    local c
    for c in "$@"; do
        ffmpeg -hide_banner -codecs 2>/dev/null | grep -Eq "^ [D.][E.]A[^ ]* +$c " ||
            skip_or_fail "ffmpeg has no codec $c"
    done
}

# start_proc NAME CMD...: runs CMD in the background, output to NAME.log.
start_proc() {
    local name=$1
    shift
    "$@" >"$WORK/$name.log" 2>&1 &
    PIDS[$name]=$!
}

# wait_exit NAME SECONDS: waits for NAME to end; its exit status, or 124 if it did not end.
wait_exit() {
    local pid=${PIDS[$1]} deadline=$((SECONDS + $2))
    while kill -0 "$pid" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || return 124
        sleep 0.05
    done
    local rc=0
    wait "$pid" || rc=$?
    unset "PIDS[$1]"
    return "$rc"
}

# stop_proc NAME [SIGNAL]: sends SIGNAL (default TERM), waits 5 s, then SIGKILL. Its exit status.
stop_proc() {
    local name=$1 sig=${2:-TERM}
    [ -n "${PIDS[$name]:-}" ] || return 0
    kill "-$sig" "${PIDS[$name]}" 2>/dev/null
    local rc=0
    wait_exit "$name" 5 || rc=$?
    if [ "$rc" -eq 124 ]; then
        kill -KILL "${PIDS[$name]}" 2>/dev/null
        wait "${PIDS[$name]}" 2>/dev/null
        unset "PIDS[$name]"
        echo "$name did not stop on SIG$sig within 5 s; killed"
    fi
    return "$rc"
}

# run_bounded NAME SECONDS CMD...: runs CMD to its end, at most SECONDS; fails the test when it
# fails or overruns.
run_bounded() {
    local name=$1 secs=$2
    shift 2
    start_proc "$name" "$@"
    local rc=0
    wait_exit "$name" "$secs" || rc=$?
    if [ "$rc" -eq 124 ]; then
        stop_proc "$name" KILL
        kit_fail "$name did not finish within $secs s"
    fi
    [ "$rc" -eq 0 ] || kit_fail "$name exited with status $rc (see $name.log)"
}

# wait_line FILE REGEX SECONDS [COUNT]: waits until FILE holds COUNT (default 1) lines matching
# the extended REGEX.
wait_line() {
    local file=$1 re=$2 deadline=$((SECONDS + $3)) want=${4:-1}
    while [ "$(count_lines "$file" "$re")" -lt "$want" ]; do
        [ "$SECONDS" -lt "$deadline" ] || kit_fail "no line /$re/ in $(basename "$file") within $3 s"
        sleep 0.05
    done
}

count_lines() {
    local n
    n=$(grep -Ec -- "$2" "$1" 2>/dev/null) || true
    echo "${n:-0}"
}

wait_file() {
    local deadline=$((SECONDS + $2))
    while [ ! -e "$1" ]; do
        [ "$SECONDS" -lt "$deadline" ] || kit_fail "$(basename "$1") did not appear within $2 s"
        sleep 0.05
    done
}

# udp_bound PORT: how many UDP sockets of this namespace are bound to PORT.
udp_bound() {
    awk -v p="$(printf '%04X' "$1")" 'NR > 1 { split($2, a, ":"); if (a[2] == p) n++ } END { print n + 0 }' \
        /proc/net/udp
}

# wait_udp_bound PORT SECONDS NAME: waits for a socket on PORT while process NAME lives.
wait_udp_bound() {
    local deadline=$((SECONDS + $2))
    while [ "$(udp_bound "$1")" -lt 1 ]; do
        kill -0 "${PIDS[$3]}" 2>/dev/null || kit_fail "$3 ended before it bound UDP port $1"
        [ "$SECONDS" -lt "$deadline" ] || kit_fail "nothing bound UDP port $1 within $2 s"
        sleep 0.05
    done
}

# start_daemon [LINE...]: tolvaned with one channel, GROUP:PORT, and the network up, with further
# [multicast] lines (the channel's guards) when given; returns once the channel's listen socket
# is bound.
start_daemon() {
    cat >"$WORK/tolvane.conf" <<EOF
[network]
up = 1
ip = 127.0.0.1

[multicast]
channel.0 = $GROUP:$PORT
label.0 = $LABEL
EOF
    local line
    for line in "$@"; do echo "$line" >>"$WORK/tolvane.conf"; done
    chmod 600 "$WORK/tolvane.conf"
    mkdir -m 700 "$WORK/ipc"
    start_proc tolvaned "$TOLVANED" --config "$WORK/tolvane.conf" --ipc-dir "$WORK/ipc" \
        --library "$TOLVANE_LIB" --log-level debug --no-watch
    wait_udp_bound "$PORT" 20 tolvaned
}

# start_phone [OPTION...]: the phone simulator on IPC id 1, commands through fd 9; returns once
# it has registered.
start_phone() {
    mkfifo "$WORK/phone.in"
    "$TOLVANE_PHONE" --ipc-dir "$WORK/ipc" --timestamps "$@" <"$WORK/phone.in" >"$PHONE_LOG" 2>&1 &
    PIDS[phone]=$!
    exec 9>"$WORK/phone.in"
    wait_line "$PHONE_LOG" "phone: IPC id 1" 10
}

phone_cmd() {
    echo "$*" >&9
}

# start_capture NAME --group G --port P | --bind 127.0.0.1 --ports LO-HI: an interop_capture
# writing NAME.cap; returns once its sockets are bound.
start_capture() {
    local name=$1
    shift
    start_proc "$name" "$INTEROP_CAPTURE" "$@" --out "$WORK/$name.cap" --ready "$WORK/$name.ready" --seconds 50
    wait_file "$WORK/$name.ready" 10
}

# The connect line of the phone simulator for the Nth call (default the first), and its fields.
connect_line() {
    grep -E "connect call [0-9]+: " "$PHONE_LOG" | grep -v disconnect | sed -n "${1:-1}p"
}
reported_payload() { connect_line "${1:-1}" | sed -nE 's/.*, payload (-?[0-9]+).*/\1/p'; }
reported_loopback_port() { connect_line "${1:-1}" | sed -nE 's/.*loopback [0-9.]+:([0-9]+).*/\1/p'; }
reported_call_id() { connect_line "${1:-1}" | sed -nE 's/.*connect call ([0-9]+): .*/\1/p'; }
connects() { count_lines "$PHONE_LOG" "(^|[^s])connect call [0-9]+: "; }
disconnects() { count_lines "$PHONE_LOG" "disconnect call [0-9]+"; }

# expect_eq WHAT GOT WANT
expect_eq() {
    [ "$2" = "$3" ] || kit_fail "$1: got '$2', expected '$3'"
    echo "ok: $1 = $3"
}

# ---- senders: tone, codec and source address given; each paces itself in real time ----------
# ffmpeg_send and gst_send exec the tool, so that the pid that start_proc and run_bounded keep is
# the tool's own: call them only through those two.

# ffmpeg_send CODEC FREQ SECONDS SRC: G.711 (pcm_mulaw, pcm_alaw) of a sine tone, 20-ms packets.
ffmpeg_send() {
    exec ffmpeg -nostdin -hide_banner -loglevel error -re \
        -f lavfi -i "sine=frequency=$2:sample_rate=8000:duration=$3,asetnsamples=n=160" \
        -c:a "$1" -f rtp "rtp://$GROUP:$PORT?ttl=1&localaddr=$4"
}

# gst_g711 ENC PAY FREQ SECONDS: the pipeline text up to the payloader, 20-ms packets.
gst_g711() {
    echo "audiotestsrc freq=$3 volume=0.5 samplesperbuffer=160 num-buffers=$(($4 * 50))" \
        "! audio/x-raw,rate=8000,channels=1 ! $1 ! $2 min-ptime=20000000 max-ptime=20000000"
}

# gst_send SRC PIPELINE: a gst-launch pipeline, one text of words without quotes (gst-launch
# wants each word as an argument of its own), that is continued by a udpsink on the group.
gst_send() {
    set -f
    # shellcheck disable=SC2086
    exec gst-launch-1.0 -q $2 ! udpsink host="$GROUP" port="$PORT" ttl-mc=1 bind-address="$1" \
        auto-multicast=true sync=true
}
