#!/usr/bin/env bash
# A real media engine plays the relayed stream, as the phone's own would. One tool pages the
# daemon with a tone; the phone simulator, in manual mode and without audio of its own, waits
# for the connect report; the test then starts the other tool receiving plain RTP on 127.0.0.1
# at the loopback port that the call record names, decoding to a WAV file, and only once it is
# listening tells the phone to read the call.
#
#   media_engine.sh CASE
#
# Every case expects: the call reported with the sender's payload type, and a WAV file holding
# the tone at its frequency within 5 Hz, clean (purity 0.98 or more), without a gap over 60 ms,
# and lasting as long as the part of the stream sent after the read, within 0.2 s. That part is
# the tone's length less the time from the connect report to the read, both from the phone's
# time-stamped transcript: the daemon relays nothing before the phone has read the call.
. "$(dirname "$0")/../support/shell-kit.sh"

case_name=${1:?usage: media_engine.sh CASE}
kit_begin "engine-$case_name"

TONE_SECONDS=3
case "$case_name" in
    gst-pcmu)
        # ffmpeg sends mu-law, GStreamer decodes it.
        need_ffmpeg pcm_mulaw
        need_gst udpsrc rtpjitterbuffer rtppcmudepay mulawdec wavenc filesink
        freq=1000 pt=0 engine_ends=INT
        sender=(ffmpeg_send pcm_mulaw "$freq" "$TONE_SECONDS" "$SRC_A")
        engine() {
            exec gst-launch-1.0 -e -q udpsrc address=127.0.0.1 port="$1" \
                caps="application/x-rtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)PCMU,payload=(int)0" \
                ! rtpjitterbuffer latency=100 ! rtppcmudepay ! mulawdec ! audioconvert \
                ! wavenc ! filesink location="$WORK/engine.wav"
        }
        ;;
    ffmpeg-pcma)
        # GStreamer sends A-law, ffmpeg decodes it from a session description.
        need_gst audiotestsrc alawenc rtppcmapay udpsink
        need_ffmpeg pcm_alaw
        freq=800 pt=8 engine_ends=itself
        sender=(gst_send "$SRC_A" "$(gst_g711 alawenc rtppcmapay "$freq" "$TONE_SECONDS")")
        engine() {
            printf 'v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=page\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n%s\r\n%s\r\n' \
                "m=audio $1 RTP/AVP 8" "a=rtpmap:8 PCMA/8000" >"$WORK/engine.sdp"
            # ffmpeg ends by itself 2 s after the last datagram (and writes its file whole then); a
            # signal would not do: the first one waits for a datagram that never comes, the
            # second one interrupts the writing of the file.
            exec ffmpeg -nostdin -hide_banner -loglevel error -protocol_whitelist file,udp,rtp \
                -listen_timeout 2 -i "$WORK/engine.sdp" -c:a pcm_s16le -y "$WORK/engine.wav"
        }
        ;;
    gst-opus)
        # Opus in dynamic payload type 111, sent and decoded by GStreamer.
        need_gst audiotestsrc opusenc rtpopuspay udpsink udpsrc rtpjitterbuffer rtpopusdepay opusdec wavenc
        freq=600 pt=111 engine_ends=INT
        sender=(gst_send "$SRC_A" "audiotestsrc freq=$freq volume=0.5 samplesperbuffer=960
            num-buffers=$((TONE_SECONDS * 50)) ! audio/x-raw,rate=48000,channels=1
            ! opusenc bitrate=64000 bitrate-type=cbr frame-size=20 ! rtpopuspay pt=111")
        engine() {
            exec gst-launch-1.0 -e -q udpsrc address=127.0.0.1 port="$1" \
                caps="application/x-rtp,media=(string)audio,clock-rate=(int)48000,encoding-name=(string)OPUS,payload=(int)111" \
                ! rtpjitterbuffer latency=100 ! rtpopusdepay ! opusdec ! audioconvert \
                ! wavenc ! filesink location="$WORK/engine.wav"
        }
        ;;
    *)
        kit_fail "unknown case $case_name"
        ;;
esac

start_daemon
start_phone --no-audio --manual
start_proc sender "${sender[@]}"
wait_line "$PHONE_LOG" "(^|[^s])connect call [0-9]+: " 10
expect_eq "reported payload type" "$(reported_payload)" "$pt"
port=$(reported_loopback_port)
call=$(reported_call_id)

start_proc engine engine "$port"
wait_udp_bound "$port" 10 engine
phone_cmd "read $call"
wait_line "$PHONE_LOG" "read call $call" 5

wait_exit sender 20 || kit_fail "the sender failed or overran (status $?)"
wait_line "$PHONE_LOG" "disconnect call $call" 10
# GStreamer (-e) turns SIGINT into an end of stream, which finishes the file.
if [ "$engine_ends" = itself ]; then
    wait_exit engine 10 || kit_fail "the media engine failed or did not end (status $?)"
else
    stop_proc engine "$engine_ends" || kit_fail "the media engine did not exit 0 on SIG$engine_ends"
fi

# Seconds from the connect report to the read, from the phone's time stamps.
t_connect=$(connect_line | awk '{ print $1 }')
t_read=$(grep -E "read call $call" "$PHONE_LOG" | head -n 1 | awk '{ print $1 }')
expected=$(awk -v d="$TONE_SECONDS" -v c="$t_connect" -v r="$t_read" 'BEGIN { printf "%.2f", d - (r - c) }')
echo "connect at $t_connect s, read at $t_read s: about $expected s of the tone relayed"
"$INTEROP_TONE" "$WORK/engine.wav" --freq "$freq" --tol-hz 5 \
    --min-sec "$(awk -v e="$expected" 'BEGIN { print e - 0.2 }')" \
    --max-sec "$(awk -v e="$expected" 'BEGIN { print e + 0.2 }')" ||
    kit_fail "the decoded audio is not the tone that was sent"

stop_proc phone || kit_fail "the phone simulator did not exit 0"
stop_proc tolvaned || kit_fail "tolvaned did not exit 0 on SIGTERM"
echo "PASS: engine-$case_name"
