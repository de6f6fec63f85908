#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a test whose subject is where a host looks by itself (melt with no
# FREI0R_PATH, libobs's and OBS's own folders, /usr/OFX/Plugins) on a /usr
# that holds none of the project's files, whatever this machine has
# installed: the packages dapple and dapple-mlt, an install for every user
# (its record in PREFIX/share/dapple/installed.txt), or a copy put by hand
# where a host looks. In a private mount namespace, /usr is an overlay on
# the real one whose changes live in memory; the project's files are
# deleted there, and whatever the test writes under /usr (an install as
# root into /usr/local) goes nowhere else, so that runs beside it see
# nothing of it. Without root (or a user namespace) and overlayfs, the test
# runs on the real /usr where that holds no file of the project, and is
# skipped (exit 77), saying why, where it holds one.
# Usage: without_installed_copies.sh COMMAND [ARGUMENT...]
set -uo pipefail

# Every file of the project under /usr that a host may find.
installed_copies() {
  {
    dpkg-query -L dapple dapple-mlt 2>/dev/null
    for record in /usr/local/share/dapple/installed.txt /usr/share/dapple/installed.txt; do
      [ -f "$record" ] && awk -F '\t' '$1 == "file" { print $2 }' "$record"
    done
    for dir in /usr/lib/frei0r-1 /usr/lib64/frei0r-1 /usr/local/lib/frei0r-1 /usr/local/lib64/frei0r-1 \
               /usr/lib/x86_64-linux-gnu/obs-plugins /usr/local/lib/obs-plugins /usr/lib/obs-plugins; do
      echo "$dir/dapple.so"
    done
    echo /usr/lib/x86_64-linux-gnu/mlt-7/libmltdapple.so
    echo /usr/local/lib/mlt-7/libmltdapple.so
    echo /usr/share/mlt-7/dapple /usr/local/share/mlt-7/dapple
    echo /usr/share/obs/obs-plugins/dapple /usr/local/share/obs/obs-plugins/dapple
    echo /usr/OFX/Plugins/dapple.ofx.bundle
    echo /usr/share/kdenlive/transitions/frei0r_dapple.xml /usr/share/kdenlive/transitions/dapple.xml
    echo /usr/local/share/kdenlive/transitions/frei0r_dapple.xml /usr/local/share/kdenlive/transitions/dapple.xml
    echo /usr/bin/dapple-luma /usr/bin/dapple-ffmpeg /usr/local/bin/dapple-luma /usr/local/bin/dapple-ffmpeg
  } | while IFS= read -r path; do
    case "$path" in /usr/*) ;; *) continue ;; esac
    # Files and links (a dangling one too), and the folders of our own;
    # the folders a package shares with others stay.
    if [ -L "$path" ] || [ -f "$path" ]; then echo "$path"
    elif [ -d "$path" ]; then case "$path" in */dapple|*/dapple.ofx.bundle) echo "$path" ;; esac
    fi
  done | LC_ALL=C sort -u
}

# Inside the namespace: the overlay, then the test (or, for the probe,
# nothing more).
if [ -n "${DAPPLE_WITHOUT_INSTALLED_COPIES:-}" ]; then
  layer=$DAPPLE_WITHOUT_INSTALLED_COPIES
  # Where /usr is itself an overlay whose layers are known (make
  # test-installed says so), those layers, so that the test may lay an
  # overlay of its own on /usr (overlays stack two deep at most).
  mount -t tmpfs dapple-usr "$layer" && mkdir "$layer/upper" "$layer/work" &&
    mount -t overlay overlay -o "lowerdir=${DAPPLE_USR_LAYERS:-/usr},upperdir=$layer/upper,workdir=$layer/work" /usr ||
    exit 1
  [ $# -eq 0 ] && exit 0
  copies=$(installed_copies)
  if [ -n "$copies" ]; then
    echo "      hidden from this test: $(wc -l <<<"$copies") files of the project installed on this machine," \
      "$(grep -E '/(frei0r-1|mlt-7|obs-plugins|Plugins|bin)/' <<<"$copies" | head -4 | tr '\n' ' ')..."
    while IFS= read -r path; do rm -rf "$path"; done <<<"$copies"
    # And the folders that held nothing else (/usr/OFX/Plugins, say), as a
    # remove of the packages leaves them.
    while IFS= read -r path; do
      folder=$(dirname "$path")
      while [ "$folder" != /usr ] && rmdir "$folder" 2>/dev/null; do folder=$(dirname "$folder"); done
    done <<<"$copies"
  fi
  export -n DAPPLE_WITHOUT_INSTALLED_COPIES DAPPLE_USR_LAYERS
  exec "$@"
fi
[ $# -gt 0 ] || { echo "usage: without_installed_copies.sh COMMAND [ARGUMENT...]" >&2; exit 2; }

# A namespace of our own: as root, or as a user mapped to root in a user
# namespace of their own. A first run with no command tries it; the folder
# of the memory filesystem goes once the namespace has ended.
namespace=(unshare --mount --propagation private)
[ "$(id -u)" = 0 ] || namespace=(unshare --map-root-user --mount --propagation private)
layer=$(mktemp -d "${TMPDIR:-/tmp}/dapple-usr.XXXXXX")
trap 'rmdir "$layer"; exit 143' TERM
trap 'rmdir "$layer"; exit 130' INT
trap 'rmdir "$layer"; exit 129' HUP
if command -v unshare >/dev/null &&
   DAPPLE_WITHOUT_INSTALLED_COPIES=$layer "${namespace[@]}" bash "$0" 2>/dev/null; then
  # The test is this script's child (unshare and the script inside become
  # it): a signal to this script reaches it too.
  DAPPLE_WITHOUT_INSTALLED_COPIES=$layer "${namespace[@]}" bash "$0" "$@" <&0 &
  test_pid=$!
  for signal in TERM INT HUP; do trap 'kill -'$signal' $test_pid 2>/dev/null' $signal; done
  # wait returns early when a signal comes; the test's own status counts.
  while wait $test_pid; status=$?; kill -0 $test_pid 2>/dev/null; do :; done
  rmdir "$layer"
  exit $status
fi
rmdir "$layer"
copies=$(installed_copies)
if [ -n "$copies" ]; then
  echo "skip  files of the project are installed on this machine ($(echo $copies)), and hiding them from this test needs a mount namespace (root, or user namespaces, and overlayfs)"
  exit 77
fi
exec "$@"
