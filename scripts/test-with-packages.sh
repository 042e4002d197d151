#!/usr/bin/env bash
# The whole suite on a machine where Velune is installed, as a user who
# installed the packages from the README and later checks a change: builds
# the native preset and both Debian packages, installs them with apt, runs
# scripts/test-all.sh, and removes the packages again, also when a step
# fails. Not part of test-all.sh (it runs the suite itself); run it by hand:
#
#   bash scripts/test-with-packages.sh
#
# Needs root. Refuses to start when a Velune package is installed already, so
# that it never removes a package it did not install.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
[ "$(id -u)" -eq 0 ] || { echo "test-with-packages: needs root (it installs the packages)" >&2; exit 1; }
for package in velune python3-velune velune-gimp; do
  case $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) in
    "" | *" not-installed") ;;
    *) echo "test-with-packages: $package is installed already; remove it first" >&2; exit 1 ;;
  esac
done

bash scripts/install-deps.sh
cmake --preset native >/dev/null
cmake --build --preset native
version=$(sed -n 's/^project(velune VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
packages=$(mktemp -d "${TMPDIR:-/tmp}/velune-packages.XXXXXX")
(cd build/native && cpack -G DEB -B "$packages" >"$packages/cpack.log")
debs=("$packages/velune_${version}_${arch}.deb")
for extra in python3-velune velune-gimp; do
  [ ! -f "$packages/${extra}_${version}_${arch}.deb" ] || debs+=("$packages/${extra}_${version}_${arch}.deb")
done

remove() {
  local package
  for package in python3-velune velune-gimp velune; do
    case $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) in
      "" | *" not-installed") ;;
      *) DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q "$package" >/dev/null || true ;;
    esac
  done
  rm -rf "$packages"
}
trap remove EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}" >/dev/null
echo "test-with-packages: installed $(dpkg-query -W -f='${Package} ${Version}, ' velune python3-velune velune-gimp 2>/dev/null)"
status=0
bash scripts/test-all.sh || status=$?
echo "test-with-packages: the suite with the packages installed: exit $status"
exit "$status"
