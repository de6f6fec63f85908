#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The FFmpeg tests again in a Debian 13 system with its FFmpeg 7.1: the
# system made with debootstrap from the machine's own mirror (kept in
# WORK_DIR for the next run), the tool built here copied in (a program
# built on Debian 12 runs on 13), and every part of ffmpeg_test.py run
# there with that system's ffmpeg and ffprobe.
# Usage: trixie_test.sh SOURCE_DIR WORK_DIR DAPPLE_FFMPEG DAPPLE_LUMA
# Exits 77 (skipped), saying why, where the system cannot be made.
set -uo pipefail
source_dir=$(cd "$1" && pwd) work=$2 tool=$3 luma=$4
suite=trixie
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
root=$work/root
started=$SECONDS
progress() {
  echo "      $suite, $((SECONDS - started)) s: $1"
  { echo "ffmpeg.trixie, $((SECONDS - started)) s: $1" > /dev/tty; } 2>/dev/null || true
}
if [ "$(id -u)" != 0 ] || ! command -v debootstrap >/dev/null; then
  echo "skip  the FFmpeg tests in Debian 13: making the system needs root and debootstrap"
  exit 77
fi
cleanup() { umount "$root/proc" 2>/dev/null; }
trap cleanup EXIT
cleanup
mkdir -p "$work"
# A system made before is used again once it holds what the tests need.
if [ ! -x "$root/usr/bin/ffmpeg" ] || [ ! -x "$root/usr/bin/python3" ] || [ ! -e "$root/.dapple-complete" ]; then
  rm -rf "$root"
  progress "debootstrap --variant=minbase --include=ffmpeg,python3 $suite from $mirror"
  if ! debootstrap --variant=minbase --include=ffmpeg,python3 "$suite" "$root" "$mirror" \
       > "$work/debootstrap.log" 2>&1; then
    tail -5 "$work/debootstrap.log"
    echo "FAIL  $suite: debootstrap"
    exit 1
  fi
  touch "$root/.dapple-complete"
fi
host_glibc=$(ldd --version 2>/dev/null | head -1 | grep -o '[0-9]*\.[0-9]*$')
target_glibc=$(chroot "$root" ldd --version 2>/dev/null | head -1 | grep -o '[0-9]*\.[0-9]*$')
if [ -n "$host_glibc" ] && [ -n "$target_glibc" ] &&
   [ "$(printf '%s\n' "$host_glibc" "$target_glibc" | sort -V | tail -1)" != "$target_glibc" ]; then
  echo "skip  $suite: this machine's glibc $host_glibc is newer than $suite's $target_glibc: a program built here is for newer systems"
  exit 77
fi
mount -t proc proc "$root/proc"
# The tests, the guide whose command they run, and the programs.
rm -rf "$root/tmp/dapple"
mkdir -p "$root/tmp/dapple/src/tests" "$root/tmp/dapple/src/docs" "$root/tmp/dapple/bin"
cp -r "$source_dir/tests/ffmpeg" "$source_dir/tests/model" "$source_dir/tests/checks.py" "$root/tmp/dapple/src/tests/"
cp "$source_dir/docs/ffmpeg.md" "$root/tmp/dapple/src/docs/"
cp "$tool" "$root/tmp/dapple/bin/dapple-ffmpeg"
cp "$luma" "$root/tmp/dapple/bin/dapple-luma"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 TMPDIR=/tmp "$@"; }
version=$(in_root ffmpeg -version 2>/dev/null | head -1)
echo "      $suite: $version"
failed=0
for part in render readme errors files signals; do
  progress "ffmpeg_test.py $part"
  in_root python3 -B /tmp/dapple/src/tests/ffmpeg/ffmpeg_test.py "$part" /tmp/dapple/bin/dapple-ffmpeg \
    /tmp/dapple/bin/dapple-luma /tmp/dapple/src "/tmp/dapple/work-$part" | sed "s/^/$suite $part: /"
  status=${PIPESTATUS[0]}
  # 77: a case skipped, said on a "skip" line above (the part ran).
  if [ "$status" != 0 ] && [ "$status" != 77 ]; then
    echo "FAIL  $suite: ffmpeg_test.py $part exited $status"
    failed=1
  else
    echo "ok    $suite: ffmpeg_test.py $part"
  fi
done
rm -rf "$root/tmp/dapple"
exit $failed
