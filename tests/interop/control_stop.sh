#!/usr/bin/env bash
# A channel with a control address (control.0, the group's port 6061, where paging senders send
# their control datagrams): a page that its sender ends with a stop is over at once, not after
# the 1.2 s of silence that end it otherwise. The control datagrams are written byte for byte
# as the two PBX senders in the field put them on the wire (from their public descriptions;
# neither is packaged here): each field 32-bit in network byte order, {seconds, command, group,
# port}, command 6 start and 7 stop, every datagram sent twice.
#
#   control_stop.sh sixteen-byte | eight-byte-stop
#
# sixteen-byte: a start twice before the page and a 16-byte stop twice after it.
# eight-byte-stop: the same start, and the stop as the 8-byte {seconds, 7}, twice.
# Either way: one call, ended by the stop from the page's own sender (the daemon's line "Stop
# from 127.0.0.2 ... ended call"), one disconnect report, nothing ignored.
. "$(dirname "$0")/../support/shell-kit.sh"

case_name=${1:?usage: control_stop.sh sixteen-byte | eight-byte-stop}
kit_begin "control-stop-$case_name"
need_ffmpeg pcm_mulaw

CONTROL_PORT=6061
# 239.192.7.1 and 5004 as the 16-byte form carries them; the seconds are any stamp.
START16=6955b980""00000006""efc00701""0000138c
STOP16=6955b98e""00000007""efc00701""0000138c
STOP8=6955b98e""00000007
case "$case_name" in
    sixteen-byte) STOP=$STOP16 ;;
    eight-byte-stop) STOP=$STOP8 ;;
    *) kit_fail "unknown case $case_name" ;;
esac

start_daemon "control.0 = $GROUP:$CONTROL_PORT"
wait_udp_bound "$CONTROL_PORT" 20 tolvaned
start_phone --no-audio

run_bounded start 5 "$INTEROP_CONTROL" "$SRC_A" "$GROUP" "$CONTROL_PORT" "$START16" "$START16"
run_bounded sender 20 ffmpeg_send pcm_mulaw 1000 2 "$SRC_A"
run_bounded stop 5 "$INTEROP_CONTROL" "$SRC_A" "$GROUP" "$CONTROL_PORT" "$STOP" "$STOP"
wait_line "$PHONE_LOG" "disconnect call [0-9]+" 10 1
wait_line "$DAEMON_LOG" "Stop from $SRC_A on $GROUP:$CONTROL_PORT ended call" 5
# The copy of the stop and the starts change nothing, and nothing counts as ignored.
sleep 0.5
expect_eq "calls reported" "$(connects)" 1
expect_eq "calls ended" "$(disconnects)" 1
expect_eq "control datagrams ignored" "$(count_lines "$DAEMON_LOG" "Control datagram from")" 0
expect_eq "calls ended by silence" "$(count_lines "$DAEMON_LOG" "OnListenEventTimeout.*Report disconnect")" 0

stop_proc phone || kit_fail "the phone simulator did not exit 0"
stop_proc tolvaned || kit_fail "tolvaned did not exit 0 on SIGTERM"
echo "PASS: control-stop-$case_name"
