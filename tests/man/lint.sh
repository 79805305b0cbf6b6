#!/bin/sh
# The manual pages pass both linters: mandoc -T lint (style messages included) and
# groff -ww -z -man (every warning). Exit 77 (CTest's skip) where neither is installed.
#   tests/man/lint.sh PAGE...
status=0 checked=0
for page in "$@"; do
  if command -v mandoc >/dev/null; then
    checked=1
    mandoc -T lint "$page" || status=1
  fi
  if command -v groff >/dev/null; then
    checked=1
    warnings=$(groff -ww -z -man "$page" 2>&1)
    [ -z "$warnings" ] || { printf '%s\n' "$warnings"; status=1; }
  fi
done
[ "$checked" -eq 1 ] || { echo "skipped: neither mandoc nor groff is installed"; exit 77; }
exit "$status"
