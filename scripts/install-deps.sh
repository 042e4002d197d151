#!/usr/bin/env bash
# Installs everything the two builds, the tests and the main job need on a
# Debian 12 machine. Quick when everything is already there: the package
# database is asked first, and apt is only run for what is missing.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-i686 libz-mingw-w64-dev wine wine32:i386 libstb-dev xvfb locales
  valgrind clang libclang-rt-14-dev
  imagemagick fonts-ipafont-gothic x11-utils
  gegl libgegl-dev pkg-config
  frei0r-plugins-dev ffmpeg melt
  gimp libgimp2.0-dev xdotool libxml2-utils python3-yaml
  lintian dpkg-dev man-db bsdextrautils
  python3-pil
  pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dask python3-distributed python3-opencv
  python3-psutil python3-scipy python3-skimage
  python3-setuptools python3-wheel python3-venv
  zlib1g-dev libdeflate-dev libspng-dev libturbojpeg0-dev libtiff-dev libwebp-dev nettle-dev
  libpng-tools libimage-exiftool-perl libvips-tools libjpeg-turbo-progs
)

if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
else
  SUDO=(sudo)
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${SUDO[@]}" dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" apt-get install -y -q "${missing[@]}"
fi

# Texts reach the module's windows as code page 932, which Wine picks from a
# Japanese locale.
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  echo "install-deps: generating the ja_JP.UTF-8 locale"
  if ! grep -q '^ja_JP.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'ja_JP.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${SUDO[@]}" locale-gen
fi
