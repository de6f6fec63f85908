#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package from the native build: the files of
# release/debian.txt, a compressed changelog and man page, md5sums and a
# control file whose Depends come from the binaries (dpkg-shlibdeps). Every
# file carries one time and root's ownership, so that two builds of one
# commit give the same bytes.
# Usage: make-deb.sh VERSION OUT.deb EPOCH
set -euo pipefail
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
version=$1 out=$2 epoch=$3
work=$root/build/deb
rm -rf "$work"
tree=$work/dapple
bash "$root/scripts/stage.sh" "$root/release/debian.txt" "$tree"
doc=$tree/usr/share/doc/dapple
# A package made from its own sources (a native one) calls its changelog
# changelog.gz.
gzip -9nc "$root/release/debian/changelog" > "$doc/changelog.gz"
mkdir -p "$tree/usr/share/man/man1"
sed '/^\.\\" SPDX/d' "$root/tools/dapple-luma.1" | gzip -9n > "$tree/usr/share/man/man1/dapple-luma.1.gz"
sed '/^\.\\" SPDX/d' "$root/tools/dapple-ffmpeg.1" | gzip -9n > "$tree/usr/share/man/man1/dapple-ffmpeg.1.gz"
sed -i '/^# SPDX/d' "$tree/usr/share/lintian/overrides/dapple"
# Debian's binaries are stripped (the debug symbols would go in a -dbgsym package).
find "$tree" -type f \( -name '*.so' -o -name '*.ofx' -o -path '*/usr/bin/*' \) \
  -exec strip --strip-unneeded --remove-section=.comment {} +

# Depends, from the libraries the binaries need.
mkdir -p "$work/src/debian"
printf 'Source: dapple\n\nPackage: dapple\nArchitecture: amd64\n' > "$work/src/debian/control"
binaries=()
while IFS= read -r f; do binaries+=("-e$f"); done < <(find "$tree" -type f \( -name '*.so' -o -name '*.ofx' -o -path '*/usr/bin/*' \) | LC_ALL=C sort)
# The OBS module takes libobs's functions from OBS itself, which
# dpkg-shlibdeps notes as symbols it cannot find: they are meant so.
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

bash "$root/scripts/deb-assemble.sh" "$tree" "$root/release/debian" "$version" "$depends" "$epoch" "$out"
