#!/usr/bin/env bash
# Two senders page one group, one after the other, each from a source address of its own:
# sender A (127.0.0.2) sends mu-law (payload type 0), sender B (127.0.0.3) A-law (8). The phone
# simulator answers at once; listeners on the group and on the loopback ports record both sides.
#
#   two_senders.sh apart | back-to-back
#
# apart: ffmpeg is A; once its call has ended (1.2 s without a datagram), GStreamer is B. The
#   daemon sees two calls: each reported with its own sender's payload type (0, then 8), each
#   ended with a disconnect report, each relayed byte for byte from its second datagram on. The
#   call id stays the channel's, so both calls carry the same one.
# back-to-back: one GStreamer pipeline with two independent RTP senders on one clock, B starting
#   20 ms after A's last datagram, far inside the 1.2 s after which a silent stream ends. While a
#   call is open only the sender that opened it is heard: so there is one call, reported with
#   A's payload type 0, every datagram of A from its second on is relayed and none of B's, and
#   one disconnect report ends it (B's refused datagrams are no life on the channel).
. "$(dirname "$0")/../support/shell-kit.sh"

case_name=${1:?usage: two_senders.sh apart | back-to-back}
kit_begin "two-senders-$case_name"

# capture_phase N: listeners for phase N on the group and on the loopback ports.
capture_phase() {
    start_capture "group$1" --group "$GROUP" --port "$PORT"
    start_capture "relayed$1" --bind 127.0.0.1 --ports 200-220
}

# check_phase N CALL PT SENDERS [ONLY]: the relayed datagrams of phase N against its sent ones
# (those of sender ONLY alone, when given).
check_phase() {
    stop_proc "group$1"
    stop_proc "relayed$1"
    "$INTEROP_COMPARE" --sent "$WORK/group$1.cap" --relayed "$WORK/relayed$1.cap" \
        --port "$(reported_loopback_port "$2")" --expect-senders "$4" ${3:+--expect-pt "$3"} \
        ${5:+--only-sender "$5"} ||
        kit_fail "phase $1: the relayed stream differs from the sent one"
}

case "$case_name" in
    apart)
        need_ffmpeg pcm_mulaw
        need_gst audiotestsrc alawenc rtppcmapay udpsink
        start_daemon
        start_phone --no-audio
        capture_phase 1
        run_bounded sender-a 20 ffmpeg_send pcm_mulaw 1000 2 "$SRC_A"
        wait_line "$PHONE_LOG" "disconnect call [0-9]+" 10 1
        check_phase 1 1 0 1
        capture_phase 2
        run_bounded sender-b 20 gst_send "$SRC_B" "$(gst_g711 alawenc rtppcmapay 800 2)"
        wait_line "$PHONE_LOG" "disconnect call [0-9]+" 10 2
        check_phase 2 2 8 1
        expect_eq "calls reported" "$(connects)" 2
        expect_eq "calls ended" "$(disconnects)" 2
        expect_eq "payload type of the first call" "$(reported_payload 1)" 0
        expect_eq "payload type of the second call" "$(reported_payload 2)" 8
        expect_eq "call id of the second call" "$(reported_call_id 2)" "$(reported_call_id 1)"
        ;;
    back-to-back)
        need_gst audiotestsrc mulawenc alawenc rtppcmupay rtppcmapay udpsink
        start_daemon
        start_phone --no-audio
        capture_phase 1
        # Two branches, two sockets, two SSRCs. The first branch is B, A-law into a udpsink of
        # its own that renders 2 s late, so that B begins where A ends; the second is A,
        # mu-law, continued by the udpsink that gst_send adds.
        run_bounded senders 20 gst_send "$SRC_A" "$(gst_g711 alawenc rtppcmapay 800 2)
            ! udpsink host=$GROUP port=$PORT ttl-mc=1 bind-address=$SRC_B auto-multicast=true sync=true
              ts-offset=2000000000
            $(gst_g711 mulawenc rtppcmupay 1000 2)"
        wait_line "$PHONE_LOG" "disconnect call [0-9]+" 10 1
        check_phase 1 1 "" 2 "$SRC_A"
        expect_eq "calls reported" "$(connects)" 1
        expect_eq "calls ended" "$(disconnects)" 1
        expect_eq "reported payload type" "$(reported_payload 1)" 0
        ;;
    *)
        kit_fail "unknown case $case_name"
        ;;
esac

stop_proc phone || kit_fail "the phone simulator did not exit 0"
stop_proc tolvaned || kit_fail "tolvaned did not exit 0 on SIGTERM"
echo "PASS: two-senders-$case_name"
