#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The last steps of every Debian package of the project, on a staged tree:
# md5sums, the control file from its template (version, installed size and
# Depends filled in), the maintainer scripts and trigger file the package's
# release folder holds, one time and root's ownership on every file, so that
# two builds of one commit give the same bytes.
# Usage: deb-assemble.sh TREE RELEASE_DIR VERSION DEPENDS EPOCH OUT.deb
# (RELEASE_DIR holds control.in and any of preinst, postinst, prerm, postrm,
# triggers.)
set -euo pipefail
tree=$1 release=$2 version=$3 depends=$4 epoch=$5 out=$6
mkdir -p "$tree/DEBIAN"
(cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum) > "$tree/DEBIAN/md5sums"
size=$(du -sk --apparent-size "$tree/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@SIZE@/$size/" -e "s/@DEPENDS@/$depends/" "$release/control.in" \
    | sed '/^# SPDX/d' > "$tree/DEBIAN/control"
find "$tree" -type d -exec chmod 755 {} +
chmod 644 "$tree/DEBIAN/control" "$tree/DEBIAN/md5sums"
for f in preinst postinst prerm postrm triggers; do
  [ -f "$release/$f" ] || continue
  sed '/^# SPDX/d' "$release/$f" > "$tree/DEBIAN/$f"
  if [ "$f" = triggers ]; then chmod 644 "$tree/DEBIAN/$f"; else chmod 755 "$tree/DEBIAN/$f"; fi
done
find "$tree" -exec touch -h -d "@$epoch" {} +
mkdir -p "$(dirname "$out")"
SOURCE_DATE_EPOCH=$epoch dpkg-deb --root-owner-group -Zxz --build "$tree" "$out" >/dev/null
echo "$out"
