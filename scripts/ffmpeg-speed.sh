#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dapple-ffmpeg's speed at 1920x1080 next to a plain xfade=fade of the same
# clips in one run: two 3-second H.264 clips, the transition from 1 s to 3 s
# (100 frames out), each written as raw 4:2:0 video to a scratch file; the
# median of five runs of each, taken in turn, and their ratio.
# Usage: ffmpeg-speed.sh DIST_DIR WORK_DIR  (DIST_DIR holds dapple-ffmpeg)
set -euo pipefail
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
dist=$1 work=$2
mkdir -p "$work"
for clip in a:testsrc2 b:smptehdbars; do
  ffmpeg -v error -nostdin -y -f lavfi -i "${clip#*:}=s=1920x1080:r=25" -t 3 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p "$work/${clip%%:*}.mp4"
done
# run COMMAND...: its wall time in seconds.
run() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}
out=(-c:v rawvideo -pix_fmt yuv420p -an)
xfade() {
  ffmpeg -v error -nostdin -y -i "$work/a.mp4" -i "$work/b.mp4" -filter_complex \
    "[0:v]fps=25,setsar=1[a];[1:v]scale=1920:1080,fps=25,setsar=1[b];[a][b]xfade=transition=fade:duration=2:offset=1[v]" \
    -map '[v]' "${out[@]}" "$work/xfade.nut"
}
dapple() {
  "$dist/dapple-ffmpeg" "$work/a.mp4" "$work/b.mp4" "$work/dapple.nut" --start 1 --duration 2 -- "${out[@]}"
}
# Five rounds, the two in turn, so that a moment of load elsewhere on the
# machine falls on both; the medians and their ratio.
times_x=() times_d=()
for round in 1 2 3 4 5; do
  times_x+=("$(run xfade)")
  times_d+=("$(run dapple)")
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
mx=$(median "${times_x[@]}") md=$(median "${times_d[@]}")
awk -v x="$mx" -v d="$md" 'BEGIN {
  printf "%-34s %8.2f s %8.1f frames/s\n", "xfade=fade", x, 100 / x
  printf "%-34s %8.2f s %8.1f frames/s\n", "dapple-ffmpeg", d, 100 / d
  printf "%-34s %8.2f x the time of xfade=fade (median of 5 runs each)\n", "dapple-ffmpeg", d / x
}'
for f in xfade dapple; do
  n=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/$f.nut")
  [ "$n" = 100 ] || echo "warning: $f.nut has $n frames, not 100"
done
rm -f "$work"/*.nut "$work"/a.mp4 "$work"/b.mp4
