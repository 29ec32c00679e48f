#!/usr/bin/env bash
# Builds the Debian packages (libtolvane1, libtolvane-dev, tolvaned, tolvane-tools) with
# dpkg-buildpackage from a copy of the working tree, so that nothing is written beside the
# source, and checks them with lintian: any error fails the run (warnings are printed).
#   scripts/package.sh [OUT_DIR]      packages in OUT_DIR (default build/package)
# Install them with: apt install ./build/package/*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/package}")
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src="$out/src/tolvane-$version"

for tool in dpkg-buildpackage dh lintian help2man; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 2; }
done
rm -rf "$out"
mkdir -p "$src"
# The tracked and the new (not ignored) files of the working tree, as they are now.
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi; done |
  xargs -0 -r cp -a --parents -t "$src")

echo "==== dpkg-buildpackage ($src) ===="
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -b -us -uc) \
  >"$out/build.log" 2>&1 || { tail -40 "$out/build.log"; echo "package.sh: the package build failed (log: $out/build.log)" >&2; exit 1; }
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls -l "$out"/*.deb

echo "==== lintian ===="
lintian --fail-on error "$out"/*.changes | tee "$out/lintian.log"
echo "lintian: no error"
