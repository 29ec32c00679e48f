#!/usr/bin/env bash
# Draws what the demo's speaker played: the level of the sink's recording over time, coloured
# by the page that was heard (440 Hz Lobby, 880 Hz Emergency), with the phone's connect, read,
# hold, resume and disconnect moments marked; and prints the pages heard, in order.
#   scripts/speaker-timeline.sh REC.wav T_STOP T_PHONE PHONE.log OUT.png
# REC.wav ended at T_STOP and the phone started at T_PHONE (both `date +%s.%N`); PHONE.log is
# the phone's transcript with --timestamps (seconds since it started). Needs sox and gnuplot.
# Prints "heard LABEL START END" (seconds since the phone started) per page heard, then
# "event TIME WHAT". Exit status 0, or 1 when a tool fails.
set -euo pipefail
[ $# -eq 5 ] || { sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
rec=$1 t_stop=$2 t_phone=$3 log=$4 png=$5
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

seconds=$(sox --i -D "$rec")
# Where the recording's first sample falls on the phone's clock: it ended at T_STOP.
t0=$(awk -v s="$t_stop" -v d="$seconds" -v p="$t_phone" 'BEGIN { printf "%.3f", s - d - p }')
# 10-ms blocks: level (RMS of full scale) and frequency (from the zero crossings).
sox "$rec" -r 16000 -c 1 -t dat - | awk -v t0="$t0" '
  /^;/ { next }
  { v = $2; sq += v * v; if (n > 0 && (v < 0) != (prev < 0)) zc++; prev = v; n++
    if (n == 160) {
      rms = sqrt(sq / n); f = zc / 2 / 0.01
      who = rms < 0.02 ? "silence" : (f > 360 && f < 520 ? "Lobby" : (f > 780 && f < 980 ? "Emergency" : "other"))
      printf "%.3f %.4f %s\n", t0 + b * 0.01, rms, who
      b++; n = 0; sq = 0; zc = 0 } }' >"$dir/blocks"
# Runs of one page of at least 0.3 s.
awk '
  function flush() { if (cur != "" && cur != "silence" && cur != "other" && last - first >= 0.3)
                       printf "heard %s %.2f %.2f\n", cur, first, last + 0.01 }
  $3 != cur { flush(); cur = $3; first = $1 }
  { last = $1 }
  END { flush() }' "$dir/blocks"
grep -E '(^|[^s])connect call|read call|hold call|resume call|disconnect call' "$log" |
  awk '{ what = $2 " " $3; printf "event %.2f %s\n", $1, what }' | tee "$dir/events" >/dev/null
cat "$dir/events"

{
  echo 'set terminal pngcairo size 1280,460 font "DejaVu Sans,11"'
  echo "set output '$png'"
  echo 'set title "What the speaker played: the demo'"'"'s sink, recorded (Lobby 440 Hz, then Emergency 880 Hz over it)"'
  echo 'set xlabel "seconds since tolvane-phone started"'
  echo 'set ylabel "level (RMS, full scale 1)"'
  echo 'set yrange [0:0.75]'
  echo 'set key outside bottom center horizontal'
  echo 'set grid xtics'
  # Moments closer than 50 ms share one mark: "connect+hold+read".
  awk '{ if (n && $2 - t < 0.05) { what = what "+" $3 } else { if (n) print t, what; t = $2; what = $3; n = 1 } }
       END { if (n) print t, what }' "$dir/events" >"$dir/marks"
  n=0
  while read -r t verb; do
    n=$((n + 1))
    color='#555555'
    case "$verb" in *hold*) color='#d62728' ;; *resume*) color='#2ca02c' ;; disconnect) color='#7f7f7f' ;; esac
    echo "set arrow $n from $t, graph 0 to $t, graph 1 nohead dashtype 2 lw 1 lc rgb '$color'"
    echo "set label $n '$verb' at $t, graph 0.95 left offset 0.3,0 tc rgb '$color'"
  done <"$dir/marks"
  echo "plot '$dir/blocks' using 1:(strcol(3) eq \"Lobby\" ? \$2 : 1/0) with impulses lw 2 lc rgb '#1f77b4' title 'Lobby (440 Hz, priority 1)', \\"
  echo "     '$dir/blocks' using 1:(strcol(3) eq \"Emergency\" ? \$2 : 1/0) with impulses lw 2 lc rgb '#ff7f0e' title 'Emergency (880 Hz, priority 0)', \\"
  echo "     '$dir/blocks' using 1:(strcol(3) eq \"other\" ? \$2 : 1/0) with impulses lw 1 lc rgb '#bbbbbb' title 'other'"
} >"$dir/plot.gp"
gnuplot "$dir/plot.gp"
