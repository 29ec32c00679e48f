#!/usr/bin/env bash
# The newcomer's check: what the README promises on a fresh Debian 12 machine, tried on one.
# Makes a minimal Debian 12 root (mmdebstrap --variant=apt, with only git and ca-certificates
# added), enters it with bwrap (not chroot: a chroot forbids the network and user namespaces the
# demo makes), clones the commit under test (this checkout's HEAD; uncommitted changes are not
# part of it) and runs the README's first command there as the README writes it. Then, in a
# second copy of the same root, installs only what debian/control's Build-Depends name
# (apt-get build-dep ./) and builds the Debian packages with dpkg-buildpackage -us -uc: the demo's
# packages cannot hide a missing build dependency there.
#   scripts/fresh.sh [DIR]    work folder, build/fresh by default
# Needs root (mmdebstrap's root mode, bwrap without a user namespace), network access to
# deb.debian.org, mmdebstrap and bubblewrap (scripts/deps.sh test installs them). Exit 77: not
# root, skipped. The root's tarball is kept in DIR, named by the day and the package list, and
# reused that day; older ones are removed. Logs: DIR/demo.log, DIR/package.log.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build/fresh}")
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh: needs root (mmdebstrap and bwrap make and enter a Debian root); skipped" >&2
  exit 77
fi
for cmd in mmdebstrap bwrap git; do
  command -v "$cmd" >/dev/null || { echo "fresh: $cmd is needed (scripts/deps.sh test)" >&2; exit 2; }
done
mkdir -p "$dir"
suite=bookworm
mirror=http://deb.debian.org/debian
include=git,ca-certificates
key="$suite-$(date -u +%Y%m%d)-$(printf '%s' "$include" | md5sum | cut -c1-8)"
tarball="$dir/root-$key.tar"
if [ ! -s "$tarball" ]; then
  find "$dir" -maxdepth 1 -name 'root-*.tar' -delete
  echo "==== fresh: making a minimal $suite root ($include) ===="
  # mmdebstrap takes the output's format from its name: the partial file ends in .tar too.
  mmdebstrap --quiet --variant=apt --include="$include" "$suite" "$dir/partial.tar" \
    "deb $mirror $suite main" "deb $mirror $suite-updates main" \
    "deb http://deb.debian.org/debian-security $suite-security main"
  mv "$dir/partial.tar" "$tarball"
fi

# The README's first command (of the commit under test): the first line of its first sh block,
# without its comment.
first=$(awk '/^```sh/ { inside = 1; next } inside { print; exit }' <(git show HEAD:README.md) | sed 's/[[:space:]]*#.*//')
[ -n "$first" ] || { echo "fresh: no sh block in README.md" >&2; exit 1; }

# The commit under test, as a bundle the root's own git clones from.
commit=$(git rev-parse HEAD)
git bundle create -q "$dir/src.bundle" HEAD

# run_in ROOT LOG SCRIPT: runs SCRIPT with bash as root inside ROOT. The host's network is
# shared (apt-get needs it); /dev, /proc and /tmp are the root's own; the process is root with
# every capability, so the demo's unshare --net works as on a machine of one's own.
run_in() {
  local root=$1 log=$2 script=$3
  bwrap --bind "$root" / --dev /dev --proc /proc --perms 1777 --tmpfs /tmp --tmpfs /run \
    --ro-bind /etc/resolv.conf /etc/resolv.conf --ro-bind "$dir/src.bundle" /src.bundle \
    --unshare-pid --unshare-ipc --unshare-uts --hostname fresh --die-with-parent \
    --clearenv --setenv HOME /root --setenv PATH /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    --setenv LANG C.UTF-8 --setenv TERM dumb --setenv COMMIT "$commit" \
    /bin/bash -c "$script" >"$log" 2>&1
}
# new_root NAME: a fresh copy of the minimal root in DIR/NAME, named by $root.
new_root() {
  root="$dir/$1"
  rm -rf "$root" && mkdir -p "$root"
  tar -C "$root" -xf "$tarball"
}
clone='set -euo pipefail
cd /root
git clone -q /src.bundle tolvane
cd tolvane
git -c advice.detachedHead=false checkout -q --detach "$COMMIT"
'

status=0
t0=$(date +%s)
new_root demo-root
echo "==== fresh: cd tolvane && $first (log $dir/demo.log) ===="
if run_in "$root" "$dir/demo.log" "$clone$first"; then
  echo "fresh demo: ok ($(( $(date +%s) - t0 )) s)"
else
  tail -n 30 "$dir/demo.log"
  echo "fresh demo: FAILED (see $dir/demo.log; the root is kept in $root)"
  status=1
fi
[ "$status" -ne 0 ] || rm -rf "$root"

t1=$(date +%s)
new_root package-root
echo "==== fresh: apt-get build-dep ./ && dpkg-buildpackage -us -uc (log $dir/package.log) ===="
if run_in "$root" "$dir/package.log" "$clone"'
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null
dpkg-buildpackage -us -uc -j"$(nproc)"
ls ../*.deb'; then
  echo "fresh packages: ok ($(( $(date +%s) - t1 )) s): $(sed -n 's|^\.\./||p' "$dir/package.log" | tr '\n' ' ')"
else
  tail -n 30 "$dir/package.log"
  echo "fresh packages: FAILED (see $dir/package.log; the root is kept in $root)"
  status=1
  root=""
fi
[ -z "$root" ] || rm -rf "$root"
echo "fresh: $(( $(date +%s) - t0 )) s in all"
exit $status
