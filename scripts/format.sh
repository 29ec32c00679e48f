#!/usr/bin/env bash
# Formats the tree's C and C++ sources with .clang-format (clang-format 14, Debian's), or with
# --check only lists the files that do not follow it and fails when there is one. The test
# command runs the check first.
#   scripts/format.sh           format every tracked .h, .c and .cpp file in place
#   scripts/format.sh --check   change nothing; exit 1 naming each file that differs
set -euo pipefail
cd "$(dirname "$0")/.."
mode=fix
case "${1:-}" in
  --check) mode=check ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  "") ;;
  *) echo "format: unknown argument $1 (--check, --help)" >&2; exit 2 ;;
esac
fmt=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$fmt" ] || { echo "format: clang-format is not installed (scripts/deps.sh installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.h' '*.c' '*.cpp')
if [ "$mode" = fix ]; then
  "$fmt" -i "${files[@]}"
  exit 0
fi
bad=0
for f in "${files[@]}"; do
  if ! "$fmt" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (scripts/format.sh formats it)"
    bad=1
  fi
done
[ "$bad" -eq 0 ] && echo "format: every source follows .clang-format"
exit $bad
