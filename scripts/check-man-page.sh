#!/usr/bin/env bash
# Checks a man page against its program's help:
#
#   scripts/check-man-page.sh PAGE.1 PROGRAM [ARGS...]
#
# Runs PROGRAM ARGS (normally --help), takes every long option it prints
# (--name) and fails when one is not in the page's text. The page must also
# format without a warning from man.
set -euo pipefail

page=$1
shift
help=$("$@")
options=$(grep -o -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u)
[ -n "$options" ] || { echo "check-man-page: '$*' printed no options" >&2; exit 1; }

# The page's source with roff's escaped hyphens and font changes undone.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$page")
missing=()
for option in $options; do
  grep -q -- "$option\\b" <<<"$text" || missing+=("$option")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "check-man-page: $page does not describe ${missing[*]} (from '$*')" >&2
  exit 1
fi

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || true)
if [ -n "$warnings" ]; then
  echo "check-man-page: $page formats with warnings:" >&2
  echo "$warnings" >&2
  exit 1
fi
echo "check-man-page: $page describes all $(wc -w <<<"$options") options of '$*'"
