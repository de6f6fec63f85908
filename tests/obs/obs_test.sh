#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the libobs harness under Xvfb: the module laid out in a scratch
# user's ~/.config/obs-studio/plugins/, its classic picture at several
# canvas sizes and its settings' table; the module with its effect file
# missing and broken; the transitions' names and the settings' help in two
# languages.
# Usage: obs_test.sh OBS_HARNESS DIST_OBS DAPPLE_SO WORK_DIR
set -uo pipefail
harness=$1 dist=$2 so=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
status=0
# One display for the whole run, at a number of its own, so that runs at the
# same time (other tests use Xvfb too) do not race for one.
display_run() { xvfb-run -a -n $((100 + $$ % 800)) -s "-screen 0 640x480x24" "$@"; }
run() { display_run "$harness" "$@" || status=1; }

plugins=$work/home/.config/obs-studio/plugins
mkdir -p "$plugins"
cp -r "$dist/dapple" "$plugins/"
# libobs takes no canvas smaller than 4 x 4.
run test "$plugins" "$so" 1920x1080 321x239 7x5 4x4 11x11 640x360
echo "-- the settings"
run settings "$plugins" "$so"

for broken in missing garbage; do
  other=$work/$broken/plugins
  mkdir -p "$other"
  cp -r "$dist/dapple" "$other/"
  if [ $broken = missing ]; then rm "$other/dapple/data/dapple_transition.effect"
  else echo "this is not an effect {" > "$other/dapple/data/dapple_transition.effect"; fi
  echo "-- the effect file $broken"
  run fallback "$other"
done

for want in "en-US dapple_transition Dapple (scattered tiles)" "zh-TW dapple_transition 散磚" \
            "en-US dapple_custom_transition Dapple (custom tiles)" "zh-TW dapple_custom_transition 散磚（自訂）"; do
  read -r locale id name <<<"$want"
  got=$(display_run "$harness" name "$plugins" "$locale" "$id" 2>/dev/null | tail -1)
  if [ "$got" = "$name" ]; then echo "ok    in $locale $id is called $name"
  else echo "FAIL  in $locale $id is called '$got', not '$name'"; status=1; fi
done
# Each number's help in both languages: a line beneath it (OBS draws no
# help marker beside a number or a slider) that says what its tooltip says,
# the out-of-range rule included.
for want in "en-US value outside is taken as the nearest end" "zh-TW 超出範圍的值取最接近的一端"; do
  read -r locale rule <<<"$want"
  texts=$(display_run "$harness" help "$plugins" "$locale" 2>/dev/null)
  for setting in across down seed softness; do
    tip=$(awk -F'\t' -v n="$setting" '$1 == n {print $3}' <<<"$texts")
    line=$(awk -F'\t' -v n="${setting}_help" '$1 == n {print $2}' <<<"$texts")
    if [ -n "$tip" ] && [ "$line" = "$tip" ] && [[ $line == *"$rule"* ]]; then
      echo "ok    in $locale $setting's help is shown beneath it and names the out-of-range rule: $line"
    else
      echo "FAIL  in $locale $setting's help line is '$line', its tooltip '$tip' (the rule: '$rule')"; status=1
    fi
  done
done
rm -rf "$work"
[ $status -eq 0 ] && echo "the libobs tests passed" || echo "the libobs tests failed"
exit $status
