#!/usr/bin/env bash
# The descriptions video editors get of the frei0r filters: Kdenlive's effect
# files and MLT's metadata, as the build made them from the parameter tables.
#
# - Each Kdenlive file is well-formed XML and names the plug-in's frei0r
#   parameters, all of them, in their order, as MLT reports them.
# - MLT reads the metadata from its frei0r data folder (a copy of the
#   system's with the files added, as MLT_DATA): `melt -query` prints it, with
#   the same parameters and readable titles.
# - The values the Kdenlive file gives (a number in its own units through
#   factor and offset, every entry of a list) render through melt what
#   velune-fx renders with the same control: the mapping is the table's,
#   below the knee of Range's and Value's scale and above it by the rule the
#   parameter's comment gives.
# - The effects' names fit Kdenlive's panel; the shipped presets name every
#   parameter with a value of its kind.
#
#   scripts/tests/video-descriptions.sh
#
# Uses build/native (override with VELUNE_NATIVE_BUILD).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/checks.sh"
. "$root/scripts/lib/build-tree.sh"
native=$(cd "${VELUNE_NATIVE_BUILD:-$root/build/native}" && pwd)
fx=$native/tools/fx/velune-fx
sample=$native/tools/sample/velune-sample
out=$native/frei0r_plugin
require_files video-descriptions "build the native preset first" "$fx" "$sample" \
  "$out/kdenlive/frei0r_velune_flare.xml" "$out/kdenlive/frei0r_velune_twincle.xml" \
  "$out/mlt/filter_frei0r.velune_flare.yml" "$out/mlt/filter_frei0r.velune_twincle.yml"
require_tools video-descriptions melt xmllint ffmpeg

work=$(mktemp -d "${TMPDIR:-/tmp}/velune-video-descriptions.XXXXXX")
trap 'rm -rf "$work"' EXIT
export FREI0R_PATH=$out
HOME=$(velune_private_home "$work/home")
export HOME
# Two copies of MLT's data folder, neither with an installed Velune's
# metadata: one as it is, for what MLT makes of the plug-in alone, and one
# with the build's metadata added.
velune_mlt_data "$work/mlt-plain" >/dev/null
velune_mlt_data "$work/mlt-data" "$out"/mlt/*.yml >/dev/null
echo "video-descriptions: the plug-ins and descriptions of $out"
"$sample" "$work/night.png" --width 160 --height 96

failures=0
for filter in flare twincle; do
  xml=$out/kdenlive/frei0r_velune_$filter.xml
  xmllint --noout "$xml" || failures=$((failures + 1))
  # What MLT makes of the plug-in alone, and what it reads from the metadata.
  MLT_DATA=$work/mlt-plain melt -query "filter=frei0r.velune_$filter" 2>/dev/null >"$work/plain-$filter.yml"
  MLT_DATA=$work/mlt-data melt -query "filter=frei0r.velune_$filter" 2>/dev/null >"$work/meta-$filter.yml"
done

# Prints "FILTER|CONTROL|KDENLIVE-VALUE|VELUNE-FX OPTION VALUE" for the
# renders below, after checking the files against each other.
/usr/bin/python3 - "$out/kdenlive" "$work" "$fx" >"$work/renders.txt" <<'PY' || failures=$((failures + 1))
import re, subprocess, sys, yaml
import xml.etree.ElementTree as ET

kdenlive, work, fx = sys.argv[1], sys.argv[2], sys.argv[3]
failed = False
def fail(message):
    global failed
    failed = True
    print("video-descriptions: " + message, file=sys.stderr)

for name in ("flare", "twincle"):
    # velune-fx's words of each choice, in the table's order, as a list's entries are.
    helptext = subprocess.run([fx, "help", name], capture_output=True, text=True, check=True).stdout
    words = {m.group(1): [w for w in m.group(2).split("|") if w != "N"]
             for m in re.finditer(r"^  --(\S+) (\S+\|\S+)", helptext, re.M)}
    plain = yaml.safe_load(open(f"{work}/plain-{name}.yml"))
    meta = yaml.safe_load(open(f"{work}/meta-{name}.yml"))
    frei0r = [p["title"] for p in plain["parameters"]]
    effect = ET.parse(f"{kdenlive}/frei0r_velune_{name}.xml").getroot()
    if effect.get("tag") != f"frei0r.velune_{name}":
        fail(f"{name}: the effect's tag is {effect.get('tag')}")
    params = effect.findall("parameter")
    if [p.get("name") for p in params] != frei0r:
        fail(f"{name}: Kdenlive's parameters {[p.get('name') for p in params]}, the plug-in's {frei0r}")
    if meta.get("identifier") != f"frei0r.velune_{name}" or [p["identifier"] for p in meta["parameters"]] != frei0r:
        fail(f"{name}: melt -query does not print the metadata: {meta.get('identifier')}")
        continue
    titles = {p["identifier"]: p["title"] for p in meta["parameters"]}
    if titles.get("range") != "Range (pixels)":
        fail(f"{name}: the range's title is {titles.get('range')}")
    for p in params:
        kind, control = p.get("type"), p.get("name")
        if kind == "animated" and control in ("range", "value"):
            factor, offset = float(p.get("factor")), float(p.get("offset", "0"))
            if float(p.get("max")) < 1000 and "S means" not in (p.findtext("comment") or ""):
                fail(f"{name}: {control} stops at {p.get('max')} and says no more")
            # What a user types: 20 pixels, or 20 steps, shown as they are
            # below the scale's knee; 75 above it, by the comment's rule.
            print(f"{name}|{control}={(20 - offset) / factor:g}|--{control} 20")
            rule = re.search(r"S means (\d+) \+ \(S - (\d+)\) × (\d+), (\d+) at (\d+)", p.findtext("comment") or "")
            if rule:
                base, knee, step, top, end = map(int, rule.groups())
                if base + (end - knee) * step != top or top < 1000:
                    fail(f"{name}: {control}'s rule {rule.group(0)} does not reach 1000")
                print(f"{name}|{control}={(75 - offset) / factor:g}|--{control} {base + (75 - knee) * step}")
        elif kind == "list":
            values = p.get("paramlist").split(";")
            labels = p.find("paramlistdisplay").text.split(",")
            if len(values) != len(labels):
                fail(f"{name}: {control} has {len(values)} values and {len(labels)} labels")
            # frei0r's one name of its own: the source as "draw-color-only".
            option = "source" if control == "draw-color-only" else control
            if len(words.get(option, [])) != len(values):
                fail(f"{name}: {control} has {len(values)} entries, velune-fx --{option} {words.get(option)}")
                continue
            for value, word in zip(values, words[option]):
                print(f"{name}|{control}={value}|--{option} {word}")
        elif kind == "color" and not p.get("default", "").startswith("0x"):
            fail(f"{name}: {control}'s default is {p.get('default')}")
    # The effect's name fits Kdenlive's panel header.
    if len(effect.findtext("name")) > 12:
        fail(f"{name}: the effect's name {effect.findtext('name')!r} is longer than the panel shows")
    # The shipped presets: Kdenlive's list of named presets, each every
    # parameter of the effect in its order with a value of its kind.
    import json
    presets = json.load(open(f"{kdenlive}/presets/frei0r.velune_{name}.json"))
    if not presets:
        fail(f"{name}: no presets")
    for entry in presets:
        for look, values in entry.items():
            if [v["name"] for v in values] != [p.get("name") for p in params]:
                fail(f"{name}: preset {look!r} names {[v['name'] for v in values]}")
            for v, p in zip(values, params):
                value, kind = v["value"], p.get("type")
                ok = {"animated": lambda: value.startswith("0=") and 0 <= float(value[2:]) <= 1,
                      "list": lambda: value in p.get("paramlist").split(";"),
                      "bool": lambda: value in ("0", "1"),
                      "color": lambda: re.fullmatch(r"0x[0-9A-F]{6}ff", value) is not None}[kind]()
                if not ok:
                    fail(f"{name}: preset {look!r} gives {v['name']} {value!r}")
sys.exit(1 if failed else 0)
PY

# One still through melt's frei0r service at the picture's own size, against
# velune-fx with the same control; the drawing colour is white, as in both
# defaults, so that the source list changes what shines.
while IFS='|' read -r filter setting option; do
  rm -f "$work/melt.png"
  # shellcheck disable=SC2086
  MLT_DATA=$work/mlt-data melt -silent -quiet "$work/night.png" out=0 -filter "frei0r.velune_$filter" $setting \
    -consumer "avformat:$work/melt.png" vcodec=png pix_fmt=rgba width=160 height=96 progressive=1 \
    sample_aspect_num=1 sample_aspect_den=1 </dev/null >"$work/melt.txt" 2>&1 || true
  # shellcheck disable=SC2086
  "$fx" "$filter" "$work/night.png" "$work/fx.png" --quiet $option
  ffmpeg -nostdin -v error -y -i "$work/melt.png" -f rawvideo -pix_fmt rgba "$work/melt.raw" 2>/dev/null || : >"$work/melt.raw"
  ffmpeg -nostdin -v error -y -i "$work/fx.png" -f rawvideo -pix_fmt rgba "$work/fx.raw"
  if [ -s "$work/melt.raw" ] && cmp -s "$work/melt.raw" "$work/fx.raw"; then
    echo "video-descriptions: $filter $setting as velune-fx $option: ok"
  else
    echo "video-descriptions: $filter $setting differs from velune-fx $option: $(head -3 "$work/melt.txt")" >&2
    failures=$((failures + 1))
  fi
done <"$work/renders.txt"

if [ "$failures" -gt 0 ]; then
  echo "video-descriptions: $failures check(s) failed" >&2
  exit 1
fi
echo "video-descriptions: ok"
