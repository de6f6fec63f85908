#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lays out a package's files, as a contents list names them, in a folder:
# what an archive holds, what install.sh installs from, and the Debian
# package's tree.
# Usage: stage.sh LIST OUT_DIR
# The builds' dist folders are build/modules/dist (native:),
# build/win32-modules/dist (win32:) and build/win64-modules/dist (win64:).
set -euo pipefail
list=$1 out=$2
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$out"
mkdir -p "$out"
# The maps' file names; with "hd" or "sd" those wider than 1000 pixels, or
# the others (Kdenlive's HD and PAL folders).
maps() {
  sed -n 's/^\([a-z0-9][a-z0-9]*\)[[:space:]][[:space:]]*\([0-9]*\)x\([0-9]*\).*/\2 dapple-\1-\2x\3.pgm/p' \
      "$root/editors/luma-maps.txt" |
    while read -r width name; do
      case "${1:-all}" in
        hd) if [ "$width" -gt 1000 ]; then echo "$name"; fi ;;
        sd) if [ "$width" -le 1000 ]; then echo "$name"; fi ;;
        *) echo "$name" ;;
      esac
    done
}
# A text for one system's users: the lines marked "linux|" or "windows|"
# for that system alone, without the mark; for Windows, as Notepad reads
# UTF-8 in every version (a byte-order mark, CRLF line ends).
text_for() {  # text_for linux|windows FROM
  local other=windows
  [ "$1" = windows ] && other=linux
  if [ "$1" = windows ]; then printf '\357\273\277'; fi
  sed -e "/^$other|/d" -e "s/^$1|//" "$2" |
    if [ "$1" = windows ]; then sed 's/\r$//; s/$/\r/'; else cat; fi
}
put() {  # put FROM TO FLAG
  [ -f "$1" ] || { echo "stage: $list: $1 is missing (build it first)" >&2; exit 1; }
  mkdir -p "$(dirname "$2")"
  if [ "$3" = linux ] || [ "$3" = windows ]; then
    text_for "$3" "$1" > "$2"
    chmod 644 "$2"
  elif [ -x "$1" ]; then
    install -m 755 "$1" "$2"
  else
    install -m 644 "$1" "$2"
  fi
}
generated=$(mktemp -d)
trap 'rm -rf "$generated"' EXIT
while read -r path source flag; do
  case "$path" in ''|'#'*) continue ;; esac
  case "$source" in
    native:*) from=$root/build/modules/dist/${source#native:} ;;
    win32:*) from=$root/build/win32-modules/dist/${source#win32:} ;;
    win64:*) from=$root/build/win64-modules/dist/${source#win64:} ;;
    repo:*) from=$root/${source#repo:} ;;
    guide:*)
      # A guide of docs/ as plain text for the flag's system.
      from=$generated/${path//\//_}
      python3 "$root/scripts/guide-text.py" "$root/${source#guide:}" "$flag" > "$from" ;;
    system:*) from=${source#system:} ;;
    *) echo "stage: $list: no source for $path" >&2; exit 1 ;;
  esac
  if [ "$path" = maps/ ]; then
    for m in $(maps); do put "$from$m" "$out/maps/$m" "${flag:-}"; done
  elif [ "${path%/}" != "$path" ] && [ "$source" = native:maps/ ]; then
    # A folder for some of the maps: "hd" or "sd" says which.
    for m in $(maps "${flag:-}"); do put "$from$m" "$out/$path$m" ""; done
  else
    put "$from" "$out/$path" "${flag:-}"
  fi
done < "$list"
