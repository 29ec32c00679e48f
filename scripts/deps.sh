#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing,
# and any further packages named on the command line (scripts/bench.sh names its own).
# Idempotent; needs root (or sudo) only when something has to be installed.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libinih-dev
      iproute2 util-linux binutils
      ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      clang libclang-rt-14-dev "$@")
# ---- paging speaker (tolvane-phone --play; tolvane-page's G.722 and Opus) ----
# build (demo and tests): the headers of GStreamer, libopus and spandsp
speaker_build=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libopus-dev libspandsp-dev)
# demo: the decoders and sinks, a sound server with a null sink and its recorder, the plotter
speaker_demo=(gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
              gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils sox gnuplot-nox)
# test: what the demo runs (the host tests run the demo)
speaker_test=("${speaker_demo[@]}")
pkgs+=("${speaker_build[@]}" "${speaker_demo[@]}" "${speaker_test[@]}")
# ---- end of paging speaker ----
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
