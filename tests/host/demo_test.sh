#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A short run of the demo on small test cards, through either engine: the
# module's self-description, and the three files with the MP4 holding all
# 50 frames.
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
check "the demo exits 0" '[ $status -eq 0 ]'
for f in transition.mp4 transition.gif contact-sheet.png; do
  check "the demo writes $f and prints its path" '[ -s "$work/$f" ] && grep -qx "$work/$f" <<<"$log"'
done
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
         "$work/transition.mp4" 2>/dev/null)
check "the MP4 holds 50 frames (got ${frames:-none})" '[ "$frames" = 50 ]'
sheet=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x "$work/contact-sheet.png" 2>/dev/null)
check "the contact sheet is a 4 x 3 grid of 320 x 180 frames (got ${sheet:-none})" '[ "$sheet" = 1310x564 ]'
rm -rf "$work"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
