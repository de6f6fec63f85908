#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as a user installs it, in a fresh Debian system made
# with debootstrap from the machine's own mirror: apt-get install of the
# .deb, then melt lists frei0r.dapple with no variable set and renders a
# mix that matches the model, libobs finds the OBS module in the system's
# folder (under Xvfb), and apt-get remove leaves nothing of the package.
# In the same system, the libobs tests (every pixel of the OBS module's
# frames against the model) run against that system's libobs. Kdenlive's
# link follows the administrator's rules: made on the first configure,
# afterwards set anew only where it is ours or dangling, for the upstream
# version of a stand-in kdenlive-data that carries an epoch; after a
# remove and a reinstall it is back unless the administrator had deleted
# or replaced it; a purge leaves nothing of it.
# Usage: deb_chroot_test.sh SOURCE_DIR WORK_DIR SUITE DEB OBS_HARNESS
#   SUITE: bookworm (Debian 12) or trixie (Debian 13)
# Exits 77 (skipped), saying why, where the system cannot be made or the
# package cannot run in it. Each step is named as it starts, on the
# terminal too when there is one (ctest shows a test's output only at its
# end).
set -uo pipefail
source_dir=$(cd "$1" && pwd) work=$2 suite=$3 deb=$4 harness=$5
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
root=$work/$suite
started=$SECONDS
progress() {
  echo "      $suite, $((SECONDS - started)) s: $1"
  { echo "release.deb_$suite, $((SECONDS - started)) s: $1" > /dev/tty; } 2>/dev/null || true
}
if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null; then
  echo "skip  $suite: the package in a fresh system needs root and debootstrap"
  exit 77
fi
passed=0 failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); echo "ok    $suite: $1"; else failed=$((failed + 1)); echo "FAIL  $suite: $1"; fi
}
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
cleanup() {
  umount "$root/proc" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
cleanup
mkdir -p "$work"
progress "debootstrap --variant=minbase $suite from $mirror"
if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$work/$suite-debootstrap.log" 2>&1; then
  tail -5 "$work/$suite-debootstrap.log"
  echo "FAIL  $suite: debootstrap"
  exit 1
fi
# A package built on a newer system than the one it is tried in needs a
# newer C library than that system has: release packages are built on the
# oldest system they support (Debian 12).
host_glibc=$(ldd --version 2>/dev/null | head -1 | grep -o '[0-9]*\.[0-9]*$')
target_glibc=$(ls "$root"/usr/lib/x86_64-linux-gnu/libc.so.6 >/dev/null 2>&1 &&
  chroot "$root" ldd --version 2>/dev/null | head -1 | grep -o '[0-9]*\.[0-9]*$')
if [ -n "$host_glibc" ] && [ -n "$target_glibc" ] &&
   [ "$(printf '%s\n' "$host_glibc" "$target_glibc" | sort -V | tail -1)" != "$target_glibc" ]; then
  echo "skip  $suite: this machine's glibc $host_glibc is newer than $suite's $target_glibc: a package built here is for newer systems"
  exit 77
fi
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/src"
cp "$deb" "$root/tmp/"
cp -r "$source_dir/tests" "$source_dir/scripts" "$source_dir/editors" "$root/tmp/src/"
cp "$harness" "$root/tmp/obs_harness"
before=$(in_root sh -c 'find / -xdev \( -path /proc -o -path /tmp -o -path /var -o -path /root \) -prune -o -print | sort' | md5sum)
progress "apt-get install of the package"
in_root apt-get update -q > "$work/$suite-apt.log" 2>&1
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" >> "$work/$suite-apt.log" 2>&1
status=$?
check "apt-get install ./$(basename "$deb") works" '[ $status -eq 0 ]' || tail -5 "$work/$suite-apt.log"
files=$(in_root dpkg -L dapple)
# Kdenlive's description: a link that postinst sets for the Kdenlive there
# (none yet: the keyframed one), set anew by the trigger when Kdenlive's
# files come.
link=/usr/share/kdenlive/transitions/frei0r_dapple.xml
forms=/usr/share/dapple/kdenlive
check "with no Kdenlive there, Kdenlive's description is the keyframed one" \
  '[ "$(in_root readlink "$link")" = "$forms/frei0r_dapple.xml" ]'

# A stand-in for Kdenlive's data package, built here: a version with an
# epoch, as Ubuntu's carries, and a file in Kdenlive's folder, which fires
# the trigger.
progress "Kdenlive's link: stand-in Kdenlive packages, the administrator's changes"
standin() {
  local d=$work/standin-$2
  rm -rf "$d"
  mkdir -p "$d/DEBIAN" "$d/usr/share/kdenlive/transitions"
  printf 'Package: kdenlive-data\nVersion: %s\nArchitecture: all\nMaintainer: DAPPLE tests <tests@example.org>\nDescription: a stand-in for the test of a package\n' \
    "$1" > "$d/DEBIAN/control"
  echo '<transition/>' > "$d/usr/share/kdenlive/transitions/standin-$2.xml"
  dpkg-deb --root-owner-group -b "$d" "$root/tmp/standin-$2.deb" >/dev/null
}
standin 4:23.08.5-1ubuntu1 old
standin 4:24.12.3-0ubuntu1 new
dpkg_in() { in_root env DEBIAN_FRONTEND=noninteractive dpkg "$@" >> "$work/$suite-apt.log" 2>&1; }
for c in "-i /tmp/standin-old.deb|4:23.08.5-1ubuntu1|$forms/22.12/frei0r_dapple.xml" \
         "-i /tmp/standin-new.deb|4:24.12.3-0ubuntu1|$forms/frei0r_dapple.xml" \
         "-i /tmp/standin-old.deb|4:23.08.5-1ubuntu1, a downgrade|$forms/22.12/frei0r_dapple.xml" \
         "--purge kdenlive-data|none|$forms/frei0r_dapple.xml"; do
  args=${c%%|*} rest=${c#*|}; what=${rest%%|*} want=${rest#*|}
  # shellcheck disable=SC2086
  dpkg_in $args
  check "kdenlive-data $what: the link is $want" '[ "$(in_root readlink "$link")" = "$want" ]'
done
# What the administrator did to the link, and what a reinstall of the
# package and a trigger (Kdenlive's files unpacked) then leave.
mkdir -p "$root/usr/local/share"
echo '<transition id="mine"/>' > "$root/usr/local/share/mine.xml"
dpkg_in -i /tmp/standin-old.deb
for c in "ln -sfn /usr/local/share/mine.xml $link|a link of theirs to their file|/usr/local/share/mine.xml" \
         "rm -f $link|no link: they removed it|" \
         "cp /usr/local/share/mine.xml $link|a file of theirs|-" \
         "ln -sfn /nowhere/gone.xml $link|a dangling link|$forms/22.12/frei0r_dapple.xml" \
         "ln -sfn $forms/frei0r_dapple.xml $link|a link of ours, for the wrong Kdenlive|$forms/22.12/frei0r_dapple.xml"; do
  change=${c%%|*} rest=${c#*|}; what=${rest%%|*} want=${rest#*|}
  in_root rm -f "$link"
  # shellcheck disable=SC2086
  in_root $change
  dpkg_in -i "/tmp/$(basename "$deb")"
  dpkg_in -i /tmp/standin-old.deb
  case "$want" in
    '') got_ok='! in_root test -e "$link" && ! in_root test -L "$link"' ;;
    -) got_ok='! in_root test -L "$link" && in_root grep -q mine "$link"' ;;
    *) got_ok='[ "$(in_root readlink "$link")" = "$want" ]' ;;
  esac
  case "$want" in '') said="still absent" ;; -) said="their file, untouched" ;; *) said=$want ;; esac
  check "$what: after a reinstall and a trigger it is $said" "$got_ok" || in_root ls -l "$link"
done
dpkg_in --purge kdenlive-data
rm -f "$root/usr/local/share/mine.xml" "$root"/tmp/standin-*.deb

progress "Debian's own kdenlive-data, then melt, python3 and libobs"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends kdenlive-data \
  >> "$work/$suite-apt.log" 2>&1
kdenlive=$(in_root dpkg-query -W -f='${Version}' kdenlive-data 2>/dev/null)
case "${kdenlive#*:}" in
  22.*|23.*|24.0*) want=$forms/22.12/frei0r_dapple.xml what="the switch one" ;;
  *) want=$forms/frei0r_dapple.xml what="the keyframed one" ;;
esac
check "Kdenlive's files $kdenlive installed after it: the link is $what" \
  '[ "$(in_root readlink "$link")" = "$want" ] && in_root test -s "$link"'
# What the checks use, apart from the package: melt and python3 for the
# mix, libobs with Xvfb and Mesa for the OBS module.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  melt python3 ffmpeg xvfb xauth libgl1-mesa-dri libegl1 libegl-mesa0 libgl1 libobs0 >> "$work/$suite-apt.log" 2>&1 ||
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    melt python3 ffmpeg xvfb xauth libgl1-mesa-dri libegl1 libegl-mesa0 libgl1 'libobs0*' >> "$work/$suite-apt.log" 2>&1
progress "melt and libobs"
echo "      $(in_root melt --version 2>/dev/null | head -1), libobs $(in_root dpkg-query -W -f='${Version}' 'libobs0*' 2>/dev/null)"
check "melt lists frei0r.dapple with no variable set" \
  'in_root melt -query transitions 2>/dev/null | grep -qx "  - frei0r.dapple"'
out=$(in_root python3 -B /tmp/src/tests/frei0r/melt_test.py - /tmp/melt-work 2>&1)
status=$?
check "melt renders a mix through the installed module that matches the model ($(echo "$out" | tail -1))" \
  '[ $status -eq 0 ]' || echo "$out" | tail -5
# The Kdenlive projects, as each Kdenlive saved the composition, rendered
# by this system's melt.
out=$(in_root python3 -B /tmp/src/tests/editors/projects_test.py /usr/lib/frei0r-1 - /tmp/projects-work 2>&1)
status=$?
check "its melt renders the composition as each Kdenlive saved it, as the model does ($(echo "$out" | tail -1))" \
  '[ $status -eq 0 ]' || echo "$out" | grep -v "^ok" | tail -5
# MLT's own transition, from its package beside this one (make deb leaves
# both): the system's melt finds it with no variable set and renders it as
# the model does, Kdenlive's saved spans included; apt-get remove takes it
# all away again.
deb_mlt=$(dirname "$deb")/$(basename "$deb" | sed 's/^dapple_/dapple-mlt_/')
check "the package dapple-mlt lies beside dapple's" '[ -f "$deb_mlt" ]'
if [ -f "$deb_mlt" ]; then
  cp "$deb_mlt" "$root/tmp/"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "/tmp/$(basename "$deb_mlt")" >> "$work/$suite-apt.log" 2>&1
  status=$?
  check "apt-get install ./$(basename "$deb_mlt") works" '[ $status -eq 0 ]' || tail -5 "$work/$suite-apt.log"
  mlt_files=$(in_root dpkg -L dapple-mlt)
  check "melt lists MLT's own dapple with no variable set" \
    'in_root melt -query transitions 2>/dev/null | grep -qx "  - dapple"'
  out=$(in_root python3 -B /tmp/src/tests/mlt/mlt_test.py - /tmp/mlt-work 2>&1)
  status=$?
  check "its melt renders MLT's own dapple as the model does ($(echo "$out" | tail -1))" \
    '[ $status -eq 0 ]' || echo "$out" | grep -v "^ok" | tail -5
  out=$(in_root python3 -B /tmp/src/tests/editors/projects_test.py - - /tmp/projects-native - 2>&1)
  status=$?
  check "... and Kdenlive's Dapple at every span Kdenlive saved ($(echo "$out" | tail -1))" \
    '[ $status -eq 0 ]' || echo "$out" | grep -v "^ok" | tail -5
  in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q dapple-mlt >> "$work/$suite-apt.log" 2>&1
  left=$(for f in $mlt_files; do [ -f "$root$f" ] && echo "$f"; done)
  check "apt-get remove dapple-mlt leaves none of its files" '[ -z "$left" ]' || echo "$left" | head -3
fi
name=$(in_root xvfb-run -a /tmp/obs_harness name - 2>/dev/null | tail -1)
check "libobs finds the OBS module in the system's folder and names it ($name)" \
  '[ "$name" = "Dapple (scattered tiles)" ]'
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q dapple >> "$work/$suite-apt.log" 2>&1
left=$(for f in $files $link; do [ -f "$root$f" ] || [ -L "$root$f" ] && echo "$f"; done)
check "apt-get remove leaves none of its files, nor the link" '[ -z "$left" ]' || echo "$left" | head -3
check "... and Kdenlive's own files stay" 'in_root test -f /usr/share/kdenlive/transitions/wipe.xml'
check "... nor its folders" \
  '! in_root sh -c "ls -d /usr/OFX /usr/share/obs/obs-plugins/dapple /usr/share/doc/dapple" 2>/dev/null | grep -q .'

# Installed again after a remove (the package still known to dpkg, in
# state config-files), the package brings back the link its postrm took
# away, for the Kdenlive there; a link the administrator deleted before
# the remove, or a file of theirs in its place, stays as they left it; a
# purge forgets it all, and the next install is a first one.
progress "Kdenlive's link after a remove, a reinstall and a purge"
kdenlive_link=$want
note=/var/lib/dapple/kdenlive-link-removed
apt_in() { in_root env DEBIAN_FRONTEND=noninteractive apt-get "$@" >> "$work/$suite-apt.log" 2>&1; }
state() { in_root dpkg-query -W -f '${Status}' dapple 2>/dev/null; }
link_is() {
  case "$1" in
    '') ! in_root test -e "$link" && ! in_root test -L "$link" ;;
    -) ! in_root test -L "$link" && in_root grep -q mine "$link" ;;
    *) [ "$(in_root readlink "$link")" = "$1" ] && in_root test -s "$link" ;;
  esac
}
check "apt-get remove leaves the package in state config-files ($(state)), with a note that the link was ours" \
  '[ "$(state)" = "deinstall ok config-files" ] && in_root test -f "$note"'
apt_in install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
check "installed again after the remove: the link is back, $kdenlive_link, and the note gone" \
  'link_is "$kdenlive_link" && ! in_root test -e "$note" && ! in_root test -e /var/lib/dapple' || in_root ls -l "$link"
echo '<transition id="mine"/>' > "$root/tmp/mine.xml"
for c in "rm -f $link|the administrator deleted the link|" \
         "cp /tmp/mine.xml $link|the administrator put a file of theirs in its place|-"; do
  change=${c%%|*} rest=${c#*|}; what=${rest%%|*} after=${rest#*|}
  in_root rm -f "$link"
  apt_in install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
  # shellcheck disable=SC2086
  in_root $change
  apt_in remove -y -q dapple
  check "$what, then apt-get remove: no note" '! in_root test -e "$note"'
  apt_in install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
  case "$after" in '') said="still absent" ;; -) said="their file, untouched" ;; esac
  check "... installed again: the link is $said" 'link_is "$after"' || in_root ls -l "$link"
  # Kdenlive's folder changing fires the trigger, which leaves it too.
  in_root touch /usr/share/kdenlive/transitions/wipe.xml
  apt_in install -y -q --reinstall kdenlive-data
  check "... and after Kdenlive's files are unpacked again too" 'link_is "$after"' || in_root ls -l "$link"
done
in_root rm -f "$link"
apt_in purge -y -q dapple
check "apt-get purge: the package is gone from dpkg, no note, no folder of its own under /var/lib" \
  '{ [ -z "$(state)" ] || [ "$(state)" = "unknown ok not-installed" ]; } && ! in_root test -e /var/lib/dapple'
check "... and Kdenlive's link absent" 'link_is ""'
apt_in install -y -q --no-install-recommends "/tmp/$(basename "$deb")"
check "installed after the purge: a first install, the link made, $kdenlive_link" 'link_is "$kdenlive_link"' ||
  in_root ls -l "$link"
# A purge after a remove that took the link: the note goes too.
apt_in remove -y -q dapple
apt_in purge -y -q dapple
check "removed, then purged: the note and /var/lib/dapple gone, and the link" \
  '! in_root test -e /var/lib/dapple && link_is ""'
in_root rm -f /tmp/mine.xml
left=$(for f in $files $link; do [ -f "$root$f" ] || [ -L "$root$f" ] && echo "$f"; done)
check "... and none of its files" '[ -z "$left" ]' || echo "$left" | head -3
progress "the libobs tests"
# The libobs tests, with the module of the build laid out in a user's folder
# (the package gone, so that libobs finds no other).
mkdir -p "$root/tmp/dist"
cp -r "$(dirname "$harness")/../../dist/obs" "$root/tmp/dist/obs"
cp "$(dirname "$harness")/../../dist/frei0r/dapple.so" "$root/tmp/dist/frei0r.so"
out=$(in_root bash /tmp/src/tests/obs/obs_test.sh /tmp/obs_harness /tmp/dist/obs /tmp/dist/frei0r.so /tmp/obs-work 2>&1)
echo "$out" > "$work/$suite-libobs.log"
check "the libobs tests pass against its libobs ($(echo "$out" | grep -c '^ok') checks)" \
  'echo "$out" | grep -qx "the libobs tests passed"'
echo "$out" | grep -v "^ok" | grep -v "^--\|^the libobs\|^ *$" | head -8
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
