#!/usr/bin/env bash
# The Python package as pip installs it: a copy of the source tree (without
# build/ and .git) is built with `pip install --no-build-isolation --no-index`
# into a venv in a temporary folder that sees the system's packages (numpy,
# setuptools, wheel; pybind11's CMake files from pybind11-dev), offline.
# Imported from outside the tree, the installed package has the release's
# __version__, its type stubs and py.typed, help ranges a user can work with,
# and renders; pip uninstall removes it.
#
#   scripts/tests/python-pip.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
require_tools python-pip cmake c++

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-python-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$root" --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -C "$work/src" -xf -
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
python=$work/venv/bin/python
release=$(sed -n 's/^project(velune VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
echo "python-pip: pip install of velune $release into $work/venv"
# No index, no cache: nothing is fetched, and nothing is kept after the test.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4} \
  "$python" -m pip install --quiet --no-build-isolation --no-index --no-cache-dir "$work/src" >"$work/pip.log" 2>&1 ||
  { cat "$work/pip.log" >&2; echo "python-pip: pip install failed" >&2; exit 1; }

(cd / && "$python" - "$work/venv" "$release") <<'PY'
import os, pydoc, sys
import numpy as np
import velune

venv, release = sys.argv[1], sys.argv[2]
where = os.path.dirname(velune.__file__)
problems = []
if not where.startswith(venv + "/"):
    problems.append(f"velune imported from {where}, not the venv's")
if velune.__version__ != release:
    problems.append(f"__version__ {velune.__version__}, the release {release}")
for name in ("__init__.pyi", "dask.pyi", "py.typed", "dask.py"):
    if not os.path.isfile(os.path.join(where, name)):
        problems.append(f"{name} not installed")
text = pydoc.render_doc(velune.flare, renderer=pydoc.plaintext)
if "2147483647" in text or "from 0 to 100 as a slider offers it" not in text:
    problems.append("help(velune.flare) does not give the slider's range of range and value")
image = np.zeros((9, 9, 4), np.uint8)
image[..., 3] = 255
image[4, 4] = 255
glow = velune.flare(image, threshold=0, range=3, value=40)
if not (glow[4, 5, :3] > 0).all() or glow[0, 0, :3].any():
    problems.append("velune.flare drew no glow around the light")
for problem in problems:
    print("python-pip: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

"$python" -m pip uninstall --quiet --yes velune
if (cd / && "$python" -c 'import velune, sys; sys.exit(not velune.__file__.startswith(sys.argv[1]))' "$work/venv" 2>/dev/null); then
  echo "python-pip: velune still imports from the venv after pip uninstall" >&2
  exit 1
fi
echo "python-pip: ok"
