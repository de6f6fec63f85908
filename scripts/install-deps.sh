#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what one make target needs on Debian or Ubuntu, and only what is
# missing. Usage: install-deps.sh SET...
#   plugin   the cross compiler for DAPPLE.EFP and efphost
#   win64    the cross compiler for dapple.dll and dapple-luma.exe, and zlib for it
#   frei0r   the native compiler and frei0r.h, for dapple.so (and zlib, as the
#            native builds hold dapple-luma too)
#   melt     melt, which runs dapple.so
#   mlt      MLT 7's headers and pkg-config, for the MLT module
#   luma     the native compiler and zlib, for dapple-luma
#   obs      libobs's headers, for the OBS module
#   wine     Wine, 32- and 64-bit, the locales it runs the programs under, and
#            util-linux (setsid, setpriv), which scripts/wine-run starts it with
#   demo     ffmpeg, for the demo's clips and previews
#   guides   Python, which makes the archives' guides from docs/
#   test     everything the tests use: GoogleTest, Google Benchmark, pefile,
#            melt, the stock frei0r modules and Xvfb that the editors'
#            projects use, GStreamer with its frei0r wrapper, and OBS Studio
#            (its own transitions, beside ours in libobs), chattr and setpriv
#            for the tests of immutable files and other users, and xwininfo
#            and ImageMagick's import, which find and keep OBS's dialog
#   fuzz     clang and its sanitizer runtimes
#   bench    gnuplot, for the benchmark's chart
#   pictures Kdenlive, OBS Studio, xdotool and Xvfb, for the guides' pictures
#   installer  NSIS (makensis), for the Windows installer
#   deb      dpkg-dev and lintian, for the Debian package, and debootstrap,
#            for the tests that install it in fresh Debian systems
set -euo pipefail

packages=(cmake make)
want_locales=0
for set in "$@"; do
  case "$set" in
    plugin) packages+=(g++-mingw-w64-i686 binutils-mingw-w64-i686) ;;
    win64) packages+=(g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 libz-mingw-w64-dev) ;;
    frei0r) packages+=(g++ frei0r-plugins-dev zlib1g-dev) ;;
    melt) packages+=(melt) ;;
    mlt) packages+=(g++ pkg-config libmlt-dev) ;;
    luma) packages+=(g++ zlib1g-dev) ;;
    obs) packages+=(g++ pkg-config libobs-dev) ;;
    wine) packages+=(wine wine32:i386 wine64 locales util-linux); want_locales=1 ;;
    demo) packages+=(ffmpeg) ;;
    guides) packages+=(python3) ;;
    test) packages+=(g++ googletest libgtest-dev libbenchmark-dev python3 python3-pefile melt frei0r-plugins xvfb xauth
                     libx11-dev gstreamer1.0-tools gstreamer1.0-plugins-bad obs-studio e2fsprogs util-linux
                     imagemagick x11-utils) ;;
    fuzz) packages+=(clang libclang-rt-dev) ;;
    bench) packages+=(gnuplot-nox) ;;
    pictures) packages+=(kdenlive obs-studio xdotool xvfb dbus-daemon ffmpeg melt) ;;
    deb) packages+=(dpkg-dev lintian debootstrap) ;;
    installer) packages+=(nsis) ;;
    *) echo "install-deps: unknown set $set" >&2; exit 2 ;;
  esac
done

if ! command -v dpkg-query >/dev/null; then
  echo "install-deps: not a Debian or Ubuntu system; install these yourself: ${packages[*]}" >&2
  exit 0
fi

missing=()
# A package installed for two architectures (one of them for 32-bit Wine)
# has a status line for each.
installed() { dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -qx 'install ok installed'; }
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  installed "$p" || missing+=("$p")
done

# Wine reads the ANSI code page from the locale, so the locales it runs
# under must exist on the system.
missing_locales=()
if [ "$want_locales" = 1 ]; then
  for l in zh_TW.UTF-8 en_US.UTF-8; do
    locale -a 2>/dev/null | grep -qix "${l/UTF-8/utf8}" || missing_locales+=("$l")
  done
fi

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
  echo "install-deps: missing: ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "install-deps: adding the i386 architecture, for 32-bit Wine"
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  echo "install-deps: updating the package lists"
  "${as_root[@]}" apt-get update -q | grep -v '^Hit:' || true
  # Say how much is coming before the long part starts: apt lists what it
  # would fetch, with sizes, without installing anything.
  fetch=$("${as_root[@]}" apt-get install -qq --print-uris "${missing[@]}" 2>/dev/null |
          awk '{ n++; bytes += $3 } END { if (n) printf "%d packages, %.0f MB", n, bytes / 1e6; else print "nothing" }' || true)
  echo "install-deps: installing these and what they need; to download: ${fetch:-unknown}."
  echo "install-deps: on a new machine this takes a few minutes; a line per package follows."
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "${missing[@]}" |
    grep --line-buffered -E '^(Get:|Unpacking|Setting up|Need to get)' | sed -u 's/^/  /' || true
  # The pipe hides apt's own status: check that everything is there now.
  for p in "${missing[@]}"; do
    if ! installed "$p"; then
      echo "install-deps: $p did not install; run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
  done
fi

if [ ${#missing_locales[@]} -gt 0 ]; then
  echo "install-deps: generating the locales ${missing_locales[*]}"
  for l in "${missing_locales[@]}"; do
    "${as_root[@]}" sed -i "s/^# *\(${l} UTF-8\)/\1/" /etc/locale.gen
    grep -q "^${l} UTF-8" /etc/locale.gen || echo "${l} UTF-8" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  done
  "${as_root[@]}" locale-gen >/dev/null
fi
echo "install-deps: done"
