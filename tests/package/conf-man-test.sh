#!/usr/bin/env bash
# tolvane.conf(5) as built from docs/configuration.md: groff renders it without a warning, and
# it has every heading, every table row and every code line of the document, so that a form of
# Markdown that man/md2man.awk does not know shows here instead of going missing from the page.
#   tests/package/conf-man-test.sh PAGE DOCUMENT
set -euo pipefail
page=${1:?usage: conf-man-test.sh PAGE DOCUMENT}
doc=${2:?usage: conf-man-test.sh PAGE DOCUMENT}
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1 </dev/null || true)
[ -z "$warnings" ] || fail "groff warns: $warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=1000 groff -man -Tutf8 -rLL=1000n "$page" </dev/null 2>/dev/null |
  sed 's/.\x08//g' | tr -s ' ')
# The document's headings, the first cells of its tables' rows and lines of its code blocks.
while IFS= read -r want; do
  [ -n "$want" ] || continue
  grep -q -i -F -- "$want" <<<"$text" || fail "the page lacks \"$want\""
done < <(awk '
  /^```/ { code = !code; next }
  code { s = $0; gsub(/[ \t]+/, " ", s); sub(/^ /, "", s); sub(/ $/, "", s); print s; next }
  /^##+ / { sub(/^#+ /, ""); print; next }
  !/^\|/ { table = 0 }
  /^\|/ && !table { table = 1; next }  # the heading row: it labels the cells
  /^\|/ && !/^\|[- :|]+\|$/ { split($0, c, "|"); s = c[2]; gsub(/`|^ +| +$/, "", s); print s }
' "$doc" | sed 's/\*\*//g')
sections=$(grep -c '^## ' "$doc" || true)
[ "$(grep -c '^\.SH ' "$page")" -ge "$((sections + 3))" ] || fail "fewer sections than the document's $sections plus NAME, DESCRIPTION and SEE ALSO"
if [ "$failures" -eq 0 ]; then echo "PASS: tolvane.conf(5) holds docs/configuration.md"; else exit 1; fi
