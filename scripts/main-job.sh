#!/usr/bin/env bash
# The main job: installs what is missing, builds everything (native and
# 32-bit Windows), draws the built-in night-scene sample and renders it with
# Flare and with each Twincle pattern through the real plug-in DLL under
# Wine, driven by velune-host.exe with its settings in Filters.ini.
#
#   scripts/main-job.sh [--out DIR] [--size WxH]
#
# The pictures land in DIR (default out/main-job):
#   night.png                 the sample, as drawn by velune-sample
#   flare.png                 Flare, default settings, every light glows
#   flare-lamps.png           Flare, drawing-colour mode: only the street lamps (FFC878)
#   twincle-cross.png, twincle-sunny.png, twincle-snow.png, twincle-diagonal.png
#                             Twincle, default settings, one picture per pattern
#   host/                     the copies of velune-host.exe and velune_a.ppi that ran,
#                             with the Filters.ini of the last run beside them
#
# The builds go to build/native and build/win32, the presets' directories
# (override with VELUNE_NATIVE_BUILD and VELUNE_WIN32_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

out=out/main-job
size=
while [ "$#" -gt 0 ]; do
  case $1 in
    --out) out=${2:?--out needs a directory}; shift 2 ;;
    --size) size=${2:?--size needs WxH}; shift 2 ;;
    *) echo "main-job: unknown argument $1 (usage: main-job.sh [--out DIR] [--size WxH])" >&2; exit 2 ;;
  esac
done
sample_args=()
if [ -n "$size" ]; then
  if ! [[ $size =~ ^([0-9]+)x([0-9]+)$ ]]; then
    echo "main-job: --size wants WxH, e.g. 320x180" >&2
    exit 2
  fi
  sample_args=(--width "${BASH_REMATCH[1]}" --height "${BASH_REMATCH[2]}")
fi

echo "==> installing dependencies"
bash scripts/install-deps.sh
native=${VELUNE_NATIVE_BUILD:-build/native}
win32=${VELUNE_WIN32_BUILD:-build/win32}
echo "==> building (native, $native)"
cmake --preset native -B "$native" >/dev/null
cmake --build "$native"
echo "==> building (win32, $win32)"
cmake --preset win32 -B "$win32" >/dev/null
cmake --build "$win32"
win32=$(cd "$win32" && pwd)
plugin=$win32/plugin/velune_a.ppi
export VELUNE_WINEPREFIX=$win32/wineprefix
winpath() { printf 'Z:%s' "$(realpath -m "$1" | tr '/' '\\')"; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/host"
mkdir -p "$out/host"
cp "$win32/tools/host/velune-host.exe" "$plugin" "$out/host/"
host() { scripts/wine-run.sh "$out/host/velune-host.exe" "$@"; }
dll=$(winpath "$out/host/velune_a.ppi")

echo "==> the plug-in, as a host sees it"
host list "$dll"

echo "==> drawing the sample"
"$native/tools/sample/velune-sample" "$out/night.png" "${sample_args[@]}"

# render NAME INDEX SECTION KEYS [HOST-OPTIONS...]: writes Filters.ini beside
# the host with the section's keys, then runs filter INDEX over the sample.
render() {
  local name=$1 index=$2 section=$3 keys=$4
  shift 4
  {
    echo "[$section]"
    for kv in $keys; do echo "$kv"; done
  } >"$out/host/Filters.ini"
  echo "--> $name.png: [$section] $keys $*"
  host run "$dll" "$index" "$(winpath "$out/night.png")" "$(winpath "$out/$name.png")" "$@"
}

echo "==> rendering through velune_a.ppi under Wine"
render flare 1 vl_light "Range=10 Value=10 Replace=1"
render flare-lamps 1 vl_light "Range=10 Value=10 Replace=0" --draw-color FFC878
hoko=0
for pattern in cross sunny snow diagonal; do
  render "twincle-$pattern" 0 vl_twincle "Range=10 Value=10 Replace=1 Hoko=$hoko"
  hoko=$((hoko + 1))
done

echo "==> done: the pictures are in $out"
ls -l "$out"/*.png
