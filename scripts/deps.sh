#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when any is missing,
# and any further packages named on the command line (scripts/bench.sh names its own).
# Idempotent; needs root (or sudo) only when something has to be installed.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev libinih-dev
      iproute2 util-linux binutils
      ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
      clang libclang-rt-14-dev "$@")
# The Debian packages and their checks (scripts/package.sh, tests/package/install-test.sh).
package_pkgs=(debhelper lintian help2man adduser systemd)
pkgs+=("${package_pkgs[@]}")
# Cross builds (scripts/cross.sh): Debian's cross compilers, the test build's libraries of the
# target architectures from the multiarch archive, and qemu-user to run the tests built there.
cross_archs=(armhf arm64)
cross_pkgs=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user)
for a in "${cross_archs[@]}"; do
  cross_pkgs+=("libc6:$a" "libstdc++6:$a" "libgtest-dev:$a" "libgmock-dev:$a" "libinih-dev:$a")
done
pkgs+=("${cross_pkgs[@]}")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
for a in "${cross_archs[@]}"; do
  dpkg --print-foreign-architectures | grep -qx "$a" || "${sudo_cmd[@]}" dpkg --add-architecture "$a"
done
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
