#!/usr/bin/env bash
# The main job: builds the plug-in for 32-bit Windows and lists, under Wine,
# what it reports to a host: its notice and its filters.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target velune_a list_filters

plugin=build/win32/plugin/velune_a.ppi
echo "plug-in: $root/$plugin"
scripts/wine-run.sh build/win32/tests/win/list_filters.exe "Z:$(echo "$root/$plugin" | tr '/' '\\')"
