#!/usr/bin/env bash
# A program that crashes under the Wine wrapper ends within seconds with a
# non-zero status (Wine's debugger would otherwise hold it until killed). The
# limit is generous, for a loaded machine: a waiting debugger never returns.
#
#   crash_fails_fast.sh WINE-RUN.sh CRASH-PROGRAM.exe
set -uo pipefail
wrapper=$1
program=$2

# A clean run first: the status passes through, and the prefix is made here,
# outside the time limit below.
"$wrapper" "$program" none || { echo "FAIL: the clean run ended with status $?"; exit 1; }

failed=0
for kind in null-write illegal-instruction; do
  status=0
  start=$SECONDS
  timeout --kill-after=5 60 "$wrapper" "$program" "$kind" 2>/dev/null || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAIL: $kind: still running after 60 s (a debugger waiting?)"
    failed=1
  elif [ "$status" -eq 0 ]; then
    echo "FAIL: $kind: the crash was reported as success"
    failed=1
  else
    echo "ok: $kind: status $status after $((SECONDS - start)) s"
  fi
done
exit "$failed"
