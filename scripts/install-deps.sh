#!/usr/bin/env bash
# Installs what the build and the tests need on Debian or Ubuntu, and only
# what is missing. Usage: install-deps.sh [--build-only] [--demo] [--fuzz]
#   --build-only  just what builds the plug-in
#   --demo        also ffmpeg, for the demo
#   --fuzz        also clang and its sanitizer runtimes
set -euo pipefail

want_demo=0
want_fuzz=0
build_only=0
for arg in "$@"; do
  case "$arg" in
    --demo) want_demo=1 ;;
    --fuzz) want_fuzz=1 ;;
    --build-only) build_only=1 ;;
    *) echo "install-deps: unknown option $arg" >&2; exit 2 ;;
  esac
done

packages=(cmake make g++ g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
          googletest libgtest-dev libbenchmark-dev python3-pefile locales)
if [ "$build_only" = 1 ]; then
  packages=(cmake make g++-mingw-w64-i686 binutils-mingw-w64-i686)
fi
[ "$want_demo" = 1 ] && packages+=(ffmpeg)
[ "$want_fuzz" = 1 ] && packages+=(clang libclang-rt-dev)

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps: not a Debian or Ubuntu system; install these yourself: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

# Wine reads the ANSI code page from the locale, so the locales it is tested
# under must exist on the system.
missing_locales=()
[ "$build_only" = 1 ] || for l in zh_TW.UTF-8 en_US.UTF-8; do
  locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}" || missing_locales+=("$l")
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_locales[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" = 0 ]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "install-deps: need root or sudo to install: ${missing[*]} ${missing_locales[*]}" >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: adding the i386 architecture for wine32"
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  "${as_root[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "install-deps: generating locales ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    "${as_root[@]}" sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${as_root[@]}" locale-gen >/dev/null
fi
