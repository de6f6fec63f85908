#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The same frames through dapple.dll (under 64-bit Wine) and dapple.so:
# both dumps must be byte-identical.
# Usage: crosscheck.sh DUMP_EXE DAPPLE_DLL NATIVE_DUMP DAPPLE_SO WORK_DIR RUNNER...
set -uo pipefail
dump_exe=$1 dll=$2 native_dump=$3 so=$4 work=$5
shift 5
rm -rf "$work"
mkdir -p "$work"
"$@" "$dump_exe" "$dll" "$work/dll.bin" || { echo "0 passed, 1 failed"; exit 1; }
"$native_dump" "$so" "$work/so.bin" || { echo "0 passed, 1 failed"; exit 1; }
if cmp "$work/dll.bin" "$work/so.bin"; then
  echo "ok    dapple.dll and dapple.so give the same $(stat -c %s "$work/so.bin") bytes"
  rm -rf "$work"
  echo "1 passed, 0 failed"
else
  echo "FAIL  dapple.dll and dapple.so differ"
  echo "0 passed, 1 failed"
  exit 1
fi
