#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package dapple-mlt (MLT's own transition) from the
# modules build: the files of release/debian-mlt.txt, a compressed
# changelog, md5sums and a control file whose Depends come from the module
# (dpkg-shlibdeps: libmlt7 and the C library). One time and root's
# ownership on every file, so that two builds of one commit give the same
# bytes.
# Usage: make-deb-mlt.sh VERSION OUT.deb EPOCH
set -euo pipefail
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
version=$1 out=$2 epoch=$3
work=$root/build/deb-mlt
rm -rf "$work"
tree=$work/dapple-mlt
bash "$root/scripts/stage.sh" "$root/release/debian-mlt.txt" "$tree"
gzip -9nc "$root/release/debian-mlt/changelog" > "$tree/usr/share/doc/dapple-mlt/changelog.gz"
module=$tree/usr/lib/x86_64-linux-gnu/mlt-7/libmltdapple.so
strip --strip-unneeded --remove-section=.comment "$module"
chmod 644 "$module"

mkdir -p "$work/src/debian"
printf 'Source: dapple\n\nPackage: dapple-mlt\nArchitecture: amd64\n' > "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "-e$module" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
case "$depends" in *libmlt7*) ;; *) echo "make-deb-mlt: dpkg-shlibdeps found no libmlt7 in: $depends" >&2; exit 1 ;; esac

bash "$root/scripts/deb-assemble.sh" "$tree" "$root/release/debian-mlt" "$version" "$depends" "$epoch" "$out"
