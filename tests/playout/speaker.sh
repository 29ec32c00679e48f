#!/usr/bin/env bash
# tolvane-phone --play heard at the sink of a real sound server: the daemon relays a page, the
# phone plays it through GStreamer into PulseAudio's null sink, and the test records the sink's
# monitor.
#
#   speaker.sh CASE
#
# Codec cases (one sender, one channel, auto answer): the recording holds the sent tone at its
# frequency within 5 Hz, without a gap over 60 ms, lasting as long as the part of the page
# relayed after the read within 0.2 s. A G.722 page played at the wrong clock (16 kHz instead
# of its 8-kHz RTP clock) would come out at the wrong length and pitch; the page, ffmpeg and
# GStreamer cases send it the way RFC 3551 says.
# The SRTP cases play a keyed channel's page (tolvane-page --srtp-key, GStreamer's srtpenc):
# the phone needs no key, since what is relayed is the decrypted RTP.
# The other cases: hold and resume by hand, a page interrupted by one of higher priority, a
# payload type without a codec, foreign datagrams inside a stream, and no sound server.
. "$(dirname "$0")/../support/shell-kit.sh"
. "$(dirname "$0")/lib.sh"

case_name=${1:?usage: speaker.sh CASE}
kit_begin "speaker-$case_name"
need_cmd "$TOLVANE_PAGE" "$PLAYOUT_TIMELINE"

PLAY=(--play --audio-sink "pulse:$SINK")
TONE_SECONDS=3

# page CODEC FREQ SECONDS [DEST] [OPTION...]: tolvane-page from SRC_A.
page() {
    local codec=$1 freq=$2 secs=$3 dest=${4:-$GROUP:$PORT}
    shift 4 2>/dev/null || shift $#
    exec "$TOLVANE_PAGE" --codec "$codec" --tone "$freq" --duration "$secs" --source "$SRC_A" \
        "$@" "$dest"
}

# ffmpeg_tone CODEC RATE SAMPLES FREQ SECONDS [OPTION...]: an ffmpeg page of a tone.
ffmpeg_tone() {
    local codec=$1 rate=$2 n=$3 freq=$4 secs=$5
    shift 5
    exec ffmpeg -nostdin -hide_banner -loglevel error -re \
        -f lavfi -i "sine=frequency=$freq:sample_rate=$rate:duration=$secs,asetnsamples=n=$n" \
        -c:a "$codec" "$@" -f rtp "rtp://$GROUP:$PORT?ttl=1&localaddr=$SRC_A"
}

# check_tone FREQ: the codec cases' check of the recording.
check_tone() {
    local call t_connect t_read expected
    call=$(reported_call_id)
    t_connect=$(connect_line | awk '{ print $1 }')
    t_read=$(phone_time "read call $call")
    # The first datagram only reports the call; the rest after the read is relayed and played.
    expected=$(awk -v d="$TONE_SECONDS" -v c="$t_connect" -v r="$t_read" \
        'BEGIN { printf "%.2f", d - (r - c) - 0.02 }')
    echo "connect at $t_connect s, read at $t_read s: about $expected s of the tone played"
    "$INTEROP_TONE" "$WORK/sink.wav" --freq "$1" --tol-hz 5 --min-purity "$MIN_PURITY" \
        --min-sec "$(awk -v e="$expected" -v t="$TOL" 'BEGIN { print e - t }')" \
        --max-sec "$(awk -v e="$expected" -v t="$TOL" 'BEGIN { print e + t }')" ||
        kit_fail "the sink did not play the tone that was sent"
}

# codec_case PT FREQ SENDER...: the whole of a codec case.
codec_case() {
    local pt=$1 freq=$2
    shift 2
    start_sound_server
    start_daemon "${DAEMON_LINES[@]}"
    start_phone "${PLAY[@]}" --out-dir "$WORK" "${PHONE_OPTIONS[@]}"
    wait_line "$PHONE_LOG" "playout: on" 5
    start_recording
    start_proc sender "$@"
    wait_line "$PHONE_LOG" "(^|[^s])connect call [0-9]+: " 10
    expect_eq "reported payload type" "$(reported_payload)" "$pt"
    wait_exit sender 20 || kit_fail "the sender failed or overran (status $?)"
    wait_line "$PHONE_LOG" "disconnect call" 10
    stop_recording
    check_tone "$freq"
}

PHONE_OPTIONS=()
DAEMON_LINES=()
# A test key of the SRTP cases (made for these tests, printed nowhere), and its bytes in hex.
SRTP_KEY=BRAbJjE8R1JdaHN+iZSfqrXAy9bh7PcCDRgjLjlE
SRTP_KEY_HEX=05101b26313c47525d68737e89949faab5c0cbd6e1ecf7020d18232e3944
# The bound on every length and gap (seconds): 0.2, or what the build sets (ThreadSanitizer
# slows the phone's and GStreamer's threads several times over; see CMakeLists.txt).
TOL=${PLAYOUT_TOLERANCE:-0.2}
# A clean tone below 4 kHz keeps 0.95 of its energy at its frequency through every codec, the
# sink and the recorder. G.722 codes its upper band (4 to 8 kHz) with 2 bits a sample: a tone
# there keeps about 0.8; its frequency still tells it from a page played at the wrong clock.
MIN_PURITY=0.95
case "$case_name" in
    page-pcmu) codec_case 0 1000 page pcmu 1000 "$TONE_SECONDS" ;;
    page-pcma) codec_case 8 800 page pcma 800 "$TONE_SECONDS" ;;
    page-g722)
        # 6 kHz is above what G.711 can carry: only the wide band of G.722 plays it.
        MIN_PURITY=0.75
        codec_case 9 6000 page g722 6000 "$TONE_SECONDS" ;;
    page-opus) codec_case 111 700 page opus 700 "$TONE_SECONDS" ;;
    ffmpeg-g722)
        need_ffmpeg adpcm_g722
        MIN_PURITY=0.75
        codec_case 9 5000 ffmpeg_tone g722 16000 320 5000 "$TONE_SECONDS" ;;
    gst-g722)
        need_gst audiotestsrc avenc_g722 rtpg722pay udpsink
        codec_case 9 900 gst_send "$SRC_A" "audiotestsrc freq=900 volume=0.5 samplesperbuffer=320
            num-buffers=$((TONE_SECONDS * 50)) ! audio/x-raw,rate=16000,channels=1 ! avenc_g722
            ! rtpg722pay min-ptime=20000000 max-ptime=20000000" ;;
    gst-opus-97)
        # ffmpeg's type for Opus, which the phone maps to Opus by default (it played nothing
        # without --payload 97=opus).
        need_gst audiotestsrc opusenc rtpopuspay udpsink
        codec_case 97 600 gst_send "$SRC_A" "audiotestsrc freq=600 volume=0.5 samplesperbuffer=960
            num-buffers=$((TONE_SECONDS * 50)) ! audio/x-raw,rate=48000,channels=1
            ! opusenc frame-size=20 ! rtpopuspay pt=97" ;;
    ffmpeg-pcma)
        need_ffmpeg pcm_alaw
        codec_case 8 1200 ffmpeg_send pcm_alaw 1200 "$TONE_SECONDS" "$SRC_A" ;;
    srtp-page)
        DAEMON_LINES=("key.0 = inline:$SRTP_KEY")
        codec_case 0 1000 page pcmu 1000 "$TONE_SECONDS" "$GROUP:$PORT" --srtp-key "inline:$SRTP_KEY" ;;
    srtp-gst)
        need_gst audiotestsrc mulawenc rtppcmupay srtpenc udpsink
        DAEMON_LINES=("key.0 = inline:$SRTP_KEY")
        codec_case 0 700 gst_send "$SRC_A" "audiotestsrc freq=700 volume=0.5 samplesperbuffer=160
            num-buffers=$((TONE_SECONDS * 50)) ! audio/x-raw,rate=8000,channels=1 ! mulawenc
            ! rtppcmupay ! srtpenc key=$SRTP_KEY_HEX" ;;

    hold-resume)
        # Held by hand: the sink falls silent at once and plays again at the resume; the
        # silence lasts as long as the hold within 0.2 s.
        start_sound_server
        start_daemon
        start_phone "${PLAY[@]}" --manual --no-record
        wait_line "$PHONE_LOG" "playout: on" 5
        start_recording
        start_proc sender page pcmu 500 6
        wait_line "$PHONE_LOG" "(^|[^s])connect call [0-9]+: " 10
        call=$(reported_call_id)
        phone_cmd "read $call"
        sleep 1.5
        phone_cmd "hold $call"
        sleep 1.5
        phone_cmd "resume $call"
        wait_exit sender 20 || kit_fail "the sender failed or overran"
        wait_line "$PHONE_LOG" "disconnect call" 10
        stop_recording
        timeline 500 >/dev/null
        t_connect=$(connect_line | awk '{ print $1 }')
        t_read=$(phone_time "read call $call")
        t_hold=$(phone_time "hold call $call")
        t_resume=$(phone_time "resume call $call")
        # The long segments, in order: the tone, the hold's silence, the tone again.
        mapfile -t segs < <(awk '$3 - $2 >= 0.1' "$WORK/timeline.txt" | sed '/^silence/{1d}')
        [ "${#segs[@]}" -ge 3 ] || kit_fail "expected tone, silence, tone: $(cat "$WORK/timeline.txt")"
        read -r l1 s1 e1 _ <<<"${segs[0]}"
        read -r l2 s2 e2 _ <<<"${segs[1]}"
        read -r l3 s3 e3 _ <<<"${segs[2]}"
        expect_eq "first segment" "$l1" 500
        expect_eq "while held" "$l2" silence
        expect_eq "after the resume" "$l3" 500
        # Before the hold: at most the time from the read to the hold (more would mean the hold
        # did not silence the page), and at least half of it. The first tenths of a second
        # may be lost on a machine under heavy load, where the call's pipeline starts after
        # its first datagrams; the codec cases check the whole length.
        before=$(awk -v a="$s1" -v b="$e1" 'BEGIN { print b - a }')
        held_after=$(awk -v a="$t_read" -v b="$t_hold" 'BEGIN { print b - a }')
        awk -v g="$before" -v w="$held_after" -v t="$TOL" 'BEGIN { exit !(g >= w / 2 && g <= w + t) }' ||
            kit_fail "tone before the hold: $before s, expected $(awk -v w="$held_after" 'BEGIN { print w / 2 }') to $held_after + $TOL s"
        echo "ok: tone before the hold = $before s (the read came $held_after s before the hold)"
        near "silence of the hold (s)" "$(awk -v a="$s2" -v b="$e2" 'BEGIN { print b - a }')" \
            "$(awk -v a="$t_hold" -v b="$t_resume" 'BEGIN { print b - a }')" "$TOL"
        near "tone after the resume (s)" "$(awk -v a="$s3" -v b="$e3" 'BEGIN { print b - a }')" \
            "$(awk -v c="$t_connect" -v r="$t_resume" 'BEGIN { print 6 - (r - c) }')" "$TOL"
        ;;

    priority)
        # A routine page on Lobby (1), interrupted by an urgent one on Emergency (0): while the
        # urgent page plays, nothing of the held one is heard; it resumes once the urgent page
        # has relayed nothing for 250 ms (the phone's --resume-after, long before the urgent
        # page's disconnect), and the urgent page plays louder (1.0 against 0.7 by default).
        start_sound_server
        start_daemon_two
        start_phone "${PLAY[@]}" --no-record
        wait_line "$PHONE_LOG" "playout: on" 5
        start_recording
        start_proc lobby page pcmu 440 12 "$GROUP2:$PORT2"
        wait_line "$PHONE_LOG" "read call" 10
        sleep 2
        start_proc urgent page pcma 880 2 "$GROUP:$PORT" --ssrc 7
        wait_line "$PHONE_LOG" "hold call" 10
        wait_exit urgent 10 || kit_fail "the urgent page failed"
        wait_line "$PHONE_LOG" "resume call" 10
        wait_exit lobby 20 || kit_fail "the routine page failed"
        wait_line "$PHONE_LOG" "disconnect call" 10 2
        stop_recording
        timeline 440 880 >/dev/null
        urgent_call=$(reported_call_id 2)
        t_urgent=$(connect_line 2 | awk '{ print $1 }')
        t_end=$(phone_time "disconnect call $urgent_call")
        t_resume=$(phone_time "resume call")
        mapfile -t segs < <(awk '$3 - $2 >= 0.1' "$WORK/timeline.txt" | sed '/^silence/{1d}')
        [ "${#segs[@]}" -ge 4 ] || kit_fail "expected 440, 880, silence, 440: $(cat "$WORK/timeline.txt")"
        labels=$(printf '%s\n' "${segs[@]:0:4}" | awk '{ printf "%s ", $1 }')
        expect_eq "what the sink played" "$labels" "440 880 silence 440 "
        read -r _ s_u e_u rms_u <<<"${segs[1]}"
        read -r _ s_gap e_gap _ <<<"${segs[2]}"
        read -r _ _ _ rms_l <<<"${segs[0]}"
        near "urgent page (s)" "$(awk -v a="$s_u" -v b="$e_u" 'BEGIN { print b - a }')" 1.98 "$TOL"
        # From the urgent page's last sound to the held page's first: the time the phone takes
        # to see the urgent stream stop, and then the resume, which must be heard at once.
        near "silence before the resume (s)" "$(awk -v a="$s_gap" -v b="$e_gap" 'BEGIN { print b - a }')" \
            "$(awk -v u="$t_urgent" -v r="$t_resume" 'BEGIN { print r - (u + 2) }')" "$TOL"
        echo "urgent page ended (disconnect) at $t_end s, resume sent at $t_resume s"
        near "loudness of the urgent page against the routine one" \
            "$(awk -v a="$rms_u" -v b="$rms_l" 'BEGIN { printf "%.2f", a / b }')" 1.43 0.15
        ;;

    no-codec)
        # Payload type 100 has no codec: the call is answered and recorded raw, not played, and
        # the phone says so once.
        start_sound_server
        start_daemon
        start_phone "${PLAY[@]}" --out-dir "$WORK"
        wait_line "$PHONE_LOG" "playout: on" 5
        start_recording
        start_proc sender page pcmu 1000 2 "$GROUP:$PORT" --payload-type 100
        wait_line "$PHONE_LOG" "(^|[^s])connect call [0-9]+: " 10
        wait_exit sender 20 || kit_fail "the sender failed"
        wait_line "$PHONE_LOG" "disconnect call" 10
        stop_recording
        expect_eq "lines saying it is not played" "$(count_lines "$PHONE_LOG" "not played: payload type 100 has no codec")" 1
        expect_eq "raw recordings" "$(ls "$WORK"/call*.raw 2>/dev/null | wc -l)" 1
        timeline 1000 >/dev/null
        expect_eq "what the sink played" "$(awk '{ print $1 }' "$WORK/timeline.txt" | sort -u | tr '\n' ' ')" "silence "
        ;;

    foreign-datagrams)
        # Datagrams that are not RTP, or of another payload type, arrive on the call's loopback
        # port in the middle of the stream: they are dropped and the tone plays on unbroken.
        start_sound_server
        start_daemon
        start_phone "${PLAY[@]}" --out-dir "$WORK"
        wait_line "$PHONE_LOG" "playout: on" 5
        start_recording
        start_proc sender page pcmu 1000 "$TONE_SECONDS"
        wait_line "$PHONE_LOG" "read call" 10
        port=$(reported_loopback_port)
        sleep 0.5
        for _ in $(seq 20); do
            printf 'not an RTP datagram' >/dev/udp/127.0.0.1/"$port"
            # Version 2, payload type 8, sequence 0x7777: a PCMA packet inside a PCMU call.
            printf '\x80\x08\x77\x77\x00\x00\x00\x00\x00\x00\x00\x09\xd5\xd5\xd5\xd5' >/dev/udp/127.0.0.1/"$port"
            sleep 0.05
        done
        wait_exit sender 20 || kit_fail "the sender failed"
        wait_line "$PHONE_LOG" "disconnect call" 10
        stop_recording
        check_tone 1000
        ;;

    no-sound-server)
        # The sink cannot be opened: one clear error at start, and the phone still answers and
        # records.
        export PULSE_SERVER="unix:$WORK/no-such-server"
        start_daemon
        start_phone "${PLAY[@]}" --out-dir "$WORK"
        wait_line "$PHONE_LOG" "playout: off: " 10
        start_proc sender page pcmu 1000 2
        wait_line "$PHONE_LOG" "read call" 10
        wait_exit sender 20 || kit_fail "the sender failed"
        wait_line "$PHONE_LOG" "disconnect call" 10
        expect_eq "playout error lines" "$(count_lines "$PHONE_LOG" "playout: ")" 1
        "$INTEROP_TONE" "$WORK"/call1-*.wav --freq 1000 --min-sec 1.7 ||
            kit_fail "the call was not recorded"
        ;;
    *)
        kit_fail "unknown case $case_name"
        ;;
esac

stop_proc phone || kit_fail "the phone simulator did not exit 0"
stop_proc tolvaned || kit_fail "tolvaned did not exit 0 on SIGTERM"
echo "PASS: speaker-$case_name"
