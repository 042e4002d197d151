#!/usr/bin/env bash
# Writes the Debian changelog of the package from CHANGELOG.md:
#
#   scripts/debian-changelog.sh CHANGELOG.md "NAME <EMAIL>" > changelog
#
# Each heading "## VERSION (YYYY-MM-DD HH:MM UTC)" starts an entry of that
# version and time; its lines follow, list items ("- ") as Debian's "  * " items and
# every other line indented by two spaces. Text before the first heading is
# left out.
set -euo pipefail

source=$1
maintainer=$2

trailer() {
  printf '\n -- %s  %s\n' "$maintainer" "$(LC_ALL=C date -u -R -d "$1")"
}

date=
body=
while IFS= read -r line || [ -n "$line" ]; do
  if [[ $line =~ ^##\ ([0-9]+\.[0-9]+\.[0-9]+)\ \(([0-9]{4}-[0-9]{2}-[0-9]{2}\ [0-9]{2}:[0-9]{2}\ UTC)\)$ ]]; then
    if [ -n "$date" ]; then
      printf '%s' "$body" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
      trailer "$date"
      echo
    fi
    printf 'velune (%s) unstable; urgency=medium\n\n' "${BASH_REMATCH[1]}"
    date=${BASH_REMATCH[2]}
    body=
  elif [ -n "$date" ]; then
    case $line in
      "") [ -z "$body" ] || body+=$'\n' ;;
      "- "*) body+="  * ${line#- }"$'\n' ;;
      *) body+="  $line"$'\n' ;;
    esac
  fi
done <"$source"
[ -n "$date" ] || { echo "debian-changelog: no '## VERSION (YYYY-MM-DD HH:MM UTC)' heading in $source" >&2; exit 1; }
printf '%s' "$body" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
trailer "$date"
