#!/usr/bin/env bash
# SRTP pages with a pre-shared key (key.0 of the daemon) from senders nobody here wrote:
#
#   srtp.sh ffmpeg | gst | tolvane-page | plain-refused | wrong-key-refused
#
# ffmpeg (its own SRTP code, -srtp_out_suite/-srtp_out_params), GStreamer's srtpenc and
# tolvane-page --srtp-key page a keyed channel: the page is reported with the sender's payload
# type, and what is relayed is the sender's plain RTP, byte for byte (interop_compare
# authenticates and decrypts the datagrams captured on the group with the key). A plain sender
# and a sender with another key open no call. The keys are test keys made for this script and
# printed nowhere.
. "$(dirname "$0")/../support/shell-kit.sh"

case_name=${1:?usage: srtp.sh ffmpeg | gst | tolvane-page | plain-refused | wrong-key-refused}
kit_begin "srtp-$case_name"

KEY=BRAbJjE8R1JdaHN+iZSfqrXAy9bh7PcCDRgjLjlE
KEY_HEX=05101b26313c47525d68737e89949faab5c0cbd6e1ecf7020d18232e3944
OTHER_KEY=CRYjMD1KV2RxfouYpbK/zNnm8wANGic0QU5baHWC

# ffmpeg_srtp_send KEY SECONDS SRC: a 1-kHz mu-law page as SRTP; ffmpeg's SDP (which holds the
# key) goes nowhere.
ffmpeg_srtp_send() {
    exec ffmpeg -nostdin -hide_banner -loglevel error -re \
        -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=$2,asetnsamples=n=160" \
        -c:a pcm_mulaw -f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80 -srtp_out_params "$1" \
        "srtp://$GROUP:$PORT?ttl=1&localaddr=$3" >/dev/null
}

case "$case_name" in
    ffmpeg | plain-refused | wrong-key-refused) need_ffmpeg pcm_mulaw ;;
    gst) need_gst audiotestsrc mulawenc rtppcmupay srtpenc udpsink ;;
    tolvane-page) [ -n "${TOLVANE_PAGE:-}" ] || skip_or_fail "tolvane-page is not part of this build" ;;
    *) kit_fail "unknown case $case_name" ;;
esac

start_daemon "key.0 = inline:$KEY"
start_phone --no-audio
start_capture group --group "$GROUP" --port "$PORT"
start_capture relayed --bind 127.0.0.1 --ports 200-220

case "$case_name" in
    ffmpeg) run_bounded sender 20 ffmpeg_srtp_send "$KEY" 2 "$SRC_A" ;;
    gst)
        run_bounded sender 20 gst_send "$SRC_A" "audiotestsrc freq=1000 num-buffers=100
            samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay
            ! srtpenc key=$KEY_HEX rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-80"
        ;;
    tolvane-page)
        run_bounded sender 20 "$TOLVANE_PAGE" --quiet --duration 2 --source "$SRC_A" \
            --srtp-key "inline:$KEY" "$GROUP:$PORT"
        ;;
    plain-refused) run_bounded sender 20 ffmpeg_send pcm_mulaw 1000 2 "$SRC_A" ;;
    wrong-key-refused) run_bounded sender 20 ffmpeg_srtp_send "$OTHER_KEY" 2 "$SRC_A" ;;
esac

case "$case_name" in
    *-refused)
        # Past the time a silent call needs to end: a call would have been reported long since.
        sleep 2
        stop_proc group
        stop_proc relayed
        expect_eq "calls reported" "$(connects)" 0
        [ "$(count_lines "$DAEMON_LOG" "datagram not authenticated, dropped")" -ge 1 ] ||
            kit_fail "the daemon did not log the refused datagrams"
        ;;
    *)
        wait_line "$PHONE_LOG" "disconnect call [0-9]+" 10 1
        stop_proc group
        stop_proc relayed
        expect_eq "calls reported" "$(connects)" 1
        expect_eq "reported payload type" "$(reported_payload 1)" 0
        "$INTEROP_COMPARE" --sent "$WORK/group.cap" --relayed "$WORK/relayed.cap" \
            --port "$(reported_loopback_port 1)" --expect-senders 1 --srtp-key "inline:$KEY" ||
            kit_fail "the relayed stream is not the sender's plain RTP"
        ;;
esac
if grep -qF "$KEY" "$DAEMON_LOG"; then kit_fail "the daemon's log carries the key"; fi

stop_proc phone || kit_fail "the phone simulator did not exit 0"
