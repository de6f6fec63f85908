#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The transition from one clip to another through one of the built modules:
# prints what the module says about itself, renders two seconds at 25 frames
# per second and writes an MP4, a GIF and a contact sheet.
#
# Usage: demo.sh [A B]   A and B: images or videos, anything ffmpeg reads.
#   Without them, two built-in test cards. B is scaled to A's size; the
#   transition runs over the last two seconds of A and the first two of B.
# Environment: DEMO_ENGINE, efphost (DAPPLE.EFP under Wine, the default) or
#   melt (dapple.so in melt); DEMO_OUT (default out/demo); DEMO_SIZE for the
#   test cards (default 640x360); DEMO_PLUGIN and DEMO_EFPHOST for efphost,
#   DEMO_FREI0R for melt (default: those in dist/). With melt, DEMO_TILES
#   (ACROSSxDOWN, 1 to 100 each), DEMO_SEED (0 to 99999) and DEMO_SOFTNESS
#   (0 to 1) set the module's settings; DAPPLE.EFP has none.
set -euo pipefail
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
out=${DEMO_OUT:-$root/out/demo}
size=${DEMO_SIZE:-640x360}
frames=50
rate=25
engine=${DEMO_ENGINE:-efphost}
plugin=${DEMO_PLUGIN:-$root/dist/DAPPLE.EFP}
frei0r_dir=${DEMO_FREI0R:-$root/dist/frei0r}
efphost_exe=${DEMO_EFPHOST:-$root/dist/efphost.exe}
efphost() { "$root/scripts/wine-run" "$efphost_exe" "$@"; }

a_input=${1:-}
b_input=${2:-}
if { [ -n "$a_input" ] && [ -z "$b_input" ]; } || { [ -z "$a_input" ] && [ -n "$b_input" ]; }; then
  echo "demo: give both A and B, or neither" >&2
  exit 2
fi
for f in "$a_input" "$b_input"; do
  if [ -n "$f" ] && [ ! -e "$f" ]; then
    echo "demo: $f does not exist" >&2
    exit 2
  fi
done

# The settings, checked here and handed to the module as frei0r's 0..1
# values: 16 tiles are across=0.16, seed 7 is seed=0.00007.
tiles=${DEMO_TILES:-} seed=${DEMO_SEED:-} softness=${DEMO_SOFTNESS:-}
settings=()
if [ -n "$tiles$seed$softness" ]; then
  if [ "$engine" != melt ]; then
    echo "demo: TILES, SEED and SOFTNESS need ENGINE=melt (the 32-bit plug-in DAPPLE.EFP has no settings)" >&2
    exit 2
  fi
  if [ -n "$tiles" ]; then
    if ! [[ "$tiles" =~ ^([0-9]{1,3})[xX]([0-9]{1,3})$ ]] || ((10#${BASH_REMATCH[1]} < 1 || 10#${BASH_REMATCH[1]} > 100 ||
                                                              10#${BASH_REMATCH[2]} < 1 || 10#${BASH_REMATCH[2]} > 100)); then
      echo "demo: TILES must be ACROSSxDOWN with 1 to 100 tiles each, not '$tiles'" >&2
      exit 2
    fi
    settings+=("across=$(awk -v n=$((10#${BASH_REMATCH[1]})) 'BEGIN { printf "%.2f", n / 100 }')"
               "down=$(awk -v n=$((10#${BASH_REMATCH[2]})) 'BEGIN { printf "%.2f", n / 100 }')")
  fi
  if [ -n "$seed" ]; then
    if ! [[ "$seed" =~ ^[0-9]{1,5}$ ]]; then
      echo "demo: SEED must be a whole number from 0 to 99999, not '$seed'" >&2
      exit 2
    fi
    settings+=("seed=$(awk -v n=$((10#$seed)) 'BEGIN { printf "%.5f", n / 100000 }')")
  fi
  if [ -n "$softness" ]; then
    if ! [[ "$softness" =~ ^(0(\.[0-9]+)?|1(\.0*)?|\.[0-9]+)$ ]]; then
      echo "demo: SOFTNESS must be a number from 0 to 1, not '$softness'" >&2
      exit 2
    fi
    settings+=("softness=$softness")
  fi
fi

work="$out/work"
clips="$out/clips"
rm -rf "$work" "$out/frames" "$clips"
mkdir -p "$work/a" "$work/b" "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

echo "== the module describes itself"
if [ "$engine" = melt ]; then
  FREI0R_PATH="$frei0r_dir" melt -query transition=frei0r.dapple 2>/dev/null | grep -E '^(title|identifier|description|creator):|^  - identifier|^    title'
else
  efphost info "$plugin"
fi
echo

echo "== preparing the clips"
if [ -z "$a_input" ]; then
  ff -f lavfi -i "testsrc2=size=$size:rate=$rate" -frames:v $frames -pix_fmt bgr24 "$work/a/%04d.bmp"
  ff -f lavfi -i "smptehdbars=size=$size:rate=$rate" -frames:v $frames -pix_fmt bgr24 "$work/b/%04d.bmp"
else
  # Even sides, as the MP4's chroma subsampling needs.
  even="scale=trunc(iw/2)*2:trunc(ih/2)*2"
  # The last two seconds of A; a still image gives one frame, which is held.
  ff -sseof -2 -i "$a_input" -vf "fps=$rate,$even" -frames:v $frames -pix_fmt bgr24 "$work/a/%04d.bmp" 2>/dev/null ||
    ff -i "$a_input" -vf "$even" -frames:v 1 -pix_fmt bgr24 "$work/a/%04d.bmp"
  first_a=$(ls "$work/a" | head -n 1)
  dims=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$work/a/$first_a")
  ff -i "$b_input" -vf "fps=$rate,scale=${dims/x/:}" -frames:v $frames -pix_fmt bgr24 "$work/b/%04d.bmp"
fi

echo "== rendering"
if [ "$engine" = melt ]; then
  # melt reads the clips as lossless RGB video; they stay in $clips so that
  # the command below can be run again.
  mkdir -p "$clips" "$out/frames"
  dims=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$work/a/$(ls "$work/a" | head -n 1)")
  w=${dims%x*} h=${dims#*x}
  "$root/scripts/mlt-profile" "$w" "$h" $rate > "$clips/profile"
  for c in a b; do
    # A still image is held for the whole two seconds.
    ff -framerate $rate -i "$work/$c/%04d.bmp" -vf "tpad=stop_mode=clone:stop=$frames" -frames:v $frames \
       -c:v ffv1 -pix_fmt bgr0 "$clips/$c.mkv"
  done
  cmd=(melt -silent -profile "$clips/profile" "$clips/a.mkv" out=$((frames - 1)) -track "$clips/b.mkv" out=$((frames - 1))
       -transition frei0r.dapple in=0 out=$((frames - 1)) a_track=0 b_track=1 "progress=0=0;-1=1" "${settings[@]}"
       -consumer "avformat:$out/frames/frame_%04d.png" vcodec=png pix_fmt=rgb24 mlt_image_format=rgb start_number=0)
  # The command as a user would type it: words quoted only where the shell needs it.
  line="FREI0R_PATH=$frei0r_dir"
  for word in "${cmd[@]}"; do
    if [[ "$word" =~ ^[A-Za-z0-9_./:=%,+-]+$ ]]; then line+=" $word"; else line+=" '$word'"; fi
  done
  echo "$line"
  FREI0R_PATH="$frei0r_dir" "${cmd[@]}" 2>&1 | { grep -v -e LADSPA -e '^$' || true; }
  ext=png
else
  efphost render "$plugin" "$work/a" "$work/b" "$out/frames" --frames $frames
  ext=bmp
fi

echo "== encoding"
ff -framerate $rate -i "$out/frames/frame_%04d.$ext" -c:v libx264 -pix_fmt yuv420p -movflags +faststart \
   "$out/transition.mp4"
ff -framerate $rate -i "$out/frames/frame_%04d.$ext" \
   -vf "scale=320:-2:flags=lanczos,split[s0][s1];[s0]palettegen=stats_mode=diff[p];[s1][p]paletteuse" \
   "$out/transition.gif"
# Twelve evenly spaced frames, from the first (all A) to the last (all B).
mkdir -p "$work/sheet"
for k in $(seq 0 11); do
  i=$(( (k * (frames - 1) + 5) / 11 ))
  cp "$out/frames/$(printf "frame_%04d.$ext" "$i")" "$work/sheet/$(printf "%02d.$ext" "$k")"
done
ff -i "$work/sheet/%02d.$ext" -vf "scale=320:-2,tile=4x3:margin=6:padding=6:color=white" -frames:v 1 \
   "$out/contact-sheet.png"
rm -rf "$work"

echo
echo "$out/transition.mp4"
echo "$out/transition.gif"
echo "$out/contact-sheet.png"
