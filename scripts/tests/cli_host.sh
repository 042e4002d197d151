#!/usr/bin/env bash
# velune-host.exe under Wine with bad command lines and inputs: each case
# must end with the expected exit status, one line on standard error naming
# the problem, and no new or changed output file. Then Ctrl-C during a run.
#
#   scripts/tests/cli_host.sh
#
# Uses build/native (for the sample picture) and build/win32 (override with
# VELUNE_NATIVE_BUILD and VELUNE_WIN32_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
win32=$(cd "${VELUNE_WIN32_BUILD:-$root/build/win32}" && pwd)
host=$win32/tools/host/velune-host.exe
plugin=$win32/plugin/velune_a.ppi
sample=$native/tools/sample/velune-sample
require_files cli_host "build the native and win32 presets first" "$host" "$plugin" "$sample"
export VELUNE_WINEPREFIX=${VELUNE_WINEPREFIX:-$win32/wineprefix}

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-cli-host.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"
cp "$host" "$plugin" "$work/run/"
cd "$work/run"
"$sample" in.png --width 64 --height 64
printf 'not a picture\n' >text.png
head -c 40 in.png >cut.png
# Headers that promise more than a 32-bit host can hold, each followed by the
# data of four rows only: 20000 x 20000 pixels, beyond what the tools accept;
# 16384 x 16384 (1 GiB of pixels for the decoder, then for each of the host's
# two buffers); 16384 x 16383 at 16 bits a channel (2 GiB of decoded rows,
# more than any free block of a 32-bit process: the decoder's allocation fails).
python3 - <<'EOF'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
for name, width, height, depth in (("huge.png", 20000, 20000, 8), ("promise.png", 16384, 16384, 8),
                                   ("deep.png", 16384, 16383, 16)):
    rows = zlib.compress((b"\0" + b"\x80" * (width * depth // 2)) * 4)
    with open(name, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 6, 0, 0, 0)) +
                chunk(b"IDAT", rows) + chunk(b"IEND", b""))
EOF

failures=0
# velune-host.exe is one file: it needs no DLL beside it but the system's
# (zlib, the C++ runtime and the threads are linked in).
imports=$(i686-w64-mingw32-objdump -p "$host" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
          grep -vxE 'kernel32.dll|user32.dll|advapi32.dll|msvcrt.dll' || true)
if [ -n "$imports" ]; then
  echo "cli_host: FAILED: velune-host.exe needs DLLs that are not the system's: $imports" >&2
  failures=$((failures + 1))
fi
# expect STATUS MESSAGE-PART ARGS...: runs the host twice, without and with an
# earlier out.png.
expect() {
  local status=$1 part=$2
  shift 2
  for earlier in no yes; do
    rm -f out.png
    [ "$earlier" = yes ] && printf 'earlier output' >out.png
    local before after got=0
    before=$(ls -A)
    "$root/scripts/wine-run.sh" ./velune-host.exe "$@" >/dev/null 2>../stderr.txt || got=$?
    after=$(ls -A)
    local problem=
    [ "$got" -eq "$status" ] || problem="exit $got, expected $status"
    [ "$(wc -l <../stderr.txt)" -eq 1 ] || problem="$problem; not one line on stderr"
    grep -qF -- "$part" ../stderr.txt || problem="$problem; no '$part' in the message"
    if [ "$earlier" = yes ]; then
      [ "$(cat out.png)" = "earlier output" ] || problem="$problem; out.png changed"
    else
      [ ! -e out.png ] || problem="$problem; out.png created"
    fi
    [ "$before" = "$after" ] || problem="$problem; files left behind"
    if [ -n "$problem" ]; then
      echo "cli_host: FAILED: velune-host $* (earlier output: $earlier): $problem: $(cat ../stderr.txt)" >&2
      failures=$((failures + 1))
    fi
  done
}

expect 2 "no command" 
expect 2 "unknown command 'blur'" blur velune_a.ppi
expect 2 "unknown option --frob" run velune_a.ppi 0 in.png out.png --frob
expect 2 "too few arguments for run" run velune_a.ppi 0 in.png
expect 2 "unexpected argument 'x'" list velune_a.ppi x
expect 2 "bad filter index 'one'" run velune_a.ppi one in.png out.png
expect 2 "--draw-color" run velune_a.ppi 0 in.png out.png --draw-color 12345
expect 2 "--rect" run velune_a.ppi 0 in.png out.png --rect 0,0,4
expect 2 "not inside the 64x64" run velune_a.ppi 1 in.png out.png --rect 0,0,65,64
expect 2 "run only" setup velune_a.ppi 0 --rect 0,0,1,1
# The tests' prefix has the null graphics driver: no dialog could be seen.
expect 1 "needs a display" setup velune_a.ppi 0
expect 1 "filter index 2 is out of range" run velune_a.ppi 2 in.png out.png
expect 1 "filter index -1 is out of range" run velune_a.ppi -1 in.png out.png
expect 1 "cannot load the plug-in missing.ppi" run missing.ppi 0 in.png out.png
expect 1 "cannot load the plug-in text.png" list text.png
expect 1 "cannot open missing.png" run velune_a.ppi 0 missing.png out.png
expect 1 "text.png is not a PNG" run velune_a.ppi 0 text.png out.png
expect 1 "cannot read cut.png" run velune_a.ppi 1 cut.png out.png
expect 1 "huge.png is too large: 20000x20000" run velune_a.ppi 1 huge.png out.png
expect 1 "promise.png" run velune_a.ppi 0 promise.png out.png
expect 1 "cannot read deep.png" run velune_a.ppi 1 deep.png out.png
expect 1 "nodir" run velune_a.ppi 0 in.png nodir/out.png
# velune-host writes PNG only: another format's name is refused.
for name in o.jpg o.gif o out.png.tmp; do
  expect 2 "names no format" run velune_a.ppi 0 in.png "$name"
  [ ! -e "$name" ] || { echo "cli_host: FAILED: $name written" >&2; failures=$((failures + 1)); rm -f "$name"; }
done

# The output rules of velune-fx: a read-only output is refused and left as it
# was; a symbolic link is followed (its target replaced, the link kept).
printf 'earlier output' >ro.png
chmod 0444 ro.png
got=0
"$root/scripts/wine-run.sh" ./velune-host.exe run velune_a.ppi 0 in.png ro.png --quiet 2>../stderr.txt || got=$?
if [ "$got" -ne 1 ] || [ "$(cat ro.png)" != "earlier output" ] || ! grep -q "Permission denied" ../stderr.txt; then
  echo "cli_host: FAILED: read-only output: exit $got: $(cat ../stderr.txt)" >&2
  failures=$((failures + 1))
fi
rm -f ro.png
mkdir -p real && printf 'earlier output' >real/target.png && ln -s real/target.png link.png
got=0
"$root/scripts/wine-run.sh" ./velune-host.exe run velune_a.ppi 0 in.png link.png --quiet 2>../stderr.txt || got=$?
if [ "$got" -ne 0 ] || [ ! -L link.png ] || [ "$(head -c 4 real/target.png | tail -c 3)" != PNG ]; then
  echo "cli_host: FAILED: output through a link: exit $got, link $( [ -L link.png ] && echo kept || echo replaced): $(cat ../stderr.txt)" >&2
  failures=$((failures + 1))
fi
rm -rf link.png real

# Ctrl-C (SIGINT, which Wine hands to the console control handlers) while the
# host waits for its input, a FIFO held open and never filled: its temporary
# output file, made before the input is read, is removed, the earlier output
# stays, and the host ends as Ctrl-C ends a program (STATUS_CONTROL_C_EXIT,
# whose low byte is the exit status under Wine).
rm -f out.png
printf 'earlier output' >out.png
mkfifo in.fifo
exec 3<>in.fifo
"$root/scripts/wine-run.sh" ./velune-host.exe run velune_a.ppi 0 in.fifo out.png --quiet 2>../stderr.txt &
host=$!
seen=no
for _ in $(seq 1200); do
  if compgen -G '.out.png.tmp-*' >/dev/null; then
    seen=yes
    break
  fi
  sleep 0.1
done
kill -INT "$host"
got=0
wait "$host" || got=$?
exec 3>&-
rm -f in.fifo
problem=
[ "$seen" = yes ] || problem="no temporary file seen"
[ "$got" -eq $((0xC000013A & 0xff)) ] || problem="$problem; exit $got"
[ "$(cat out.png)" = "earlier output" ] || problem="$problem; out.png changed"
! compgen -G '.out.png.tmp-*' >/dev/null || problem="$problem; temporary file left: $(echo .out.png.tmp-*)"
if [ -n "$problem" ]; then
  echo "cli_host: FAILED: Ctrl-C during a run: $problem: $(cat ../stderr.txt)" >&2
  failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
  echo "cli_host: $failures failure(s)" >&2
  exit 1
fi
echo "cli_host: every bad command line and input failed cleanly, Ctrl-C left no temporary file"
