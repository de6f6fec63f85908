#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Linux dapple.ofx as a file: it exports the two OpenFX entry points and
# nothing else, and needs nothing but the C library (hosts bring C++
# libraries of their own, often older than ours).
# Usage: check_elf.sh DAPPLE_OFX
set -uo pipefail
f=$1
passed=0 failed=0
check() {
  if [ "$2" = "$3" ]; then passed=$((passed + 1)); echo "ok    $1"
  else failed=$((failed + 1)); echo "FAIL  $1: expected '$2', got '$3'"; fi
}
exports=$(nm -D --defined-only "$f" | awk '{ print $3 }' | sort | tr '\n' ' ')
check "it exports exactly OfxGetNumberOfPlugins and OfxGetPlugin" "OfxGetNumberOfPlugins OfxGetPlugin " "$exports"
needed=$(objdump -p "$f" | awk '$1 == "NEEDED" { print $2 }' | sort | tr '\n' ' ')
check "it needs only libc and libm" "libc.so.6 libm.so.6 " "$needed"
newest=$(objdump -T "$f" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -1)
check "no glibc symbol newer than 2.2.5 (every x86-64 glibc)" "GLIBC_2.2.5" "$newest"
echo "      exports: $exports; needs: $needed"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
