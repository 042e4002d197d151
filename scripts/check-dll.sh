#!/usr/bin/env bash
# Checks the built plug-in's PE headers with objdump:
#   - a 32-bit i386 DLL;
#   - exactly the ten export names: the five functions under their plain and
#     their decorated names, both names of a pair at one address;
#   - imports from system DLLs only (no MinGW runtime DLLs).
#
#   scripts/check-dll.sh path/to/velune_a.ppi [objdump]
set -euo pipefail

dll=${1:?usage: check-dll.sh DLL [OBJDUMP]}
objdump=${2:-i686-w64-mingw32-objdump}

dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$objdump" -p "$dll" >"$dump"

fail=0
problem() {
  echo "check-dll: $*" >&2
  fail=1
}

grep -q 'file format pei-i386' "$dump" || problem "not a PE32 i386 image"
characteristics=$(awk '/^Characteristics/ { print $2; exit }' "$dump")
if [ -z "$characteristics" ] || [ $((characteristics & 0x2000)) -eq 0 ]; then
  problem "image is not a DLL (characteristics ${characteristics:-missing})"
fi
grep -q '^Magic[[:space:]]*010b' "$dump" || problem "optional header is not PE32"

# name -> export RVA, from the address table and the name table.
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { section = "eat"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { section = "names"; next }
  /^$/ { section = "" }
  section == "eat" && /Export RVA/ {
    line = $0; sub(/^[[:space:]]*\[[[:space:]]*/, "", line); idx = line + 0
    n = split($0, f, " "); rva[idx] = f[n - 2]
  }
  section == "names" && /^[[:space:]]*\[/ {
    line = $0; sub(/^[[:space:]]*\[[[:space:]]*/, "", line); idx = line + 0
    n = split($0, f, " "); print f[n], rva[idx]
  }' "$dump" | sort)

expected_names="PBF_Execute PBF_FilterCount PBF_GetName PBF_Setup PB_GetPluginInfo _PBF_Execute@44 _PBF_FilterCount@0 _PBF_GetName@20 _PBF_Setup@20 _PB_GetPluginInfo@8"
actual_names=$(echo "$exports" | awk '{ print $1 }' | tr '\n' ' ' | sed 's/ $//')
[ "$actual_names" = "$expected_names" ] || problem "export names are [$actual_names], expected [$expected_names]"

rva_of() { echo "$exports" | awk -v n="$1" '$1 == n { print $2 }'; }
for pair in PB_GetPluginInfo:_PB_GetPluginInfo@8 PBF_FilterCount:_PBF_FilterCount@0 PBF_GetName:_PBF_GetName@20 \
  PBF_Execute:_PBF_Execute@44 PBF_Setup:_PBF_Setup@20; do
  plain=${pair%%:*}
  decorated=${pair#*:}
  a=$(rva_of "$plain")
  b=$(rva_of "$decorated")
  if [ -z "$a" ] || [ "$a" != "$b" ]; then
    problem "$plain (${a:-missing}) and $decorated (${b:-missing}) are not at one address"
  fi
done

imports=$(awk '/DLL Name:/ { print $3 }' "$dump" | sort -u)
[ -n "$imports" ] || problem "no import table"
for name in $imports; do
  lower=$(echo "$name" | tr '[:upper:]' '[:lower:]')
  case "$lower" in
    kernel32.dll | user32.dll | comctl32.dll | gdi32.dll | advapi32.dll | msvcrt.dll | ntdll.dll | shell32.dll | \
      ole32.dll | oleaut32.dll | api-ms-win-*.dll) ;;
    *) problem "imports from non-system DLL $name" ;;
  esac
done

if [ "$fail" -ne 0 ]; then
  exit 1
fi
echo "check-dll: $(basename "$dll"): PE32 i386 DLL; exports:" $actual_names "; imports:" $imports
