#!/usr/bin/env bash
# Takes a picture of each settings dialog: opens it with `velune-host setup`
# under Wine's normal X11 display driver on a private Xvfb display, grabs the
# dialog's window and writes docs/images/dialog-twincle.png and
# docs/images/dialog-flare.png.
#
#   scripts/screenshot-dialogs.sh [BUILD_DIR]     (default: build/win32)
#
# Needs the win32 build (velune_a.ppi and velune-host.exe), Xvfb, ImageMagick's
# import, xwininfo and the IPA P Gothic font (scripts/install-deps.sh installs
# them). The template's face "ＭＳ Ｐゴシック" is not on the machine; a font
# substitute in the Wine prefix maps it to IPAPGothic. The prefix is a private
# one in the build tree, apart from the tests' prefix (which uses the null
# display driver).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build/win32}" && pwd)
out_dir=$root/docs/images
plugin=$build/plugin/velune_a.ppi
host=$(find "$build/tools/host" -maxdepth 1 -iname 'velune-host*.exe' | head -n 1)

for tool in Xvfb import xwininfo wine wineserver; do
  command -v "$tool" >/dev/null || { echo "screenshot-dialogs: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -f "$plugin" ] || { echo "screenshot-dialogs: no $plugin (build the win32 tree first)" >&2; exit 1; }
[ -n "$host" ] || { echo "screenshot-dialogs: no velune-host.exe under $build/tools/host" >&2; exit 1; }
mkdir -p "$out_dir"

export WINEPREFIX=$build/wineprefix-screenshot
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8

# A display of our own: the first free number from 91 on.
display=91
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
host_pid=
cleanup() {
  if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
  wineserver -w 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=:$display
for _ in $(seq 50); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

if [ ! -f "$WINEPREFIX/.velune-screenshot-ready" ]; then
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /d 'IPAPGothic' /f >/dev/null 2>&1
  # There is no window manager on the display: Wine draws the caption and
  # frame itself.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.velune-screenshot-ready"
fi

# shoot INDEX CAPTION FILE: opens the dialog, waits for its window, grabs it.
shoot() {
  local index=$1 caption=$2 file=$3 id=
  (cd "$build" && exec wine "$host" setup "$(winepath -w "$plugin" 2>/dev/null)" "$index") >/dev/null 2>&1 &
  host_pid=$!
  for _ in $(seq 300); do
    id=$(xwininfo -root -tree 2>/dev/null | grep -F "\"$caption\"" | awk '{print $1}' | head -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  if [ -z "$id" ]; then
    echo "screenshot-dialogs: the dialog \"$caption\" did not appear" >&2
    exit 1
  fi
  sleep 1  # let the dialog finish painting
  import -window "$id" "$file.tmp.png"
  mv "$file.tmp.png" "$file"
  echo "screenshot-dialogs: wrote $file"
  kill "$host_pid" 2>/dev/null || true
  wait "$host_pid" 2>/dev/null || true
  host_pid=
}

shoot 0 "光条" "$out_dir/dialog-twincle.png"
shoot 1 "透過光" "$out_dir/dialog-flare.png"
