#!/usr/bin/env bash
# Installs the Debian packages one job needs, when any is missing, and any further packages
# named after the set (scripts/bench.sh names its own).
#   scripts/deps.sh [SET] [PACKAGE...]
#   demo   what scripts/demo.sh needs: compiler, CMake, inih, and the tools of the namespace
#   test   what scripts/test.sh needs (the default): the demo's set, GoogleTest, Google
#          Benchmark, ffmpeg and GStreamer for the interop tests, clang for the fuzz targets
# A first argument that is not a set name is a package; the test set is installed with it.
# Idempotent; needs root (or sudo) only when something has to be installed. Waits up to ten
# minutes for another apt-get or dpkg run to release its lock instead of failing at once.
set -euo pipefail
demo=(build-essential cmake pkg-config libinih-dev iproute2 util-linux)
test=("${demo[@]}" libgtest-dev libgmock-dev libbenchmark-dev binutils
      ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      clang libclang-rt-14-dev)
set_name=test
case "${1:-}" in
  -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
apt=(apt-get -o DPkg::Lock::Timeout=600)
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" update -qq
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y -qq \
  --no-install-recommends "${missing[@]}" >/dev/null
