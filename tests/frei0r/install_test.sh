#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# make install-frei0r, as a user runs it: into ~/.frei0r-1/lib/ by default
# and $PREFIX/lib/frei0r-1/ with PREFIX=, after which melt lists the
# transition with no FREI0R_PATH set. HOME points into the work folder.
# Usage: install_test.sh SOURCE_DIR WORK_DIR
set -uo pipefail
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work/home"
passed=0 failed=0
check() {
  if eval "$2"; then passed=$((passed + 1)); echo "ok    $1"; else failed=$((failed + 1)); echo "FAIL  $1"; fi
}
unset FREI0R_PATH
log=$(HOME="$work/home" make --no-print-directory -C "$source_dir" install-frei0r 2>&1)
status=$?
echo "$log" | tail -3
check "make install-frei0r exits 0" '[ $status -eq 0 ]'
check "it installs ~/.frei0r-1/lib/dapple.so" '[ -s "$work/home/.frei0r-1/lib/dapple.so" ]'
check "melt lists frei0r.dapple with no FREI0R_PATH" \
      'HOME="$work/home" melt -query transitions 2>/dev/null | grep -qx "  - frei0r.dapple"'
check "without the module melt does not list it" \
      '! HOME="$work/empty" melt -query transitions 2>/dev/null | grep -q "frei0r.dapple"'
log=$(make --no-print-directory -C "$source_dir" install-frei0r PREFIX="$work/prefix" 2>&1)
status=$?
check "make install-frei0r PREFIX=... installs PREFIX/lib/frei0r-1/dapple.so" \
      '[ $status -eq 0 ] && [ -s "$work/prefix/lib/frei0r-1/dapple.so" ]'
rm -rf "$work"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
