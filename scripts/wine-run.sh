#!/usr/bin/env bash
# Runs a Windows program under Wine with a private prefix: the emulator of the
# win32 build (ctest runs every Windows test program through it).
#
#   scripts/wine-run.sh PROGRAM.exe [ARGS...]
#
# The prefix is VELUNE_WINEPREFIX if set, else "wineprefix" in the build tree
# that holds PROGRAM (the nearest parent directory with a CMakeCache.txt), else
# build/wineprefix in the source tree. It is created on first use, with the
# null graphics driver, under a lock so that tests started in parallel wait for
# one creation instead of racing.
#
# Wine's debugger is disabled (winedbg.exe=d): a program that crashes ends at
# once with a non-zero status instead of waiting in winedbg until it is killed,
# which would hold a test run to its time limit. A Windows program's fault
# ends with its exception code (an access violation, 0xC0000005, as status 5).
#
# On a heavily loaded machine Wine itself now and then dies of SIGSEGV
# (status 139) as a process ends, after the program's main has returned:
# seen about once in 40 runs of a test program that passed, at a load of 70
# on 15 cores, never on a quiet machine. With VELUNE_WINE_RERUN_ON_SEGV=1 (set
# by ctest for the Windows test programs, which read no input and take no
# signals) such a run is made once more, and said so on stderr; a second
# SIGSEGV, or any other status, is the result. Everything else gets wine
# itself (exec), so that signals reach it as they would the program.
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi

find_build_dir() {
  local dir
  dir=$(cd "$(dirname "$1")" 2>/dev/null && pwd) || return 1
  while [ "$dir" != "/" ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      echo "$dir"
      return 0
    fi
    dir=$(dirname "$dir")
  done
  return 1
}

if [ -n "${VELUNE_WINEPREFIX:-}" ]; then
  prefix=$VELUNE_WINEPREFIX
elif build_dir=$(find_build_dir "$1"); then
  prefix=$build_dir/wineprefix
else
  prefix=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/wineprefix
fi

export WINEPREFIX=$prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LANG=ja_JP.UTF-8
export LC_ALL=ja_JP.UTF-8
unset DISPLAY

if [ ! -f "$prefix/.velune-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.velune-ready" ]; then
      rm -rf "$prefix"
      wineboot -i >/dev/null 2>&1
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
      wineserver -w
      touch "$prefix/.velune-ready"
    fi
  ) 9>"$prefix.lock"
fi

if [ "${VELUNE_WINE_RERUN_ON_SEGV:-}" = 1 ]; then
  status=0
  wine "$@" || status=$?
  if [ "$status" -eq 139 ]; then
    echo "wine-run: wine itself died of SIGSEGV running $(basename "$1") (a Windows fault ends with its" \
         "exception code); running it once more" >&2
    status=0
    wine "$@" || status=$?
  fi
  exit "$status"
fi
exec wine "$@"
