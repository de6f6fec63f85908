#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The guides' pictures, made again from the build:
#   docs/contact-sheet-soft.png  the classic transition beside 16 x 9 soft
#                                tiles (seed 7, softness 0.3), through melt
#   docs/kdenlive-settings.png   Kdenlive with the Dapple (frei0r)
#                                composition selected: its settings panel
#                                (16 x 9 tiles, seed 3: Kdenlive 22.12 shows
#                                a saved seed of 7 as 6, see docs/kdenlive.md)
#                                and the monitor half way through it
#   docs/obs-custom-tiles.png    OBS Studio's properties of a Dapple (custom
#                                tiles), its preview under way
#   docs/bench-chart.png         make bench's chart (out/bench/chart.png)
# Kdenlive and OBS run under a virtual display of their own, with a scratch home
# into which the staged install.sh has installed DAPPLE, so that nothing of
# the user's own setup (or an installed copy) shows.
# Usage: pictures.sh STAGE_DIR FREI0R_DIR OBS_DIST OBS_HARNESS
#   OBS_DIST, OBS_HARNESS: the OBS module as the build lays it out, and the
#   tests' obs_harness, for the OBS application test that opens the dialog
set -euo pipefail
stage=$(cd "$1" && pwd) frei0r_dir=$(cd "$2" && pwd) obs_dist=$(cd "$3" && pwd)
obs_harness=$(cd "$(dirname "$4")" && pwd)/$(basename "$4")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/out/pictures
rm -rf "$work"
mkdir -p "$work"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

echo "== the classic and a soft 16 x 9 transition, through melt"
for kind in classic soft; do
  settings=()
  [ $kind = soft ] && settings=(DEMO_TILES=16x9 DEMO_SEED=7 DEMO_SOFTNESS=0.3)
  env DEMO_ENGINE=melt DEMO_OUT="$work/$kind" DEMO_SIZE=320x180 DEMO_FREI0R="$frei0r_dir" "${settings[@]}" \
      bash "$root/scripts/demo.sh" >"$work/$kind.log" 2>&1 || { tail -5 "$work/$kind.log"; exit 1; }
done
ff -i "$work/classic/contact-sheet.png" -i "$work/soft/contact-sheet.png" \
   -filter_complex "[0]scale=600:-2[a];[1]scale=600:-2[b];[a][b]hstack=inputs=2,pad=iw+24:ih+12:12:6:white" \
   "$root/docs/contact-sheet-soft.png"
echo "docs/contact-sheet-soft.png"

echo "== Kdenlive's settings panel, under a virtual display"
kd=$work/kdenlive
mkdir -p "$kd/home" "$kd/run"
chmod 700 "$kd/run"
HOME=$kd/home sh "$stage/install.sh" >"$kd/install.log" 2>&1 || { tail -5 "$kd/install.log"; exit 1; }
for clip in a:red b:blue; do
  ff -f lavfi -i "color=c=${clip#*:}:s=320x180:r=25:d=2" -c:v ffv1 "$kd/${clip%%:*}.mkv"
done
# The project Kdenlive 22.12 saved (tests/editors/projects), with the
# composition set to 16 x 9 tiles, seed 3 and softness 30 %, and the
# timeline zoomed in on it.
python3 - "$root/tests/editors/projects/dapple.kdenlive" "$kd/project.kdenlive" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
mark = '<property name="kdenlive:docproperties.version">'
view = ('<property name="kdenlive:docproperties.zoom">5</property>\n'
        '  <property name="kdenlive:docproperties.position">25</property>\n  ')
ramp = '<property name="progress">'
settings = ('<property name="across">0.16</property>\n   <property name="down">0.09</property>\n'
            '   <property name="seed">3e-05</property>\n   <property name="softness">0.3</property>\n   ')
assert mark in text and text.count(ramp) == 1
open(sys.argv[2], "w", encoding="utf-8").write(text.replace(mark, view + mark, 1).replace(ramp, settings + ramp))
PY
exec 3>"$kd/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$kd/xvfb.log" 2>&1 &
xvfb=$!
gui_pid=
stop() {
  [ -n "$gui_pid" ] && kill -- -"$gui_pid" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 1 200); do [ -s "$kd/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -1 "$kd/display")
# Kdenlive in a fresh home opens an 875 x 760 window at the top left, and
# the clicks below are for that layout.
# A session of its own, so that Kdenlive and its bus end together.
(cd "$kd" && exec setsid env HOME="$kd/home" XDG_RUNTIME_DIR="$kd/run" dbus-run-session -- \
   kdenlive project.kdenlive >>"$kd/kdenlive.log" 2>&1) &
gui_pid=$!
window=
for _ in $(seq 1 600); do
  window=$(xdotool search --onlyvisible --class kdenlive 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "pictures: Kdenlive showed no window (see $kd/kdenlive.log)" >&2; exit 1; }
sleep 15  # the project's clips and the monitor
# The composition on V2, the Effect/Composition Stack tab, then the
# timeline's cursor half way through the composition.
xdotool mousemove 230 566 click 1
sleep 1
xdotool mousemove 637 711 click 1
sleep 1
xdotool mousemove 229 492 click 1
sleep 3
ff -f x11grab -video_size 875x780 -i "$DISPLAY" -frames:v 1 "$kd/screen.png"
# The monitor must show the transition half way (tiles of both clips) and
# the panel its settings; a click that missed shows neither.
python3 - "$kd/screen.png" <<'PY'
import subprocess, sys
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-vf", "crop=400:230:465:70", "-f", "rawvideo",
                      "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
px = [raw[i:i + 3] for i in range(0, len(raw), 3)]
red = sum(1 for p in px if p[0] > 200 and p[1] < 60 and p[2] < 60) / len(px)
blue = sum(1 for p in px if p[2] > 200 and p[0] < 60 and p[1] < 60) / len(px)
if not (red > 0.15 and blue > 0.15):
    sys.exit(f"pictures: Kdenlive's monitor does not show the transition half way ({red:.0%} A, {blue:.0%} B)")
PY
cp "$kd/screen.png" "$root/docs/kdenlive-settings.png"
echo "docs/kdenlive-settings.png"
stop
trap - EXIT

echo "== OBS Studio's properties of a Dapple (custom tiles), under a virtual display"
# The OBS application test opens the dialog as a user does (from the
# dock's menu, through a script of OBS's own scripts tool), starts its
# preview and keeps the dialog's picture.
ob=$work/obs
bash "$root/tests/obs/obs_frontend_test.sh" "$root/docs/obs.md" "$obs_dist" "$root/tests/obs/collections" \
     "$ob" "$obs_harness" >"$work/obs.log" 2>&1 || { tail -5 "$work/obs.log"; exit 1; }
python3 - "$ob/properties.png" <<'PY'
import subprocess, sys
raw = subprocess.run(["ffmpeg", "-v", "error", "-i", sys.argv[1], "-vf", "crop=390:240:165:12", "-f", "rawvideo",
                      "-pix_fmt", "rgb24", "-"], stdout=subprocess.PIPE, check=True).stdout
px = [raw[i:i + 3] for i in range(0, len(raw), 3)]
blue = sum(1 for p in px if p[2] > p[1] + 30 and p[2] > p[0] + 30) / len(px)
green = sum(1 for p in px if p[1] > p[2] + 30 and p[1] > p[0] + 30) / len(px)
if not (blue > 0.1 and green > 0.1):
    sys.exit(f"pictures: OBS's preview does not show the transition under way ({blue:.0%} A, {green:.0%} B)")
PY

cp "$ob/properties.png" "$root/docs/obs-custom-tiles.png"
echo "docs/obs-custom-tiles.png"

echo "== the speed chart"
if [ ! -f "$root/out/bench/chart.png" ]; then
  echo "pictures: no out/bench/chart.png; make bench draws it" >&2
  exit 1
fi
cp "$root/out/bench/chart.png" "$root/docs/bench-chart.png"
echo "docs/bench-chart.png"
