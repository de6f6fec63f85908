#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the plug-in twice from one source tree, in two build folders at
# different paths, and checks that the two files are byte-identical.
# Usage: reproducible.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work_dir=$2
rm -rf "$work_dir"
first="$work_dir/first"
second="$work_dir/a/much/longer/path/second"
for dir in "$first" "$second"; do
  cmake -S "$source_dir" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" --target dapple_plugin >/dev/null
done
a=$(sha256sum < "$first/dist/DAPPLE.EFP")
b=$(sha256sum < "$second/dist/DAPPLE.EFP")
echo "first:  $a"
echo "second: $b"
rm -rf "$work_dir"
if [ "$a" = "$b" ]; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
