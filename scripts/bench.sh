#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The benchmarks behind 'make bench': DAPPLE.EFP under Wine, dapple.so and
# dapple.ofx natively, each next to memcpy, the two-source floor and two
# plain loops of its own runs of tiles (memcpy per run, 16-byte vectors per
# run), hot and cold; dapple.so on 10 x 10, 16 x 9 and 100 x 100 tiles and
# soft ones (against a plain blend loop);
# melt end to end with MLT's own dapple transition, the frei0r module, the
# luma map and a plain dissolve; FFmpeg with dapple-ffmpeg next to its own
# xfade; a chart of time per frame against frame size; and the OBS
# transition in libobs next to OBS's own fade.
# Writes out/bench/: dll.tsv, frei0r.tsv, ofx.tsv, melt.txt, ffmpeg.txt, obs.txt
# and chart.png.
set -euo pipefail
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BENCH_OUT:-$root/out/bench}
native=$root/build/native
win32=$root/build/win32
mkdir -p "$out"
cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')

echo "== $(date -u +%Y-%m-%d), $cpu"
echo
echo "== DAPPLE.EFP under Wine"
"$root/scripts/wine-run" "$win32/dist/efphost.exe" bench "$win32/dist/DAPPLE.EFP" --data "$out/dll.tsv"
echo
echo "== dapple.so"
"$native/bench/frei0r_bench" "$native/dist/frei0r/dapple.so" --data "$out/frei0r.tsv"
echo
echo "== dapple.ofx, in our own OFX host"
"$native/bench/ofx_bench" "$native/dist/ofx/dapple.ofx.bundle/Contents/Linux-x86-64/dapple.ofx" --data "$out/ofx.tsv"
echo

# melt: 50 frames between two colour producers (so that decoding costs
# nothing), into raw video thrown away, at 1920x1080 and 3840x2160. MLT's
# own dapple transition is found through a module folder of links to the
# system's modules and the built one (MLT reads modules from one folder).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/modules" "$work/data"
mlt_modules=$(pkg-config --variable=moduledir mlt-framework-7)
mlt_data=$(pkg-config --variable=mltdatadir mlt-framework-7)
for f in "$mlt_modules"/*; do ln -s "$f" "$work/modules/"; done
for f in "$mlt_data"/*; do ln -s "$f" "$work/data/"; done
ln -sf "$native/dist/mlt/libmltdapple.so" "$work/modules/libmltdapple.so"
ln -sfn "$native/dist/mlt/dapple" "$work/data/dapple"
time_melt() {
  local label=$1 size=$2
  shift 2
  local start end
  start=$(date +%s.%N)
  MLT_REPOSITORY="$work/modules" MLT_DATA="$work/data" FREI0R_PATH="$native/dist/frei0r" \
    melt -silent -profile "$work/profile-$size" color:red out=49 -track color:blue out=49 "$@" \
    -consumer avformat:/dev/null f=rawvideo >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$label	$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) * 1000 / 50 }')"
}
for size in 1920x1080 3840x2160; do
  echo "== melt end to end, 50 frames at $size (x: against the luma wipe with our map, in this run)"
  "$native/dist/dapple-luma" "$size" "$work/map-$size.pgm"
  "$root/scripts/mlt-profile" "${size%x*}" "${size#*x}" > "$work/profile-$size"
  {
    time_melt "no transition (track A only)" "$size"
    time_melt "luma with dapple-luma's map" "$size" -transition luma "resource=$work/map-$size.pgm" softness=0 in=0 out=49 a_track=0 b_track=1
    time_melt "dapple (MLT's own), 10 x 10" "$size" -transition dapple in=0 out=49 a_track=0 b_track=1
    time_melt "dapple, 100 x 100 (RGBA path)" "$size" -transition dapple across=100 down=100 in=0 out=49 a_track=0 b_track=1
    time_melt "dapple, softness 0.5" "$size" -transition dapple softness=0.5 in=0 out=49 a_track=0 b_track=1
    time_melt "frei0r.dapple" "$size" -transition frei0r.dapple in=0 out=49 a_track=0 b_track=1 "progress=0=0;-1=1"
    time_melt "luma, plain dissolve" "$size" -transition luma in=0 out=49 a_track=0 b_track=1
  } | awk -F'\t' '{ label[NR] = $1; ms[NR] = $2; if ($1 ~ /^luma with/) luma = $2 }
                  END { for (i = 1; i <= NR; i++) printf "%-34s %8.1f ms/frame %6.2f x\n", label[i], ms[i], ms[i] / luma }'
done | tee "$out/melt.txt"

# FFmpeg: dapple-ffmpeg against a plain xfade=fade of the same clips, at
# 1920x1080: A up to 1 s, 2 s of transition, 1 s more of B (100 frames),
# into raw 4:2:0 video in a scratch file.
echo "== FFmpeg end to end, 100 frames at 1920x1080"
bash "$root/scripts/ffmpeg-speed.sh" "$native/dist" "$work" | tee "$out/ffmpeg.txt"
echo

# OBS Studio: the transition in libobs, next to OBS's own fade, at 1920x1080
# under Xvfb with Mesa's software rasteriser (so the "GPU" work runs on the
# processor too, on several threads).
echo
echo "== OBS Studio, libobs under Xvfb (llvmpipe)"
cp -r "$native/dist/obs/dapple" "$work/dapple"
xvfb-run -a "$native/tests/obs/obs_harness" bench "$work" 1920x1080 60 | tee "$out/obs.txt"
echo

if command -v gnuplot >/dev/null; then
  for f in dll frei0r; do
    # One line per size: megabytes, then module, memcpy, floor and runs at
    # p = 0.5 on the classic 10 x 10 tiles (a size without a pattern's
    # name), hot (columns 2 to 5) and cold (6 to 9).
    awk -F'\t' 'NR > 1 && $3 == "0.5" && $1 !~ / / { key = $2; v = $5 "\t" $6 "\t" $7 "\t" $9; if ($4 == "hot") h[key] = v; else c[key] = v; k[key] = 1 }
                END { for (m in k) print m "\t" h[m] "\t" c[m] }' "$out/$f.tsv" | sort -g > "$out/$f-half.dat"
  done
  gnuplot <<PLOT
set terminal pngcairo size 1100,500 font "sans,10" background "white"
set output "$out/chart.png"
set title "Time per frame at progress 0.5, $(date -u +%Y-%m-%d), $cpu"
set xlabel "frame size (MB)"
set ylabel "ms per frame"
set logscale xy
set key outside right top vertical Left reverse
set grid
plot "$out/dll-half.dat" using 1:2 with linespoints lw 2 title "DAPPLE.EFP, hot", \
     "$out/dll-half.dat" using 1:6 with linespoints lw 2 title "DAPPLE.EFP, cold", \
     "$out/frei0r-half.dat" using 1:2 with linespoints lw 2 title "dapple.so, hot", \
     "$out/frei0r-half.dat" using 1:6 with linespoints lw 2 title "dapple.so, cold", \
     "$out/dll-half.dat" using 1:3 with lines dt 2 lw 2 title "memcpy (Wine), hot", \
     "$out/dll-half.dat" using 1:4 with lines dt 3 lw 2 title "two-source floor (Wine), hot", \
     "$out/dll-half.dat" using 1:5 with lines dt 4 lw 2 title "the effect's runs through memcpy (Wine), hot", \
     "$out/dll-half.dat" using 1:7 with lines dt 2 lw 1 title "memcpy (Wine), cold"
PLOT
  echo
  echo "$out/chart.png"
fi
