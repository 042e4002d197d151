# The build tree's plug-ins for the hosts, whatever Velune is installed under
# /usr: each function makes a private folder that holds the system's own
# plug-ins or data without any of Velune's, and the build's in their place.
# The host is then pointed at that folder alone, so it can only find the
# build's copy. Sourced, not run.

# velune_gegl_dir DIR MODULE: DIR as a GEGL plug-in folder (for GEGL_PATH):
# the system's modules but Velune's, and MODULE. Prints DIR.
velune_gegl_dir() {
  local dir=$1 module=$2 system f
  system=$(pkg-config --variable=pluginsdir gegl-0.4)
  mkdir -p "$dir"
  for f in "$system"/*; do
    case ${f##*/} in velune*) continue ;; esac
    ln -s "$f" "$dir/"
  done
  ln -s "$(readlink -f "$module")" "$dir/"
  echo "$dir"
}

# velune_gimp_plug_in_dir DIR PLUGINS: DIR as a GIMP 2.10 plug-in folder:
# the system's plug-ins but Velune's, and every plug-in in the folder
# PLUGINS (the build's). Prints DIR.
velune_gimp_plug_in_dir() {
  local dir=$1 plugins=$2 f
  mkdir -p "$dir"
  for f in /usr/lib/gimp/2.0/plug-ins/*; do
    case ${f##*/} in velune*) continue ;; esac
    ln -s "$f" "$dir/"
  done
  for f in "$plugins"/*; do ln -s "$(readlink -f "$f")" "$dir/"; done
  echo "$dir"
}

# velune_mlt_data DIR [YAML...]: DIR as MLT's data folder (for MLT_DATA): a
# copy of the system's without Velune's frei0r metadata, with the files YAML
# added to its frei0r folder. Prints DIR.
velune_mlt_data() {
  local dir=$1 system
  shift
  system=$(dirname "$(dirname "$(ls /usr/share/mlt-*/frei0r/blacklist.txt | head -1)")")
  cp -r "$system" "$dir"
  rm -f "$dir"/frei0r/*velune*
  [ $# -eq 0 ] || cp "$@" "$dir/frei0r/"
  echo "$dir"
}

# velune_private_home DIR: an empty home folder, so that no host reads a
# user's plug-ins or settings (~/.frei0r-1, ~/.local/share/gegl-0.4, GIMP's
# profile, Python's user site). Prints DIR.
velune_private_home() {
  mkdir -p "$1"
  echo "$1"
}
