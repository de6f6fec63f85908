#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A Linux module as a file: it exports exactly the functions its host calls
# and needs no library but those named (hosts bring libraries of their own,
# of other versions and file names than ours), with no glibc symbol newer
# than the one named.
# Usage: check_elf.sh MODULE "EXPORT..." "NEEDED..." NEWEST_GLIBC
set -uo pipefail
f=$1 want_exports=$2 want_needed=$3 want_glibc=$4
passed=0 failed=0
check() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); echo "ok    $1"
  else failed=$((failed + 1)); echo "FAIL  $1: expected '$2', got '$3'"; fi
}
words() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' '; }
name=$(basename "$f")
exports=$(nm -D --defined-only "$f" | awk '$2 ~ /^[TW]$/ { print $3 }' | sed 's/@.*//' | words)
check "$name exports exactly $want_exports" "$(echo "$want_exports" | words)" "$exports"
needed=$(objdump -p "$f" | awk '$1 == "NEEDED" { print $2 }' | words)
others=$(for n in $needed; do case " $want_needed " in *" $n "*) ;; *) printf '%s ' "$n" ;; esac; done)
check "$name needs nothing but $want_needed" "" "$others"
newest=$(objdump -T "$f" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
check "$name takes no glibc symbol newer than $want_glibc" "$want_glibc" "$(printf '%s\n' "$newest" "$want_glibc" | sort -V | tail -1)"
echo "      $name exports: $exports; needs: $needed; newest glibc symbol: $newest"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
