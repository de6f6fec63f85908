#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make install and make uninstall, as a user runs them, into a scratch HOME
# and a scratch PREFIX: where each file lands, that melt then finds the
# module with no variable set, that a second install is harmless, that the
# user's own files are never touched, and that a link or an unwritable
# folder stops the install with nothing half-installed. Where the OpenFX
# bundle goes: --ofx-dir, OFX_PLUGIN_PATH as hosts read it, /usr/OFX/Plugins
# only for root with --prefix /usr/local or /usr, DESTDIR around it all,
# and a reinstall elsewhere taking the earlier bundle away.
# Usage: install_test.sh SOURCE_DIR WORK_DIR [OBS_HARNESS]
# With OBS_HARNESS, libobs also loads the installed OBS module (under Xvfb).
# Exits 77 (skipped) when a case could not run here and none failed.
set -uo pipefail
source_dir=$(cd "$1" && pwd) work=$2 harness=${3:-}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
passed=0 failed=0 skipped=0
check() {
  if eval "$2"; then passed=$((passed + 1)); echo "ok    $1"
  else failed=$((failed + 1)); echo "FAIL  $1"; return 1; fi
}
skip() { skipped=$((skipped + 1)); echo "skip  $1"; }
snapshot() { (cd "$1" && find . -printf '%p %y %m\n' | LC_ALL=C sort); }
unset FREI0R_PATH XDG_DATA_HOME XDG_CONFIG_HOME OFX_PLUGIN_PATH DAPPLE_KDENLIVE KDENLIVE
dist=$source_dir/build/modules/dist
# The Kdenlive install.sh picks a composition for is named, whichever
# Kdenlive this machine has; the cases that find one find ours (below).
export DAPPLE_KDENLIVE=26.08.2

# ---- per user ----------------------------------------------------------------
home=$work/home
# What every home has, and a few files of the user's own.
mkdir -p "$home/.local/share/kdenlive/lumas/HD" "$home/.frei0r-1/lib" "$home/.config"
echo "the user's own map" > "$home/.local/share/kdenlive/lumas/HD/mine.pgm"
echo "the user's own module" > "$home/.frei0r-1/lib/other.so"
before=$(snapshot "$home")
log=$(HOME=$home make --no-print-directory -C "$source_dir" install 2>&1)
status=$?
# make install has built these.
stage=$(ls -d "$source_dir"/build/stage/dapple-*-linux-x86_64 | head -1)
maps=$(cd "$dist/maps" && ls *.pgm)
echo "$log" | grep -E '^(installed|install.sh)' | head -4
check "make install exits 0" '[ $status -eq 0 ]'
want="$home/.frei0r-1/lib/dapple.so $home/.local/share/kdenlive/transitions/frei0r_dapple.xml"
for m in $maps; do
  w=${m##*-}; w=${w%%x*}
  if [ "$w" -gt 1000 ]; then kind=HD; else kind=PAL; fi
  want="$want $home/.local/share/kdenlive/lumas/$kind/$m $home/.local/share/Meltytech/Shotcut/transitions/$m"
done
obs=$home/.config/obs-studio/plugins/dapple
want="$want $obs/bin/64bit/dapple.so $obs/data/dapple_transition.effect $obs/data/locale/en-US.ini"
want="$want $obs/data/locale/zh-TW.ini"
want="$want $home/.local/bin/dapple-ffmpeg $home/.local/bin/dapple-luma"
listed=$(echo "$log" | sed -n 's/^installed \([^ ]*\) .*/\1/p' | sort)
check "it prints each file it installs" '[ "$listed" = "$(printf "%s\n" $want | sort)" ]'
check "each file is where the editors read it, with the built bytes" '
  cmp -s "$dist/frei0r/dapple.so" "$home/.frei0r-1/lib/dapple.so" &&
  cmp -s "$source_dir/editors/kdenlive/frei0r_dapple.xml" "$home/.local/share/kdenlive/transitions/frei0r_dapple.xml" &&
  for f in $want; do case $f in *.pgm) cmp -s "$dist/maps/${f##*/}" "$f" || exit 1 ;; esac; done'
check "the module is 0755 and the data 0644" '
  [ "$(stat -c %a "$home/.frei0r-1/lib/dapple.so")" = 755 ] &&
  [ "$(stat -c %a "$home/.local/share/kdenlive/transitions/frei0r_dapple.xml")" = 644 ]'
check "maps wider than 1000 pixels go to Kdenlive's HD folder, the others to PAL" '
  [ -f "$home/.local/share/kdenlive/lumas/HD/dapple-vertical-1080x1920.pgm" ] &&
  [ -f "$home/.local/share/kdenlive/lumas/PAL/dapple-pal-720x576.pgm" ] &&
  [ ! -e "$home/.local/share/kdenlive/lumas/HD/dapple-pal-720x576.pgm" ]'
check "nothing but the listed files and the record of them is added (no temporary files left)" '
  [ "$(cd "$home" && find . -type f | wc -l)" -eq $(( $(echo $want | wc -w) + 3 )) ] &&
  [ "$(grep -c "^file" "$home/.local/share/dapple/installed.txt")" -eq $(echo $want | wc -w) ]'
check "the user's own files are untouched" '
  [ "$(cat "$home/.local/share/kdenlive/lumas/HD/mine.pgm")" = "the user'"'"'s own map" ] &&
  [ "$(cat "$home/.frei0r-1/lib/other.so")" = "the user'"'"'s own module" ]'
check "it installs no OFX bundle for a user, and says where it must go, naming --ofx-dir" '
  echo "$log" | grep -q "the OpenFX bundle is not installed: .*OFX hosts .* read /usr/OFX/Plugins" &&
  echo "$log" | grep -q -- "--ofx-dir DIR" && ! echo "$log" | grep -q "Run as root"'
check "as root with no prefix it says the install is for root alone, and how to add the bundle" \
  '[ "$(id -u)" != 0 ] || { echo "$log" | grep -q "for root alone" && echo "$log" | grep -q -- "add --ofx-dir /usr/OFX/Plugins"; }'
check "the OBS module is laid out as OBS loads a user's modules, with the built bytes" '
  cmp -s "$dist/obs/dapple/bin/64bit/dapple.so" "$obs/bin/64bit/dapple.so" &&
  cmp -s "$dist/obs/dapple/data/dapple_transition.effect" "$obs/data/dapple_transition.effect"'
if [ -n "$harness" ]; then
  check "libobs loads the installed OBS module and names it" \
    '[ "$(xvfb-run -a -n $((100 + $$ % 800)) "$harness" name "$home/.config/obs-studio/plugins" 2>/dev/null | tail -1)" = "Dapple (scattered tiles)" ]'
fi
check "melt lists frei0r.dapple with no FREI0R_PATH" \
  'HOME="$home" melt -query transitions 2>/dev/null | grep -qx "  - frei0r.dapple"'
check "without the module melt does not list it" \
  '! HOME="$work/empty" melt -query transitions 2>/dev/null | grep -q "frei0r.dapple"'
once=$(snapshot "$home")
HOME=$home make --no-print-directory -C "$source_dir" install >/dev/null 2>&1
status=$?
check "installing twice is harmless" '[ $status -eq 0 ] && [ "$(snapshot "$home")" = "$once" ]'
log=$(cd "$(dirname "$stage")" && CDPATH=.: HOME=$home sh "$(basename "$stage")/install.sh" 2>&1)
status=$?
check "an exported CDPATH changes nothing" '[ $status -eq 0 ] && [ "$(snapshot "$home")" = "$once" ]' || echo "$log" | tail -3

# A file of ours that the user has changed, and a link in place of one.
echo "changed by the user" > "$home/.local/share/kdenlive/lumas/PAL/dapple-ntsc-720x480.pgm"
log=$(HOME=$home make --no-print-directory -C "$source_dir" uninstall 2>&1)
status=$?
check "make uninstall exits 0" '[ $status -eq 0 ]'
check "it leaves a file of the same name that holds something else, and says so" '
  [ "$(cat "$home/.local/share/kdenlive/lumas/PAL/dapple-ntsc-720x480.pgm")" = "changed by the user" ] &&
  echo "$log" | grep -q "^left .*dapple-ntsc-720x480.pgm"'
rm "$home/.local/share/kdenlive/lumas/PAL/dapple-ntsc-720x480.pgm"
HOME=$home make --no-print-directory -C "$source_dir" uninstall >/dev/null 2>&1
check "make uninstall leaves the folders as they were, with the user's files" '[ "$(snapshot "$home")" = "$before" ]'

# A symlink where a file would go: nothing is installed, the link's target is untouched.
echo precious > "$work/precious"
ln -s "$work/precious" "$home/.frei0r-1/lib/dapple.so"
before_link=$(snapshot "$home")
log=$(HOME=$home sh "$stage/install.sh" 2>&1)
status=$?
check "a symlink in place of an installed file stops the install" \
  '[ $status -ne 0 ] && echo "$log" | grep -q "dapple.so is a symbolic link"'
check "... with nothing installed, and the file it points to untouched" \
  '[ "$(snapshot "$home")" = "$before_link" ] && [ "$(cat "$work/precious")" = precious ]'
log=$(HOME=$home sh "$stage/install.sh" --uninstall 2>&1)
check "uninstall leaves the link, and says so" \
  '[ -L "$home/.frei0r-1/lib/dapple.so" ] && echo "$log" | grep -q "^left .*dapple.so (a symbolic link"'
rm "$home/.frei0r-1/lib/dapple.so"

# An unwritable folder part of the way through: the folder is named and
# nothing is left of the install. As root, permissions do not hold: the
# folder is made immutable instead.
mkdir -p "$home/.local/share/kdenlive/lumas/PAL"
before_ro=$(snapshot "$home")
if [ "$(id -u)" = 0 ]; then lock() { chattr +i "$1"; }; unlock() { chattr -i "$1"; }
else lock() { chmod 555 "$1"; }; unlock() { chmod 755 "$1"; }; fi
if lock "$home/.local/share/kdenlive/lumas/PAL" 2>/dev/null; then
  log=$(HOME=$home make --no-print-directory -C "$source_dir" install 2>&1)
  status=$?
  unlock "$home/.local/share/kdenlive/lumas/PAL"
  check "an unwritable folder stops make install with a non-zero status, naming the folder" \
    '[ $status -ne 0 ] && echo "$log" | grep -q "cannot write to the folder $home/.local/share/kdenlive/lumas/PAL"'
  check "... and leaves no half-installed set" '[ "$(snapshot "$home")" = "$before_ro" ]'
else
  skip "an unwritable folder (cannot lock a folder here)"
fi

# The Kdenlive composition for the Kdenlive found, or the one asked for:
# before 24.12 the description whose ramp is one switch.
kd=$work/kdenlive-home
xml=$kd/.local/share/kdenlive/transitions/frei0r_dapple.xml
mkdir -p "$kd/.local/share" "$kd/.config"
# A kdenlive that says the version asked of it, and package managers that
# know of none.
fake=$work/fake-bin
mkdir -p "$fake"
printf '#!/bin/sh\necho "kdenlive ${FAKE_KDENLIVE:-}"\n[ -n "${FAKE_KDENLIVE:-}" ]\n' > "$fake/kdenlive"
printf '#!/bin/sh\nexit 1\n' > "$fake/dpkg-query"
cp "$fake/dpkg-query" "$fake/rpm"
chmod 755 "$fake"/*
for c in "22.12.3||22.12|Kdenlive 22.12.3: its composition is for Kdenlive 22.12" \
         "24.08.3||22.12|Kdenlive 24.08.3: its composition is for Kdenlive 22.12" \
         "24.12.3||current|Kdenlive 24.12.3: its composition is for Kdenlive 24.12 and later" \
         "26.08.2||current|Kdenlive 26.08.2: its composition is for Kdenlive 24.12 and later" \
         "||current|Kdenlive not found: its composition is for Kdenlive 24.12 and later" \
         "26.08.2|--kdenlive 22.12|22.12|Kdenlive 22.12: its composition is for Kdenlive 22.12" \
         "22.12.3|--kdenlive=25.04|current|Kdenlive 25.04: its composition is for Kdenlive 24.12 and later"; do
  found=${c%%|*} rest=${c#*|}; option=${rest%%|*} rest=${rest#*|}; form=${rest%%|*} said=${rest#*|}
  if [ "$form" = 22.12 ]; then source_xml=$source_dir/editors/kdenlive/22.12/frei0r_dapple.xml
  else source_xml=$source_dir/editors/kdenlive/frei0r_dapple.xml; fi
  # shellcheck disable=SC2086
  log=$(DAPPLE_KDENLIVE= PATH=$fake:$PATH FAKE_KDENLIVE=$found HOME=$kd sh "$stage/install.sh" $option 2>&1)
  status=$?
  check "Kdenlive ${found:-not found}${option:+, $option}: the composition for $form, and it says so" \
    '[ $status -eq 0 ] && cmp -s "$source_xml" "$xml" && echo "$log" | grep -qF "$said"' || echo "$log" | head -3
done
log=$(HOME=$kd sh "$stage/install.sh" --uninstall 2>&1)
check "... one installed over the other is on the record: uninstall takes it out" '[ ! -e "$xml" ]'
log=$(HOME=$kd DAPPLE_KDENLIVE=22.12 make --no-print-directory -C "$source_dir" install 2>&1)
check "make install takes the version from DAPPLE_KDENLIVE" \
  'cmp -s "$source_dir/editors/kdenlive/22.12/frei0r_dapple.xml" "$xml"'
log=$(HOME=$kd DAPPLE_KDENLIVE=22.12 make --no-print-directory -C "$source_dir" install KDENLIVE=26.08 2>&1)
check "... and from KDENLIVE=, before it" 'cmp -s "$source_dir/editors/kdenlive/frei0r_dapple.xml" "$xml"'
HOME=$kd sh "$stage/install.sh" --uninstall >/dev/null 2>&1
before_kd=$(snapshot "$kd")
log=$(HOME=$kd sh "$stage/install.sh" --kdenlive 'new; rm -rf /' 2>&1)
status=$?
check "--kdenlive with no version in it is refused, and nothing is installed" \
  '[ $status -eq 2 ] && echo "$log" | grep -q "takes a version" && [ "$(snapshot "$kd")" = "$before_kd" ]'

# The Flatpak build of OBS, when it is there, gets the module in its own folder.
flat=$work/flatpak-home
mkdir -p "$flat/.var/app/com.obsproject.Studio/config" "$flat/.local/share" "$flat/.config"
before_flat=$(snapshot "$flat")
log=$(HOME=$flat sh "$stage/install.sh" 2>&1)
status=$?
check "with OBS's Flatpak there, the OBS module goes to its folder too" '[ $status -eq 0 ] &&
  cmp -s "$dist/obs/dapple/bin/64bit/dapple.so" "$flat/.var/app/com.obsproject.Studio/config/obs-studio/plugins/dapple/bin/64bit/dapple.so" &&
  [ -f "$flat/.var/app/com.obsproject.Studio/config/obs-studio/plugins/dapple/data/locale/zh-TW.ini" ]'
HOME=$flat sh "$stage/install.sh" --uninstall >/dev/null 2>&1
check "... and uninstall takes it out again" '[ "$(snapshot "$flat")" = "$before_flat" ]'

# ---- system-wide -------------------------------------------------------------
prefix=$work/prefix
mkdir -p "$prefix/share" "$prefix/lib" "$prefix/OFX/Plugins"
before=$(snapshot "$prefix")
log=$(OFX_PLUGIN_PATH=$prefix/OFX/Plugins make --no-print-directory -C "$source_dir" install PREFIX="$prefix" 2>&1)
status=$?
check "make install PREFIX=... exits 0" '[ $status -eq 0 ]'
check "it installs the modules, the description and the maps under the prefix" '
  [ -f "$prefix/lib/frei0r-1/dapple.so" ] && [ -f "$prefix/share/kdenlive/transitions/frei0r_dapple.xml" ] &&
  [ -f "$prefix/lib/x86_64-linux-gnu/obs-plugins/dapple.so" ] && [ -f "$prefix/share/obs/obs-plugins/dapple/locale/zh-TW.ini" ] &&
  [ -f "$prefix/share/kdenlive/lumas/HD/dapple-1080p-1920x1080.pgm" ] &&
  [ -f "$prefix/share/kdenlive/lumas/PAL/dapple-pal-720x576.pgm" ] &&
  [ -x "$prefix/bin/dapple-ffmpeg" ] && [ -x "$prefix/bin/dapple-luma" ]'
check "it writes nothing for Shotcut, which has no system-wide folder, and nothing outside the prefix" '
  [ -z "$(find "$prefix" -path "*Shotcut*")" ] && echo "$log" | grep -q "^installed " &&
  ! echo "$log" | grep "^installed " | grep -vq "^installed $prefix/"'
check "the OFX bundle goes to the first folder of OFX_PLUGIN_PATH, with the built bytes" '
  cmp -s "$dist/ofx/dapple.ofx.bundle/Contents/Linux-x86-64/dapple.ofx" \
         "$prefix/OFX/Plugins/dapple.ofx.bundle/Contents/Linux-x86-64/dapple.ofx"'
check "FREI0R_PATH=PREFIX/lib/frei0r-1 melt lists frei0r.dapple" \
  'FREI0R_PATH="$prefix/lib/frei0r-1" melt -query transitions 2>/dev/null | grep -qx "  - frei0r.dapple"'
make --no-print-directory -C "$source_dir" uninstall PREFIX="$prefix" >/dev/null 2>&1
status=$?
check "make uninstall PREFIX=... (OFX_PLUGIN_PATH no longer set) leaves the prefix as it was" \
  '[ $status -eq 0 ] && [ "$(snapshot "$prefix")" = "$before" ]'

# A PREFIX of odd characters reaches install.sh as it is, and nothing in it
# runs. As root, with no OFX_PLUGIN_PATH: a prefix other than /usr/local and
# /usr keeps the bundle out of the live /usr/OFX/Plugins, and says how.
odd="$work/odd \`touch $work/ran\` \$(touch $work/ran2) \"q\" 'a'"
mkdir -p "$odd"
log=$(make --no-print-directory -C "$source_dir" install PREFIX="$odd" 2>&1)
status=$?
check "make install PREFIX= with quotes, a backquote and \$(...) installs there and runs nothing" '
  [ $status -eq 0 ] && [ -f "$odd/lib/frei0r-1/dapple.so" ] && [ ! -e "$work/ran" ] && [ ! -e "$work/ran2" ]'
check "... and, with a prefix other than /usr/local or /usr, no bundle: it names --ofx-dir, and says what to do" '
  ! echo "$log" | grep "^installed " | grep -vqF "installed $odd/" &&
  echo "$log" | grep -q "the OpenFX bundle is not installed" && echo "$log" | grep -q -- "--ofx-dir" &&
  ! echo "$log" | grep -q "Run as root"'
make --no-print-directory -C "$source_dir" uninstall PREFIX="$odd" >/dev/null 2>&1
check "... and make uninstall PREFIX= with it removes it all" '[ -z "$(ls -A "$odd")" ]'

# --ofx-dir, OFX_PLUGIN_PATH as hosts on Linux read it, and a reinstall into
# another folder. Each case: the environment and options, the folder the
# bundle must be in ("-" for none), and what the output must say.
ofx=$work/ofx
home=$work/ofx-home
mkdir -p "$home/.local/share" "$home/.config" "$ofx/A" "$ofx/B" "$ofx/cwd"
bundle_file=dapple.ofx.bundle/Contents/Linux-x86-64/dapple.ofx
before_ofx=$(snapshot "$ofx")
for c in "OFX_PLUGIN_PATH=:$ofx/A||$ofx/A|" \
         "OFX_PLUGIN_PATH=rel/dir:$ofx/B||$ofx/B|OFX_PLUGIN_PATH names rel/dir, which is not a full path" \
         "OFX_PLUGIN_PATH=::||-|the OpenFX bundle is not installed" \
         "OFX_PLUGIN_PATH=$ofx/A|--ofx-dir=$ofx/B/|$ofx/B|" \
         "OFX_PLUGIN_PATH=|--ofx-dir $ofx/A|$ofx/A|"; do
  environ=${c%%|*} rest=${c#*|}; option=${rest%%|*} rest=${rest#*|}; where=${rest%%|*} said=${rest#*|}
  # shellcheck disable=SC2086
  log=$(cd "$ofx/cwd" && env "$environ" HOME="$home" sh "$stage/install.sh" $option 2>&1)
  status=$?
  if [ "$where" = - ]; then bundles=$(cd "$ofx" && find . -name dapple.ofx -printf '%h\n')
  else bundles=$(cd "$ofx" && find . -name dapple.ofx ! -path "./${where#"$ofx"/}/*"); fi
  check "$environ${option:+ $option}: the bundle in ${where##*/}, nothing elsewhere${said:+, and it says '$said'}" '
    [ $status -eq 0 ] && [ -z "$bundles" ] && [ -z "$(ls -A "$ofx/cwd")" ] &&
    { [ "$where" = - ] || cmp -s "$dist/ofx/$bundle_file" "$where/$bundle_file"; } &&
    { [ -z "$said" ] || echo "$log" | grep -qF "$said"; }' || echo "$log" | grep -v "^installed" | tail -4
done
# The bundle now in A, installed before in B and on the record: moved from B
# to A (above), from A to B, and back, the record naming it where it is.
OFX_PLUGIN_PATH=$ofx/B HOME=$home sh "$stage/install.sh" >/dev/null 2>&1
log=$(OFX_PLUGIN_PATH=$ofx/A HOME=$home sh "$stage/install.sh" 2>&1)
record=$home/.local/share/dapple/installed.txt
check "a reinstall with another OFX_PLUGIN_PATH takes the earlier bundle and its folders away, and says so" '
  [ -f "$ofx/A/$bundle_file" ] && [ -z "$(ls -A "$ofx/B")" ] &&
  echo "$log" | grep -q "^removed  $ofx/B/$bundle_file (installed before" &&
  grep -q "^file.$ofx/A/$bundle_file.[0-9]" "$record" && ! grep -q "^file.$ofx/B/" "$record"'
echo "changed by the user" >> "$ofx/A/$bundle_file"
log=$(OFX_PLUGIN_PATH=$ofx/B HOME=$home sh "$stage/install.sh" 2>&1)
check "... a bundle changed since it was installed stays, named, and the record still names it" '
  [ -f "$ofx/A/$bundle_file" ] && [ -f "$ofx/B/$bundle_file" ] &&
  echo "$log" | grep -q "^left     $ofx/A/$bundle_file (installed before, and changed since)" &&
  grep -q "^file.$ofx/A/$bundle_file.[0-9]" "$record" && grep -q "^file.$ofx/B/$bundle_file.[0-9]" "$record"'
log=$(HOME=$home sh "$stage/install.sh" --uninstall 2>&1)
check "... uninstall removes the bundle where it is, and names the changed one" '
  [ -z "$(ls -A "$ofx/B")" ] && echo "$log" | grep -q "^left     $ofx/A/$bundle_file (changed"'
rm "$ofx/A/$bundle_file"
HOME=$home sh "$stage/install.sh" --uninstall >/dev/null 2>&1
check "... and, once the user has removed that, every folder it made" '[ "$(snapshot "$ofx")" = "$before_ofx" ]'

# A folder of OFX_PLUGIN_PATH that this user may not write: the bundle is
# left out, saying so, and the rest installed.
mkdir -p "$ofx/locked"
if lock "$ofx/locked" 2>/dev/null; then
  log=$(OFX_PLUGIN_PATH=$ofx/locked HOME=$home sh "$stage/install.sh" 2>&1)
  status=$?
  unlock "$ofx/locked"
  check "an OFX_PLUGIN_PATH folder it may not write: the bundle left out, named, --ofx-dir named, the rest installed" '
    [ $status -eq 0 ] && [ -z "$(ls -A "$ofx/locked")" ] && [ -f "$home/.frei0r-1/lib/dapple.so" ] &&
    echo "$log" | grep -q "the OpenFX bundle is not installed: this user may not write to $ofx/locked" &&
    echo "$log" | grep -q -- "--ofx-dir DIR"' || echo "$log" | tail -3
  HOME=$home sh "$stage/install.sh" --uninstall >/dev/null 2>&1
else
  skip "an OFX_PLUGIN_PATH folder it may not write (cannot lock a folder here)"
fi

# A user (nobody, when this runs as root) with --prefix in their own home:
# the rest installs there, the bundle is left out, and the notice says how.
if [ "$(id -u)" = 0 ]; then
  user_work=$(mktemp -d "${TMPDIR:-/tmp}/dapple-install-test.XXXXXX")
  chmod 755 "$user_work"
  cp -r "$stage" "$user_work/stage"
  chmod -R a+rX "$user_work/stage"
  mkdir -p "$user_work/home"
  chown 65534:65534 "$user_work/home"
  as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$user_work/home" "$@"; }
  user_stage=$user_work/stage
else
  user_work=$work/user
  mkdir -p "$user_work/home"
  as_user() { env HOME="$user_work/home" "$@"; }
  user_stage=$stage
fi
log=$(as_user sh "$user_stage/install.sh" --prefix "$user_work/home/local" 2>&1)
status=$?
check "as a user, --prefix ~/local installs the rest there, leaves the bundle out and names --ofx-dir" '
  [ $status -eq 0 ] && [ -f "$user_work/home/local/lib/frei0r-1/dapple.so" ] &&
  [ -z "$(find "$user_work/home" -name dapple.ofx)" ] && ! echo "$log" | grep -q "cannot make" &&
  echo "$log" | grep -q "OFX hosts .* read /usr/OFX/Plugins, which only root may write" &&
  echo "$log" | grep -q -- "--prefix $user_work/home/local --ofx-dir DIR"' || echo "$log" | tail -3
log=$(as_user sh "$user_stage/install.sh" --prefix "$user_work/home/local" --ofx-dir "$user_work/home/ofx" 2>&1)
check "... with --ofx-dir in reach, the bundle goes there" '[ -f "$user_work/home/ofx/$bundle_file" ]'
as_user sh "$user_stage/install.sh" --uninstall --prefix "$user_work/home/local" >/dev/null 2>&1
check "... and uninstall takes it all away" '[ -z "$(ls -A "$user_work/home")" ]'
[ "$user_work" = "$work/user" ] || rm -rf "$user_work"

# DESTDIR: everything, the bundle too, under the staging folder; the record
# names the files as they will be once the tree is in place.
destdir=$work/destdir
mkdir -p "$destdir"
log=$(make --no-print-directory -C "$source_dir" install DESTDIR="$destdir" PREFIX=/usr/local 2>&1)
status=$?
check "make install DESTDIR=STAGE PREFIX=/usr/local puts everything under STAGE, the bundle in STAGE/usr/OFX/Plugins" '
  [ $status -eq 0 ] && [ -f "$destdir/usr/local/lib/frei0r-1/dapple.so" ] &&
  cmp -s "$dist/ofx/$bundle_file" "$destdir/usr/OFX/Plugins/$bundle_file" &&
  ! echo "$log" | grep "^installed " | grep -vq "^installed $destdir/"' || echo "$log" | tail -3
check "... its record names the files without STAGE" '
  grep -q "^file./usr/local/lib/frei0r-1/dapple.so.[0-9]" "$destdir/usr/local/share/dapple/installed.txt" &&
  grep -q "^file./usr/OFX/Plugins/$bundle_file.[0-9]" "$destdir/usr/local/share/dapple/installed.txt" &&
  ! grep -q "$destdir" "$destdir/usr/local/share/dapple/installed.txt"'
make --no-print-directory -C "$source_dir" uninstall DESTDIR="$destdir" PREFIX=/usr/local >/dev/null 2>&1
check "... and make uninstall with the same DESTDIR empties STAGE again" '[ -z "$(ls -A "$destdir")" ]'

# As root with --prefix /usr/local, the bundle goes to /usr/OFX/Plugins:
# tried with /usr under an overlay whose changes land in the scratch
# folder, in a mount namespace of its own.
upper=$work/usr-changes
mkdir -p "$upper/upper" "$upper/work"
in_overlay() {
  unshare -m sh -c 'mount -t overlay overlay -o "lowerdir=/usr,upperdir=$0/upper,workdir=$0/work" /usr && exec "$@"' \
    "$upper" "$@"
}
if [ "$(id -u)" = 0 ] && in_overlay true 2>/dev/null; then
  log=$(in_overlay sh "$stage/install.sh" --prefix /usr/local 2>&1)
  status=$?
  check "as root with --prefix /usr/local the OFX bundle goes to /usr/OFX/Plugins" '[ $status -eq 0 ] &&
    cmp -s "$dist/ofx/$bundle_file" "$upper/upper/OFX/Plugins/$bundle_file" &&
    cmp -s "$dist/frei0r/dapple.so" "$upper/upper/local/lib/frei0r-1/dapple.so" &&
    echo "$log" | grep -q "^installed /usr/OFX/Plugins/$bundle_file "' || echo "$log" | tail -3
  in_overlay sh "$stage/install.sh" --uninstall --prefix /usr/local >/dev/null 2>&1
  check "... and uninstall removes it and the folders it made" \
    '[ -z "$(find "$upper/upper" ! -type d)" ] && [ ! -e "$upper/upper/OFX" ]'
else
  skip "the OFX bundle in /usr/OFX/Plugins (needs root and a mount namespace for an overlay on /usr)"
fi

rm -rf "$work"
if [ $skipped -gt 0 ]; then echo "$passed passed, $failed failed, $skipped skipped"; else echo "$passed passed, $failed failed"; fi
[ $failed -eq 0 ] || exit 1
[ $skipped -eq 0 ] || exit 77
