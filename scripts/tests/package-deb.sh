#!/usr/bin/env bash
# The Debian package as a user gets it: builds it with CPack from the native
# build, checks its contents, its Recommends and Suggests, and lintian's verdict (no errors; warnings are
# printed), installs it with dpkg (dependencies through apt when needed), runs
# everything from the installed paths only (velune-sample and velune-fx, the
# GEGL operation through gegl with no GEGL_PATH and the frei0r filter through
# ffmpeg with no FREI0R_PATH, both drawing what velune-fx draws, and the man
# pages; the Python package python3-velune through /usr/bin/python3 with no
# search path of our own, and the GIMP plug-in of velune-gimp through
# gimp-console-2.10, both drawing what velune-fx draws; velune itself must not
# depend on GIMP's or GTK's libraries), then removes them and checks that
# nothing of them is left. The GEGL module, the frei0r filters, the Python
# package and the GIMP plug-in are checked when the build made them; the
# output says when they are skipped.
#
#   scripts/tests/package-deb.sh
#
# Needs root (it installs into /usr); skips with a message otherwise; one runs
# at a time on a machine (a lock in /var/lock). The
# machine is left as it was found, also when a step fails: the package is
# removed and packages that apt added for it are removed again. Where a
# Velune package is installed already, it is left alone: the packages are
# unpacked into a scratch root (dpkg-deb -x) and everything runs from there,
# the hosts pointed at the scratch copies alone; the install and removal are
# then what is not checked, and the output says so. Uses build/native
# (override with VELUNE_NATIVE_BUILD).
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "package-deb: skipped: installing a package needs root"
  exit 0
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
[ -f "$native/tools/fx/velune-fx" ] || { echo "package-deb: build the native preset first" >&2; exit 1; }
version=$(sed -n 's/^project(velune VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
gegl_dir=$(pkg-config --variable=pluginsdir gegl-0.4 2>/dev/null || true)
frei0r_dir=/usr/lib/frei0r-1
gimp_dir=$(pkg-config --variable=gimplibdir gimp-2.0 2>/dev/null || echo /usr/lib/gimp/2.0)/plug-ins

. "$root/scripts/lib/build-tree.sh"

# One package test at a time on a machine: two runs of the suite side by
# side (two clones, say) would otherwise install and remove the same package
# under each other. The second waits for the first to end.
exec 9>/var/lock/velune-package-deb.lock
if ! flock -n 9; then
  echo "package-deb: another package test runs on this machine; waiting for it to end"
  flock 9
fi

# install: dpkg installs the packages into /usr and removes them again;
# scratch: a Velune package is here already, and the packages are unpacked
# into a folder of this test's instead.
mode=install
for package in velune python3-velune velune-gimp; do
  case $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) in
    "" | *" not-installed") ;;
    *)
      mode=scratch
      echo "package-deb: $package $(dpkg-query -W -f='${Version}' "$package") is installed here; it is left" \
           "alone, and the packages are checked in a scratch root, not installed"
      ;;
  esac
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-package-deb.XXXXXX")
failures=0
fail() {
  echo "package-deb: FAILED: $*" >&2
  failures=$((failures + 1))
}
packages_before=$work/packages-before.txt
installed_packages() {
  dpkg-query -W -f='${Package}:${Architecture} ${Status}\n' | awk '$4 == "installed" {print $1}' | sort
}
installed_packages >"$packages_before"

# Puts the machine back: the package, if it is still there, and whatever apt
# added for it.
cleanup() {
  local status=$?
  if [ "$mode" = scratch ]; then
    rm -rf "$work"
    exit "$status"
  fi
  case $(dpkg-query -W -f='${Status}' velune 2>/dev/null || true) in
    "" | *" not-installed") ;;
    *) dpkg -P velune >"$work/remove.log" 2>&1 || cat "$work/remove.log" >&2 ;;
  esac
  local package
  for package in python3-velune velune-gimp; do
    case $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) in
      "" | *" not-installed") ;;
      *) dpkg -P "$package" >"$work/remove.log" 2>&1 || cat "$work/remove.log" >&2 ;;
    esac
  done
  local added
  added=$(installed_packages | comm -13 "$packages_before" -)
  if [ -n "$added" ]; then
    echo "package-deb: removing what apt installed for the package: $added"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q $added >/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

(cd "$native" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  echo "package-deb: cpack failed" >&2
  exit 1
}
deb=$work/cpack/velune_${version}_${arch}.deb
[ -f "$deb" ] || { echo "package-deb: no $(basename "$deb") made" >&2; ls "$work/cpack" >&2; exit 1; }
pydeb=$work/cpack/python3-velune_${version}_${arch}.deb
have_python=no
if compgen -G "$native/python/velune/_velune*.so" >/dev/null; then
  have_python=yes
  [ -f "$pydeb" ] || { echo "package-deb: no $(basename "$pydeb") made" >&2; ls "$work/cpack" >&2; exit 1; }
  echo "package-deb: $(basename "$pydeb"): $(dpkg-deb -f "$pydeb" Depends)"
  dpkg-deb --contents "$pydeb" | awk '{print "  " $1, $NF}'
else
  echo "package-deb: skipping the Python package: this build has no velune/_velune*.so"
fi

# The GIMP plug-in, in a package of its own, when the build made it.
gimpdeb=$work/cpack/velune-gimp_${version}_${arch}.deb
have_gimp=no
if [ -f "$native/gimp_plugin/plug-ins/velune-gimp/velune-gimp" ]; then
  have_gimp=yes
  [ -f "$gimpdeb" ] || { echo "package-deb: no $(basename "$gimpdeb") made" >&2; ls "$work/cpack" >&2; exit 1; }
  echo "package-deb: $(basename "$gimpdeb"): $(dpkg-deb -f "$gimpdeb" Depends)"
  dpkg-deb --contents "$gimpdeb" | awk '{print "  " $1, $NF}'
  dpkg-deb --contents "$gimpdeb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/gimp-contents.txt"
  grep -qx -- "$gimp_dir/velune-gimp/velune-gimp" "$work/gimp-contents.txt" ||
    fail "$(basename "$gimpdeb") has no $gimp_dir/velune-gimp/velune-gimp"
  dpkg-deb -f "$gimpdeb" Depends | grep -q 'libgimp2\.0' || fail "$(basename "$gimpdeb") does not depend on libgimp2.0"
else
  echo "package-deb: skipping the GIMP plug-in: this build has none"
fi

echo "package-deb: $(basename "$deb"): $(dpkg-deb -f "$deb" Depends)"
# The programs its plug-ins serve come with it by apt's default; GIMP and its
# plug-in are offered. GIMP's and GTK's libraries are the plug-in's, not its.
[ "$(dpkg-deb -f "$deb" Recommends)" = "gegl, ffmpeg" ] || fail "Recommends is '$(dpkg-deb -f "$deb" Recommends)', not 'gegl, ffmpeg'"
[ "$(dpkg-deb -f "$deb" Suggests)" = "gimp, velune-gimp" ] ||
  fail "Suggests is '$(dpkg-deb -f "$deb" Suggests)', not 'gimp, velune-gimp'"
! dpkg-deb -f "$deb" Depends | grep -Eq 'libgimp|libgtk' || fail "velune depends on GIMP's or GTK's libraries"
dpkg-deb --contents "$deb" | awk '{print "  " $1, $NF}'
dpkg-deb --contents "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' >"$work/contents.txt"
wanted=(/usr/bin/velune-fx /usr/bin/velune-sample /usr/share/man/man1/velune-fx.1.gz
        /usr/share/man/man1/velune-sample.1.gz /usr/share/doc/velune/copyright /usr/share/doc/velune/changelog.gz)
# The host plug-ins go in when the build made them.
have_gegl=no
have_frei0r=no
if [ -n "$(find "$native" -name velune-gegl.so -print -quit)" ]; then
  have_gegl=yes
  wanted+=("$gegl_dir/velune-gegl.so")
else
  echo "package-deb: skipping the GEGL operation: this build has no velune-gegl.so"
fi
if [ -n "$(find "$native" -name velune_flare.so -print -quit)" ]; then
  have_frei0r=yes
  wanted+=("$frei0r_dir/velune_flare.so" "$frei0r_dir/velune_twincle.so"
           /usr/share/velune/kdenlive-presets/frei0r.velune_flare.json
           /usr/share/velune/kdenlive-presets/frei0r.velune_twincle.json)
else
  echo "package-deb: skipping the frei0r filters: this build has no velune_flare.so"
fi
for path in "${wanted[@]}"; do
  grep -qx -- "$path" "$work/contents.txt" || fail "the package has no $path"
done
outside=$(cat "$work/contents.txt" "$work"/gimp-contents.txt 2>/dev/null | grep -v '^/usr\(/\|$\)' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

debs=("$deb")
[ "$have_python" = no ] || debs+=("$pydeb")
[ "$have_gimp" = no ] || debs+=("$gimpdeb")
# Every package's files, for what must be gone after removal.
cp "$work/contents.txt" "$work/all-contents.txt"
[ "$have_gimp" = no ] || cat "$work/gimp-contents.txt" >>"$work/all-contents.txt"
lintian --fail-on error "${debs[@]}" >"$work/lintian.txt" 2>&1 || fail "lintian reports errors"
grep -v '^running with root privileges' "$work/lintian.txt" | sed 's/^/  lintian: /' || true
echo "package-deb: lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"

# What the package's directories hold before, to compare after removal.
snapshot() {
  while read -r path; do
    local dir
    dir=$(dirname "$path")
    if [ -d "$dir" ]; then find "$dir" -maxdepth 1; fi
  done <"$work/all-contents.txt" | sort -u
}
snapshot >"$work/before.txt"

# prefix: where the package's /usr is, "" once installed.
prefix=
if [ "$mode" = install ]; then
  if ! dpkg -i "${debs[@]}" >"$work/install.log" 2>&1; then
    echo "package-deb: dpkg -i wants more packages; installing them with apt"
    DEBIAN_FRONTEND=noninteractive apt-get install -f -y -q >>"$work/install.log" 2>&1 || {
      cat "$work/install.log" >&2
      echo "package-deb: the package could not be installed" >&2
      exit 1
    }
  fi
  [ "$(dpkg-query -W -f='${Status}' velune)" = "install ok installed" ] || fail "dpkg does not list velune as installed"
  dpkg -L velune | sort >"$work/listed.txt"
  missing=$(sort "$work/contents.txt" | comm -23 - "$work/listed.txt")
  [ -z "$missing" ] || fail "dpkg -L velune lacks $missing"
else
  prefix=$work/root
  for deb_file in "${debs[@]}"; do dpkg-deb -x "$deb_file" "$prefix"; done
  (cd "$prefix" && find . ! -type d | sed 's|^\.||' | sort) >"$work/listed.txt"
  missing=$(sort "$work/all-contents.txt" | comm -23 - "$work/listed.txt" | while read -r p; do [ -d "$prefix$p" ] || echo "$p"; done)
  [ -z "$missing" ] || fail "the unpacked package lacks $missing"
fi

# Everything from the package's paths only: once installed, with no search
# path of our own; unpacked, with the hosts' search paths on the scratch
# root alone (GEGL's a private folder of the system's modules and the
# package's, frei0r's and Python's the package's folders).
mkdir "$work/run"
cd "$work/run"
scratch_env=()
if [ "$mode" = scratch ]; then
  scratch_env=("FREI0R_PATH=$prefix$frei0r_dir" "PYTHONPATH=$prefix/usr/lib/python3/dist-packages"
               "HOME=$(velune_private_home "$work/home")")
  [ "$have_gegl" = no ] ||
    scratch_env+=("GEGL_PATH=$(velune_gegl_dir "$work/gegl-plugins" "$prefix$gegl_dir/velune-gegl.so")")
fi
run() {
  env -u GEGL_PATH -u FREI0R_PATH -u LD_LIBRARY_PATH -u PYTHONPATH PATH="$prefix/usr/bin:/usr/bin:/bin" \
    ${scratch_env[@]+"${scratch_env[@]}"} "$@"
}
changed() {  # changed FILE: the pixels of FILE that differ from in.png, or "missing"
  [ -s "$1" ] || { echo missing; return; }
  compare -metric AE in.png "$1" null: 2>&1 || true
}
run "$prefix/usr/bin/velune-sample" in.png --width 160 --height 90 || fail "velune-sample failed"
out=$(run "$prefix/usr/bin/velune-fx" --version)
[ "$out" = "velune-fx $version" ] || fail "velune-fx --version says '$out'"
out=$(run "$prefix/usr/bin/velune-sample" --version)
[ "$out" = "velune-sample $version" ] || fail "velune-sample --version says '$out'"
# The host plug-ins with their defaults must draw what velune-fx draws with its.
same() {  # same NAME A B
  local differ
  differ=$(compare -metric AE "$2" "$3" null: 2>&1 || true)
  [ "$differ" = 0 ] || fail "$1: differs from velune-fx in $differ pixels"
}
for filter in flare twincle; do
  run "$prefix/usr/bin/velune-fx" $filter in.png fx-$filter.png --quiet || fail "velune-fx $filter failed"
  n=$(changed fx-$filter.png)
  case $n in missing | 0) fail "velune-fx $filter: $n" ;; *) echo "package-deb: velune-fx $filter: $n pixels changed" ;; esac
done

if [ "$have_gegl" = yes ]; then
  run gegl in.png -o gegl.png -- velune:flare >"$work/gegl.log" 2>&1 || { cat "$work/gegl.log" >&2; fail "gegl velune:flare failed"; }
  n=$(changed gegl.png)
  case $n in
    missing | 0) fail "gegl velune:flare: $n" ;;
    *) same "gegl velune:flare" gegl.png fx-flare.png && echo "package-deb: gegl -- velune:flare = velune-fx flare" ;;
  esac
fi
if [ "$have_frei0r" = yes ]; then
  run ffmpeg -nostdin -v error -i in.png -vf frei0r=velune_twincle -frames:v 1 -y ffmpeg.png >"$work/ffmpeg.log" 2>&1 ||
    { cat "$work/ffmpeg.log" >&2; fail "ffmpeg frei0r=velune_twincle failed"; }
  n=$(changed ffmpeg.png)
  case $n in
    missing | 0) fail "ffmpeg frei0r=velune_twincle: $n" ;;
    *) same "ffmpeg frei0r=velune_twincle" ffmpeg.png fx-twincle.png &&
       echo "package-deb: ffmpeg -vf frei0r=velune_twincle = velune-fx twincle" ;;
  esac
fi
if [ "$have_python" = yes ]; then
  [ "$mode" = scratch ] || [ "$(dpkg-query -W -f='${Status}' python3-velune)" = "install ok installed" ] ||
    fail "dpkg does not list python3-velune as installed"
  run /usr/bin/python3 -c '
import sys
import numpy as np
from PIL import Image
import velune
assert velune.__file__.startswith(sys.argv[1] + "/usr/lib/python3/dist-packages/"), velune.__file__
image = np.asarray(Image.open("in.png").convert("RGBA"))
Image.fromarray(velune.flare(image)).save("python.png")' "$prefix" >"$work/python.log" 2>&1 ||
    { cat "$work/python.log" >&2; fail "python3 -c 'import velune' and velune.flare failed"; }
  n=$(changed python.png)
  case $n in
    missing | 0) fail "velune.flare: $n" ;;
    *) same "velune.flare" python.png fx-flare.png && echo "package-deb: python3 velune.flare = velune-fx flare" ;;
  esac
fi
if [ "$have_gimp" = yes ]; then
  # GIMP with a profile of its own, finding the package's plug-in where GIMP
  # looks (installed: its own plug-in folder; unpacked: a folder of the
  # system's plug-ins and the scratch copy, never an installed Velune's).
  profile=$work/gimp-profile
  for dir in brushes dynamics fonts gradients palettes patterns tool-presets; do mkdir -p "$profile/$dir"; done
  if [ "$mode" = scratch ]; then
    printf '(plug-in-path "%s")\n' "$(velune_gimp_plug_in_dir "$work/gimp-plug-ins" "$prefix$gimp_dir")" >"$profile/gimprc"
  else
    printf '(plug-in-path "%s")\n' "$gimp_dir" >"$profile/gimprc"
  fi
  script="(begin $(cat "$root/scripts/lib/velune-gimp.scm")"
  script+=" (velune-run \"plug-in-velune-flare\" RUN-NONINTERACTIVE \"in.png\" \"gimp.png\" '()))"
  run env GIMP2_DIRECTORY="$profile" timeout 300 gimp-console-2.10 -i -d -f -b "$script" -b '(gimp-quit 0)' \
    >"$work/gimp.log" 2>&1 || true
  n=$(changed gimp.png)
  case $n in
    missing | 0) fail "GIMP plug-in-velune-flare: $n: $(tail -3 "$work/gimp.log")" ;;
    *) same "GIMP plug-in-velune-flare" gimp.png fx-flare.png && echo "package-deb: GIMP plug-in-velune-flare = velune-fx flare" ;;
  esac
fi
for page in velune-fx velune-sample; do
  text=$(LC_ALL=C MANWIDTH=80 run man -l "$prefix/usr/share/man/man1/$page.1.gz" 2>"$work/man.log" | col -b)
  [ ! -s "$work/man.log" ] || fail "man -l $page.1.gz: $(cat "$work/man.log")"
  grep -Eq "^ *$page +- " <<<"$text" || fail "man -l $page.1.gz shows no NAME line for $page"
  echo "package-deb: man -l $page.1.gz: $(grep -c '' <<<"$text") lines"
done
cd "$work"

if [ "$mode" = scratch ]; then
  if [ "$failures" -gt 0 ]; then
    echo "package-deb: $failures failure(s)" >&2
    exit 1
  fi
  echo "package-deb: $(basename "$deb") built, checked, unpacked and run from a scratch root" \
       "(the installed Velune untouched; install and removal not checked here)"
  exit 0
fi

if [ "$have_gimp" = yes ]; then
  dpkg -r velune-gimp >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r velune-gimp failed"; }
fi
if [ "$have_python" = yes ]; then
  dpkg -r python3-velune >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r python3-velune failed"; }
  [ ! -e /usr/lib/python3/dist-packages/velune ] || fail "left after removal: /usr/lib/python3/dist-packages/velune"
fi
dpkg -r velune >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "dpkg -r velune failed"; }
status=$(dpkg-query -W -f='${Status}' velune 2>/dev/null || true)
case $status in "" | "unknown ok not-installed" | "deinstall ok not-installed") ;; *) fail "after dpkg -r: $status" ;; esac
left=$(while read -r path; do if [ -e "$path" ] && [ ! -d "$path" ]; then echo "$path"; fi; done <"$work/all-contents.txt")
[ -z "$left" ] || fail "left after removal: $left"
snapshot >"$work/after.txt"
diff -u "$work/before.txt" "$work/after.txt" >"$work/diff.txt" || fail "the package's directories differ after removal: $(cat "$work/diff.txt")"

if [ "$failures" -gt 0 ]; then
  echo "package-deb: $failures failure(s)" >&2
  exit 1
fi
echo "package-deb: $(basename "$deb") built, checked, installed, run from /usr and removed without a trace"
