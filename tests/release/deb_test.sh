#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as a file: lintian finds no error and no warning, it
# holds exactly the files of release/debian.txt and its own, its Depends
# come from the binaries, and two builds of it are the same bytes; the same
# for the package dapple-mlt.
# Usage: deb_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd) work=$2
rm -rf "$work"
mkdir -p "$work"
passed=0 failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); echo "ok    $1"; else failed=$((failed + 1)); echo "FAIL  $1"; fi
}
version=$(grep -o 'DAPPLE VERSION [0-9.]*' "$source_dir/CMakeLists.txt" | cut -d' ' -f3 | cut -d. -f1-3)
bash "$source_dir/scripts/make-deb.sh" "$version" "$work/one/dapple_${version}_amd64.deb" 1700000000 >/dev/null
bash "$source_dir/scripts/make-deb.sh" "$version" "$work/two/dapple_${version}_amd64.deb" 1700000000 >/dev/null
deb=$work/one/dapple_${version}_amd64.deb
check "make-deb builds dapple_${version}_amd64.deb" '[ -s "$deb" ]'
check "two builds are the same bytes" 'cmp -s "$deb" "$work/two/dapple_${version}_amd64.deb"'
tags=$(lintian "$deb" 2>/dev/null)
status=$?
echo "$tags" | sed 's/^/      /'
check "lintian finds no error and no warning" '[ $status -eq 0 ] && ! echo "$tags" | grep -q "^[EW]:"'
# The maps of editors/luma-maps.txt wider than 1000 pixels ('>') or not.
maps() {
  awk -v op="$1" '/^[a-z0-9]/ { split($2, s, "x"); wide = s[1] > 1000
    if ((op == ">" && wide) || (op == "<=" && !wide)) print "dapple-" $1 "-" $2 ".pgm" }' \
      "$source_dir/editors/luma-maps.txt"
}
want=$(sed -n 's/^\(usr\/[^ ]*\).*/\1/p' "$source_dir/release/debian.txt" | while read -r p; do
  case "$p" in
    */lumas/HD/) maps '>' | sed "s|^|$p|" ;;
    */lumas/PAL/) maps '<=' | sed "s|^|$p|" ;;
    *) echo "$p" ;;
  esac
done; echo usr/share/doc/dapple/changelog.gz; echo usr/share/man/man1/dapple-luma.1.gz; echo usr/share/man/man1/dapple-ffmpeg.1.gz)
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }')
check "it holds exactly the files of release/debian.txt, the changelog and the man page" \
  '[ "$(echo "$want" | LC_ALL=C sort)" = "$(echo "$got" | LC_ALL=C sort)" ]'
depends=$(dpkg-deb -f "$deb" Depends)
echo "      Depends: $depends"
check "Depends come from the binaries, and need no libobs (OBS brings its own)" \
  'echo "$depends" | grep -q "libc6 (>= " && ! echo "$depends" | grep -q libobs'
check "every file is root's" '! dpkg-deb -c "$deb" | awk "{ print \$2 }" | grep -vq "^root/root$"'
# The Description names the composition as Kdenlive lists it (its
# description's <name>), beside MLT's own "Dapple" of dapple-mlt.
listed_as() { sed -n 's|.*<name>\(.*\)</name>.*|\1|p' "$1" | head -1; }
described() { dpkg-deb -f "$1" Description | tr -s ' \n' '  '; }
frei0r_name=$(listed_as "$source_dir/editors/kdenlive/frei0r_dapple.xml")
check "its Description calls the frei0r composition \"$frei0r_name\", as Kdenlive lists it" \
  '[ "$frei0r_name" = "$(listed_as "$source_dir/editors/kdenlive/22.12/frei0r_dapple.xml")" ] &&
   described "$deb" | grep -qF "\"$frei0r_name\" in Kdenlive"'
# The package dapple-mlt (MLT's own transition), built by its own script:
# the same checks, its files those of release/debian-mlt.txt, and its
# Depends libmlt7 and the C library, nothing of the package dapple.
name=dapple-mlt_${version}_amd64.deb
bash "$source_dir/scripts/make-deb-mlt.sh" "$version" "$work/one/$name" 1700000000 >/dev/null
bash "$source_dir/scripts/make-deb-mlt.sh" "$version" "$work/two/$name" 1700000000 >/dev/null
deb=$work/one/$name
check "make-deb-mlt builds $name" '[ -s "$deb" ]'
check "two builds of it are the same bytes" 'cmp -s "$deb" "$work/two/$name"'
tags=$(lintian "$deb" 2>/dev/null)
status=$?
echo "$tags" | sed 's/^/      /'
check "lintian finds no error and no warning in it" '[ $status -eq 0 ] && ! echo "$tags" | grep -q "^[EW]:"'
want=$(sed -n 's/^\(usr\/[^ ]*\).*/\1/p' "$source_dir/release/debian-mlt.txt"; echo usr/share/doc/dapple-mlt/changelog.gz)
got=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }')
check "it holds exactly the files of release/debian-mlt.txt and the changelog" \
  '[ "$(echo "$want" | LC_ALL=C sort)" = "$(echo "$got" | LC_ALL=C sort)" ]'
depends=$(dpkg-deb -f "$deb" Depends)
echo "      Depends: $depends"
check "its Depends are libmlt7 and the C library, nothing of the package dapple" \
  'echo "$depends" | grep -q "libmlt7 (>= " && echo "$depends" | grep -q "libc6 (>= " && ! echo "$depends" | grep -q "dapple\|frei0r\|libobs"'
check "every file of it is root's" '! dpkg-deb -c "$deb" | awk "{ print \$2 }" | grep -vq "^root/root$"'
native_name=$(listed_as "$source_dir/editors/kdenlive/dapple.xml")
check "its Description calls MLT's own composition \"$native_name\", as Kdenlive lists it" \
  'described "$deb" | grep -qF "\"$native_name\" in Kdenlive"'
check "its module exports mlt_register alone" \
  '[ "$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/x86_64-linux-gnu/mlt-7/libmltdapple.so > "$work/m.so" && nm -D --defined-only "$work/m.so" | awk "{ print \$3 }")" = mlt_register ]'
rm -rf "$work"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
