#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short run of the demo on small test cards, through either engine: the
# module's self-description, and the three files with the MP4 holding all
# 50 frames. Through melt, also a run with settings (TILES, SEED, SOFTNESS),
# whose frames are the model's, and the settings' errors: bad values, and
# settings with the default engine, which has none.
# Usage: demo_test.sh SOURCE_DIR WORK_DIR efphost PLUGIN EFPHOST_EXE
#        demo_test.sh SOURCE_DIR WORK_DIR melt FREI0R_DIR
set -uo pipefail
source_dir=$1 work=$2 engine=$3
rm -rf "$work"
passed=0 failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); echo "ok    $1"; else failed=$((failed + 1)); echo "FAIL  $1"; fi
}
if [ "$engine" = melt ]; then
  log=$(DEMO_OUT="$work" DEMO_SIZE=160x90 DEMO_ENGINE=melt DEMO_FREI0R="$4" bash "$source_dir/scripts/demo.sh" 2>&1)
  status=$?
  check "the demo prints the module's title" 'grep -q "^title: dapple$" <<<"$log"'
  check "the demo prints the melt command it runs" 'grep -q "^FREI0R_PATH=.* melt .*-transition frei0r.dapple" <<<"$log"'
  # The printed command runs again as it stands.
  command=$(grep "^FREI0R_PATH=.* melt " <<<"$log")
  rm -rf "$work/frames"/*
  check "the printed melt command runs again" 'bash -c "$command" >/dev/null 2>&1 && [ -s "$work/frames/frame_0049.png" ]'
else
  log=$(DEMO_OUT="$work" DEMO_SIZE=160x90 DEMO_PLUGIN="$4" DEMO_EFPHOST="$5" bash "$source_dir/scripts/demo.sh" 2>&1)
  status=$?
  check "the demo prints the name" 'grep -q "^name *散磚$" <<<"$log"'
fi
echo "$log"
outputs() {
  check "the demo exits 0" '[ $status -eq 0 ]'
  for f in transition.mp4 transition.gif contact-sheet.png; do
    check "the demo writes $f and prints its path" '[ -s "$work/$f" ] && grep -qx "$work/$f" <<<"$log"'
  done
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
           "$work/transition.mp4" 2>/dev/null)
  check "the MP4 holds 50 frames (got ${frames:-none})" '[ "$frames" = 50 ]'
  sheet=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$work/contact-sheet.png" 2>/dev/null)
  check "the contact sheet is a 4 x 3 grid of 320 x 180 frames (got ${sheet:-none})" '[ "$sheet" = 1310x564 ]'
}
outputs

if [ "$engine" = melt ]; then
  # The settings: the frames of the mix are the model's with them.
  rm -rf "$work"
  log=$(DEMO_OUT="$work" DEMO_SIZE=160x90 DEMO_ENGINE=melt DEMO_FREI0R="$4" DEMO_TILES=16x9 DEMO_SEED=7 \
        DEMO_SOFTNESS=0.3 bash "$source_dir/scripts/demo.sh" 2>&1)
  status=$?
  check "with settings, the melt command passes them as 0..1 values" \
    'grep -q "^FREI0R_PATH=.* melt .*-transition frei0r.dapple .* across=0.16 down=0.09 seed=0.00007 softness=0.3 " <<<"$log"'
  outputs
  check "with settings, every frame is the model's for 16 x 9 tiles, seed 7, softness 0.3" \
    'python3 - "$source_dir" "$work" <<"EOF"
import sys
sys.path[:0] = [f"{sys.argv[1]}/tests/frei0r"]
import mlt_clips
from tile_model import Settings, expected_picture_with
work = sys.argv[2]
a = mlt_clips.read_frames(f"{work}/clips/a.mkv", 160, 90)
b = mlt_clips.read_frames(f"{work}/clips/b.mkv", 160, 90)
got = mlt_clips.read_frames(f"{work}/frames/frame_%04d.png", 160, 90)
s = Settings(16, 9, 7, 0.3)
sys.exit(len(got) != 50 or any(got[i] != expected_picture_with(a[i], b[i], 160, 90, i / 49, s, pixel_bytes=3)
                                for i in range(50)))
EOF'
  # Bad settings, and settings with the default engine, exit 2 before any work.
  for bad in "DEMO_TILES=0x9|TILES must be ACROSSxDOWN with 1 to 100 tiles each, not '0x9'" \
             "DEMO_TILES=16x101|TILES must be ACROSSxDOWN with 1 to 100 tiles each, not '16x101'" \
             "DEMO_TILES= 7x+7|TILES must be ACROSSxDOWN with 1 to 100 tiles each, not ' 7x+7'" \
             "DEMO_SEED=100000|SEED must be a whole number from 0 to 99999, not '100000'" \
             "DEMO_SOFTNESS=1.5|SOFTNESS must be a number from 0 to 1, not '1.5'" \
             "DEMO_SOFTNESS=-0.1|SOFTNESS must be a number from 0 to 1, not '-0.1'"; do
    setting=${bad%%|*} message=${bad#*|}
    err=$(env "$setting" DEMO_OUT="$work/bad" DEMO_ENGINE=melt DEMO_FREI0R="$4" bash "$source_dir/scripts/demo.sh" 2>&1 >/dev/null)
    status=$?
    check "$setting exits 2 saying so" '[ $status -eq 2 ] && [ "$err" = "demo: $message" ] && [ ! -e "$work/bad" ]'
  done
  err=$(DEMO_OUT="$work/bad" DEMO_ENGINE=efphost DEMO_SEED=7 bash "$source_dir/scripts/demo.sh" 2>&1 >/dev/null)
  status=$?
  check "settings with the efphost engine exit 2 naming ENGINE=melt" \
    '[ $status -eq 2 ] && grep -q "need ENGINE=melt" <<<"$err" && [ ! -e "$work/bad" ]'
  err=$(make --no-print-directory -C "$source_dir" demo TILES=16x9 SEED=7 SOFTNESS=0.3 2>&1 >/dev/null)
  status=$?
  check "make demo with settings and the default engine exits 2 naming ENGINE=melt" \
    '[ $status -eq 2 ] && grep -q "make demo: TILES, SEED and SOFTNESS need ENGINE=melt" <<<"$err"'
fi
rm -rf "$work"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
