#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Windows modules twice from one source tree, in two build
# folders at different paths, and checks that the files are byte-identical.
# Usage: reproducible.sh SOURCE_DIR WORK_DIR [win32|win64]
#   win32: DAPPLE.EFP    win64: dapple.dll, dapple-luma.exe, dapple.ofx, the OBS module
#   and the MLT module
set -euo pipefail
source_dir=$1
work_dir=$2
case "${3:-win32}" in
  win32) toolchain=i686-w64-mingw32 targets=(dapple_plugin) files=(DAPPLE.EFP) ;;
  win64) toolchain=x86_64-w64-mingw32 targets=(dapple_frei0r dapple_luma dapple_ofx dapple_obs dapple_mlt)
         files=(frei0r/dapple.dll dapple-luma.exe ofx/dapple.ofx.bundle/Contents/Win64/dapple.ofx
                obs/dapple/bin/64bit/dapple.dll mlt/lib/mlt/libmltdapple.dll) ;;
  *) echo "reproducible.sh: win32 or win64, not $3" >&2; exit 2 ;;
esac
rm -rf "$work_dir"
first="$work_dir/first"
second="$work_dir/a/much/longer/path/second"
for dir in "$first" "$second"; do
  cmake -S "$source_dir" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/$toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DDAPPLE_TESTS=OFF >/dev/null
  cmake --build "$dir" --target "${targets[@]}" >/dev/null
done
passed=0 failed=0
for f in "${files[@]}"; do
  a=$(sha256sum < "$first/dist/$f")
  b=$(sha256sum < "$second/dist/$f")
  echo "$f first:  $a"
  echo "$f second: $b"
  if [ "$a" = "$b" ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
rm -rf "$work_dir"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
