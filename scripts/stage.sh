#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lays out a package's files, as a contents list names them, in a folder:
# what an archive holds and what install.sh installs from.
# Usage: stage.sh LIST BUILD_DIST OUT_DIR
set -euo pipefail
list=$1 dist=$2 out=$3
root=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"
mkdir -p "$out"
maps() {
  sed -n 's/^\([a-z0-9][a-z0-9]*\)[[:space:]][[:space:]]*\([0-9]*x[0-9]*\).*/dapple-\1-\2.pgm/p' "$root/editors/luma-maps.txt"
}
while read -r path source; do
  case "$path" in ''|'#'*) continue ;; esac
  case "$source" in
    build:*) from=$dist/${source#build:} ;;
    repo:*) from=$root/${source#repo:} ;;
    *) echo "stage: $list: no source for $path" >&2; exit 1 ;;
  esac
  if [ "${path%/}" != "$path" ] && [ "$path" = maps/ ]; then
    mkdir -p "$out/maps"
    for m in $(maps); do install -m 644 "$from$m" "$out/maps/$m"; done
    continue
  fi
  mkdir -p "$(dirname "$out/$path")"
  if [ -x "$from" ] && [ ! -d "$from" ]; then mode=755; else mode=644; fi
  install -m $mode "$from" "$out/$path"
done < "$list"
