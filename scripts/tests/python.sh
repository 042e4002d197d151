#!/usr/bin/env bash
# The Python package velune from the build tree, through Debian's
# /usr/bin/python3 and pytest: flare and twincle against velune-fx on the
# same pictures and settings in every array layout, read_settings against
# velune-fx --settings, bad input, the type stubs, and velune.dask against
# the whole picture for many chunkings and on a cluster of two worker
# processes.
#
#   scripts/tests/python.sh [PYTEST-ARGS...]
#
# Uses build/native (override with VELUNE_NATIVE_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
require_files python "build the native preset first" "$native/tools/fx/velune-fx" \
  "$native/python/velune/__init__.py" "$native/python/velune/__init__.pyi"
compgen -G "$native/python/velune/_velune*.so" >/dev/null ||
  { echo "python: missing $native/python/velune/_velune*.so (build the native preset first)" >&2; exit 1; }

# The worker processes of the cluster test find the package on the same path.
export PYTHONPATH=$native/python:$root/python/tests
export VELUNE_NATIVE_BUILD=$native
# PYTHONPATH comes before the system's packages, where python3-velune puts
# its copy: the build's must be the one imported.
imported=$(cd / && /usr/bin/python3 -c 'import velune; print(velune.__file__)')
case $imported in
  "$native"/python/velune/*) echo "python: velune from $imported" ;;
  *) echo "python: imported $imported, not the build's package under $native/python" >&2; exit 1 ;;
esac
cd "$root/python/tests"
exec /usr/bin/python3 -m pytest -q -p no:cacheprovider "$@" .
