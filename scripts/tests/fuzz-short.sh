#!/usr/bin/env bash
# The short fuzz run of CI: every libFuzzer target for 20 seconds from its
# seed corpus (scripts/fuzz.sh; a long run is `scripts/fuzz.sh 3600`). The
# saved regression inputs also run in the native builds' ctest
# (fuzz_replay_* tests).
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/fuzz.sh "${VELUNE_FUZZ_SECONDS:-20}"
