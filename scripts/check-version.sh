#!/usr/bin/env bash
# Checks that the release version is the same everywhere it is shown:
#
#   scripts/check-version.sh VERSION SOURCE_DIR [PROGRAM...]
#
# VERSION is the project version (from CMake). The newest heading of
# CHANGELOG.md, every versioned package name and "Version X.Y.Z" in README.md
# (which must name one) and in the pages of docs/, and the "--version" line of
# each PROGRAM must all give it.
set -euo pipefail

version=$1
source=$2
shift 2
faults=0
check() {  # check WHERE FOUND
  if [ "$2" != "$version" ]; then
    echo "check-version: $1 says '$2', the project version is $version" >&2
    faults=$((faults + 1))
  fi
}

check "the newest heading of CHANGELOG.md" "$(sed -n 's/^## \([0-9][0-9.]*\) .*/\1/p' "$source/CHANGELOG.md" | head -1)"
mentions() {  # mentions FILE: its versioned package names and "Version X.Y.Z" lines
  grep -oE 'velune[-_][0-9]+\.[0-9]+\.[0-9]+|^Version [0-9]+\.[0-9]+\.[0-9]+' "$1" | sort -u || true
}
[ -n "$(mentions "$source/README.md")" ] || { echo "check-version: README.md names no version" >&2; faults=$((faults + 1)); }
for page in "$source/README.md" "$source"/docs/*.md; do
  [ -f "$page" ] || continue
  while read -r mention; do
    [ -n "$mention" ] && check "${page#"$source"/} ('$mention')" "$(grep -oE '[0-9]+\.[0-9]+\.[0-9]+' <<<"$mention")"
  done <<<"$(mentions "$page")"
done
for program in "$@"; do
  line=$("$program" --version)
  check "$(basename "$program") --version ('$line')" "${line##* }"
done
[ "$faults" -eq 0 ] || exit 1
echo "check-version: CHANGELOG.md, README.md, docs/ and $# programs all give $version"
