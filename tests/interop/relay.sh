#!/usr/bin/env bash
# A real RTP tool pages the daemon's one channel; the phone simulator answers at once (without
# playing anything). A second listener on the group records what the tool sent, and a listener
# on the loopback ports 200-220 records what the daemon relayed.
#
#   relay.sh CASE
#
# Every case expects: one MSG_REPORT_CONNECT, with the payload type given below; one
# MSG_REPORT_DISCONNECT once the stream has ended; the relayed datagrams are the sent ones from
# the second (at least) to the last, unchanged, all to the loopback port of the record (the
# datagram that opens a call is never relayed: the phone has not read the call yet); the daemon
# and the phone stop cleanly with status 0.
. "$(dirname "$0")/../support/shell-kit.sh"

case_name=${1:?usage: relay.sh CASE}
kit_begin "relay-$case_name"

# Per case: the sender, the first byte and the payload type that every datagram it sends must
# carry (checked on the wire), the payload type that the call record must report, and where a
# datagram is longer than the receiver takes, the length it is relayed cut to.
cut=""
case "$case_name" in
    ffmpeg-pcmu)
        need_ffmpeg pcm_mulaw
        sender=(ffmpeg_send pcm_mulaw 1000 2 "$SRC_A")
        byte0=0x80 pt=0 reported=0
        ;;
    ffmpeg-pcma)
        need_ffmpeg pcm_alaw
        sender=(ffmpeg_send pcm_alaw 1000 2 "$SRC_A")
        byte0=0x80 pt=8 reported=8
        ;;
    ffmpeg-default-packets)
        # ffmpeg's own packetization, without asetnsamples: 1024 samples, so 1036 bytes, to a
        # datagram. Datagrams above 1 KiB are relayed whole like any other.
        need_ffmpeg pcm_mulaw
        ffmpeg_default() {
            exec ffmpeg -nostdin -hide_banner -loglevel error -re \
                -f lavfi -i "sine=frequency=1000:sample_rate=8000:duration=2" \
                -c:a pcm_mulaw -f rtp "rtp://$GROUP:$PORT?ttl=1&localaddr=$SRC_A"
        }
        sender=(ffmpeg_default)
        byte0=0x80 pt=0 reported=0
        ;;
    gst-pcmu)
        need_gst audiotestsrc mulawenc rtppcmupay udpsink
        sender=(gst_send "$SRC_A" "$(gst_g711 mulawenc rtppcmupay 800 2)")
        byte0=0x80 pt=0 reported=0
        ;;
    gst-pcma)
        need_gst audiotestsrc alawenc rtppcmapay udpsink
        sender=(gst_send "$SRC_A" "$(gst_g711 alawenc rtppcmapay 800 2)")
        byte0=0x80 pt=8 reported=8
        ;;
    gst-opus)
        # Opus in a dynamic payload type, 111. Constant bit rate keeps every datagram at 172
        # bytes, clear of the six sizes that the receiver refuses as not RTP (28, 44, 48, 52,
        # 68, 72): a datagram of such a size would be dropped, not relayed.
        need_gst audiotestsrc opusenc rtpopuspay udpsink
        sender=(gst_send "$SRC_A" "audiotestsrc freq=600 volume=0.5 samplesperbuffer=960 num-buffers=100
            ! audio/x-raw,rate=48000,channels=1 ! opusenc bitrate=64000 bitrate-type=cbr frame-size=20
            ! rtpopuspay pt=111")
        byte0=0x80 pt=111 reported=111
        ;;
    gst-extension)
        # A-law whose every RTP header carries a header extension (RFC 6051 64-bit NTP time),
        # so the first byte is 0x90. The payload type is read from any RTP version 2 header,
        # so the report names A-law (8), and the stream is relayed unchanged, extension
        # included.
        need_gst audiotestsrc alawenc rtppcmapay udpsink rtphdrextntp64
        sender=(gst_send "$SRC_A" "$(gst_g711 alawenc rtppcmapay 800 2) auto-header-extension=true
            ! application/x-rtp,extmap-1=(string)urn:ietf:params:rtp-hdrext:ntp-64")
        byte0=0x90 pt=8 reported=8
        ;;
    gst-csrc)
        # A-law re-payloaded as a mixer would: the second payloader names the first stream's
        # SSRC as its one contributing source, so the first byte is 0x81 (CSRC count 1). As for
        # the extension: reported with payload type 8, relayed unchanged.
        need_gst audiotestsrc alawenc rtppcmapay rtppcmadepay udpsink
        sender=(gst_send "$SRC_A" "audiotestsrc freq=800 volume=0.5 samplesperbuffer=160 num-buffers=100
            ! audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay ssrc=0x11223344
            ! rtppcmadepay source-info=true
            ! rtppcmapay source-info=true ssrc=0x55667788 min-ptime=20000000 max-ptime=20000000")
        byte0=0x81 pt=8 reported=8
        ;;
    *)
        kit_fail "unknown case $case_name"
        ;;
esac

start_daemon
start_phone --no-audio
start_capture group --group "$GROUP" --port "$PORT"
start_capture relayed --bind 127.0.0.1 --ports 200-220

run_bounded sender 20 "${sender[@]}"
# The stream has ended; the daemon ends the call after 1.2 s without a datagram.
wait_line "$PHONE_LOG" "disconnect call [0-9]+" 10
stop_proc group
stop_proc relayed

expect_eq "calls reported" "$(connects)" 1
expect_eq "calls ended" "$(disconnects)" 1
expect_eq "reported payload type" "$(reported_payload)" "$reported"
expect_eq "phone answered" "$(count_lines "$PHONE_LOG" "read call $(reported_call_id)")" 1
"$INTEROP_COMPARE" --sent "$WORK/group.cap" --relayed "$WORK/relayed.cap" --port "$(reported_loopback_port)" \
    --expect-byte0 "$byte0" --expect-pt "$pt" --expect-senders 1 ${cut:+--cut "$cut"} ||
    kit_fail "relayed stream differs"

stop_proc phone || kit_fail "the phone simulator did not exit 0"
stop_proc tolvaned || kit_fail "tolvaned did not exit 0 on SIGTERM"
echo "PASS: relay-$case_name"
