#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test suite as it runs on a machine where the project's own packages
# are installed system-wide: in a private mount namespace, /usr, /etc and
# /var are overlays on the real ones whose changes live in a memory
# filesystem, dpkg installs the packages there, and ctest runs the tests
# of the build against that system. Nothing of it reaches the real system,
# and it all goes when the namespace ends, a signal included: other runs
# on the same machine see no package.
# Usage: test-installed.sh DEB... [-- CTEST_ARGUMENTS...]
#   (without arguments after --: every test of build/, 4 at a time)
# Needs root, unshare and overlayfs; exits 77, saying why, without them.
set -euo pipefail
unset CDPATH
root=$(cd "$(dirname "$0")/.." && pwd)
debs=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do debs+=("$(realpath "$1")"); shift; done
[ $# -gt 0 ] && shift
[ ${#debs[@]} -gt 0 ] || { echo "usage: test-installed.sh DEB... [-- CTEST_ARGUMENTS...]" >&2; exit 2; }
for deb in "${debs[@]}"; do
  [ -f "$deb" ] || { echo "test-installed: no package $deb (make release makes them)" >&2; exit 2; }
done
[ $# -gt 0 ] || set -- -j4 --output-on-failure --timeout 600

if [ "${DAPPLE_INSIDE_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null; then
    echo "skip  the suite with the packages installed needs root and unshare"
    exit 77
  fi
  # A namespace of our own, whose mounts propagate nowhere; this script
  # again, inside it.
  exec unshare --mount --propagation private env DAPPLE_INSIDE_NAMESPACE=1 \
    bash "$0" "${debs[@]}" -- "$@"
fi

# Every change goes to a memory filesystem of this namespace alone (the
# build tree, under neither /usr, /etc nor /var, stays the real one).
layers=$root/build/installed-layers
mkdir -p "$layers"
mount -t tmpfs dapple-layers "$layers"
for dir in usr etc var; do
  mkdir -p "$layers/$dir/lower" "$layers/$dir/upper" "$layers/$dir/work"
  mount --bind "/$dir" "$layers/$dir/lower"
  if ! mount -t overlay overlay \
      -o "lowerdir=$layers/$dir/lower,upperdir=$layers/$dir/upper,workdir=$layers/$dir/work" "/$dir"; then
    echo "skip  the suite with the packages installed needs overlayfs over /$dir"
    exit 77
  fi
done
# The layers of /usr, for a test that lays an overlay of its own on it
# (tests/without_installed_copies.sh): one made of these layers is one
# overlay deep, as on a machine with the packages installed, so that the
# test may lay one more.
export DAPPLE_USR_LAYERS=$layers/usr/upper:$layers/usr/lower
echo "installing in this namespace alone: ${debs[*]##*/}"
DEBIAN_FRONTEND=noninteractive dpkg -i "${debs[@]}" > "$layers/dpkg.log" 2>&1 || {
  cat "$layers/dpkg.log"
  echo "test-installed: dpkg -i failed" >&2
  exit 1
}
dpkg-query -W -f '  ${Package} ${Version} ${db:Status-Abbrev}\n' dapple dapple-mlt 2>/dev/null || true
cd "$root"
# The presets' builds, as make test runs them.
printf 'subdirs("native" "win32" "win64" "sanitize")\n' > build/CTestTestfile.cmake
ctest --test-dir build "$@"
