#!/usr/bin/env bash
# Installs the Debian packages one job needs, when any is missing, and any further packages
# named after the set (scripts/bench.sh names its own).
#   scripts/deps.sh [SET] [PACKAGE...]
#   demo   what scripts/demo.sh needs: compiler, CMake, inih, and the tools of the namespace
#   test   what scripts/test.sh needs (the default): the demo's set, GoogleTest, Google
#          Benchmark, ffmpeg and GStreamer (srtpenc from plugins-bad) for the interop tests,
#          clang for the fuzz targets, the Debian packaging tools, mmdebstrap and bubblewrap for
#          the fresh-root check, the cross compilers with the armhf and arm64 libraries and
#          qemu-user for the cross stage, and prometheus_client's parser for the metrics test
# A first argument that is not a set name is a package; the test set is installed with it.
# Idempotent; needs root (or sudo) only when something has to be installed. Waits up to ten
# minutes for another apt-get or dpkg run to release its lock instead of failing at once.
set -euo pipefail
# libsrtp2-dev: keyed (SRTP) channels; a build without it refuses them.
demo=(build-essential cmake pkg-config libinih-dev libsrtp2-dev iproute2 util-linux)
# The Debian packages and their checks (scripts/package.sh, tests/package/install-test.sh).
package_pkgs=(debhelper lintian help2man adduser systemd)
# The fresh-root check (scripts/fresh.sh): a minimal Debian root, entered without chroot.
fresh_pkgs=(mmdebstrap bubblewrap)
# Cross builds (scripts/cross.sh): Debian's cross compilers, the test build's libraries of the
# target architectures from the multiarch archive, and qemu-user to run the tests built there.
cross_archs=(armhf arm64)
cross_pkgs=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user)
for a in "${cross_archs[@]}"; do
  cross_pkgs+=("libc6:$a" "libstdc++6:$a" "libgtest-dev:$a" "libgmock-dev:$a" "libinih-dev:$a")
done
test=("${demo[@]}" libgtest-dev libgmock-dev libbenchmark-dev binutils clang-format
      ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      gstreamer1.0-plugins-bad libsrtp2-dev
      clang libclang-rt-14-dev "${package_pkgs[@]}" "${fresh_pkgs[@]}" "${cross_pkgs[@]}"
      python3 python3-prometheus-client)
# The paging speaker (tolvane-phone --play; tolvane-page's G.722 and Opus): the headers of
# GStreamer, libopus and spandsp to build; the decoders and sinks, a sound server with a null
# sink and its recorder, and the plotter of the demo's picture to run.
speaker_build=(libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libopus-dev libspandsp-dev)
speaker_run=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
             gstreamer1.0-pulseaudio pulseaudio pulseaudio-utils sox gnuplot-nox)
demo+=("${speaker_build[@]}" "${speaker_run[@]}")
test+=("${speaker_build[@]}" "${speaker_run[@]}")
set_name=test
case "${1:-}" in
  -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  demo|test) set_name=$1; shift ;;
esac
if [ "$set_name" = demo ]; then pkgs=("${demo[@]}" "$@"); else pkgs=("${test[@]}" "$@"); fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing ($set_name set): ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if [ "$set_name" = test ]; then
  for a in "${cross_archs[@]}"; do
    dpkg --print-foreign-architectures | grep -qx "$a" || "${sudo_cmd[@]}" dpkg --add-architecture "$a"
  done
fi
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq \
  --no-install-recommends "${missing[@]}" >/dev/null
