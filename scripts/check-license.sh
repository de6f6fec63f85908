#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that LICENSE is there and that every tracked source, script and
# build file carries the SPDX line in its first three lines. JSON (which
# takes no comments), prose (the install guides and the Debian changelog
# too), pictures, the fuzz seeds and the OBS module's locale texts are
# data; the Debian copyright file is itself the licence's statement.
# Usage: check-license.sh [SOURCE_DIR]
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files)
else
  files=$(find . -type f -not -path './.git/*' -not -path './build/*' -not -path './dist/*' -not -path './out/*' | sed 's|^\./||')
fi
missing=0 checked=0
[ -s LICENSE ] && grep -q '^MIT License' LICENSE && grep -q 'DAPPLE contributors' LICENSE || {
  echo "FAIL  LICENSE is missing or not the MIT licence of the DAPPLE contributors"
  missing=$((missing + 1))
}
while IFS= read -r f; do
  case "$f" in
    LICENSE|*.md|*.json|*.png|fuzz/corpus/*|*/locale/*.ini) continue ;;
    release/debian/copyright|release/debian/changelog|release/debian-mlt/changelog) continue ;;
  esac
  checked=$((checked + 1))
  if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
    echo "FAIL  $f has no SPDX-License-Identifier line"
    missing=$((missing + 1))
  fi
done <<<"$files"
echo "$checked files checked, $missing without the licence line"
[ $missing -eq 0 ]
