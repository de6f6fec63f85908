#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs DAPPLE for the MLT editors (melt, Kdenlive, Shotcut) from the
# folder this script is in, or removes it again. Needs nothing but a POSIX
# shell and the usual commands.
#
#   sh install.sh                     for you alone, under your home folder
#   sh install.sh --prefix /usr/local for every user (as root)
#   sh install.sh --uninstall [--prefix DIR]
#
# What goes where:
#   frei0r/dapple.so          ~/.frei0r-1/lib/            PREFIX/lib/frei0r-1/
#   kdenlive/*.xml            ~/.local/share/kdenlive/transitions/
#                                                         PREFIX/share/kdenlive/transitions/
#   maps/*.pgm                ~/.local/share/kdenlive/lumas/HD/ (wider than 1000
#                             pixels) or lumas/PAL/ (the others), and
#                             ~/.local/share/Meltytech/Shotcut/transitions/
#                                                         PREFIX/share/kdenlive/lumas/HD/ or PAL/
#                                                         (Shotcut has no system-wide folder)
#   obs/dapple/               ~/.config/obs-studio/plugins/dapple/
#                                                         PREFIX/lib/obs-plugins/dapple.so and
#                                                         PREFIX/share/obs/obs-plugins/dapple/
#   dapple.ofx.bundle/        the first folder of $OFX_PLUGIN_PATH when set;
#                             else, with --prefix, /usr/OFX/Plugins/ (the one
#                             folder every OFX host reads); else nothing, and
#                             it says how
# (~/.local/share is $XDG_DATA_HOME, ~/.config $XDG_CONFIG_HOME, when set.)
#
# An install is all or nothing: every file is first copied beside its place
# under a name of its own, and only when all are copied are they renamed
# into place. A symbolic link or a folder where a file would go stops the
# install before anything is written. Uninstall removes only regular files
# that hold exactly what this package installs, and then the folders it
# would have made, if they are empty.
set -u
me=install.sh
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
here=$(cd "$(dirname "$0")" && pwd) || exit 1

usage() {
  echo "usage: sh $me [--prefix DIR] [--uninstall]"
}

prefix= uninstall=0
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || { usage >&2; exit 2; }; prefix=$2; shift 2 ;;
    --prefix=*) prefix=${1#--prefix=}; shift ;;
    --uninstall) uninstall=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "$me: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
case "$prefix" in
  ''|/*) ;;
  *) prefix=$(pwd)/$prefix ;;
esac
prefix=${prefix%/}
nl='
'

if [ -z "$prefix" ]; then
  if [ -z "${HOME:-}" ]; then
    echo "$me: HOME is not set; give --prefix DIR to install for every user" >&2
    exit 2
  fi
  data=${XDG_DATA_HOME:-$HOME/.local/share}
  config=${XDG_CONFIG_HOME:-$HOME/.config}
  frei0r_dir=$HOME/.frei0r-1/lib
  kdenlive_dir=$data/kdenlive
  shotcut_dir=$data/Meltytech/Shotcut/transitions
  obs_dir=$config/obs-studio/plugins
  # The folders this script may make, innermost last: they are removed on
  # uninstall when empty. Folders every system has (~/.local/share,
  # ~/.config, PREFIX/lib, PREFIX/share) are not among them.
  own_dirs="$HOME/.frei0r-1$nl$frei0r_dir$nl$kdenlive_dir$nl$kdenlive_dir/transitions$nl$kdenlive_dir/lumas
$kdenlive_dir/lumas/HD$nl$kdenlive_dir/lumas/PAL$nl$data/Meltytech$nl$data/Meltytech/Shotcut$nl$shotcut_dir
$config/obs-studio$nl$obs_dir$nl$obs_dir/dapple$nl$obs_dir/dapple/bin$nl$obs_dir/dapple/bin/64bit
$obs_dir/dapple/data$nl$obs_dir/dapple/data/locale"
  if [ "$(id -u)" = 0 ]; then
    echo "$me: running as root with no --prefix: this is for root alone, under $HOME."
    echo "$me: for every user, run: sh $here/$me --prefix /usr/local"
  fi
else
  frei0r_dir=$prefix/lib/frei0r-1
  kdenlive_dir=$prefix/share/kdenlive
  shotcut_dir=
  obs_dir=
  own_dirs="$frei0r_dir$nl$kdenlive_dir$nl$kdenlive_dir/transitions$nl$kdenlive_dir/lumas$nl$kdenlive_dir/lumas/HD
$kdenlive_dir/lumas/PAL$nl$prefix/lib/obs-plugins$nl$prefix/share/obs$nl$prefix/share/obs/obs-plugins
$prefix/share/obs/obs-plugins/dapple$nl$prefix/share/obs/obs-plugins/dapple/locale"
fi

# OFX hosts have no folder of a user's own: OFX_PLUGIN_PATH, or the
# system's.
ofx_dir=
if [ -n "${OFX_PLUGIN_PATH:-}" ]; then
  ofx_dir=${OFX_PLUGIN_PATH%%:*}
  case "$ofx_dir" in /*) ;; *) ofx_dir=$(pwd)/$ofx_dir ;; esac
  ofx_dir=${ofx_dir%/}
elif [ -n "$prefix" ]; then
  ofx_dir=/usr/OFX/Plugins
  own_dirs="$own_dirs$nl/usr/OFX$nl/usr/OFX/Plugins"
fi
[ -n "$ofx_dir" ] && own_dirs="$own_dirs$nl$ofx_dir/dapple.ofx.bundle$nl$ofx_dir/dapple.ofx.bundle/Contents
$ofx_dir/dapple.ofx.bundle/Contents/Linux-x86-64"

# The plan: one line per file, "SOURCE<tab>DESTINATION<tab>MODE<tab>WHAT".
tab=$(printf '\t')
plan=
add() {
  plan="$plan$1$tab$2$tab$3$tab$4
"
}
for f in "$here"/frei0r/*.so; do
  [ -f "$f" ] && add "$f" "$frei0r_dir/${f##*/}" 755 "frei0r module (melt, Kdenlive)"
done
for f in "$here"/kdenlive/*.xml; do
  [ -f "$f" ] && add "$f" "$kdenlive_dir/transitions/${f##*/}" 644 "Kdenlive composition"
done
for f in "$here"/maps/*.pgm; do
  [ -f "$f" ] || continue
  name=${f##*/}
  size=${name##*-}
  width=${size%%x*}
  case "$width" in ''|*[!0-9]*) echo "$me: cannot tell the width of map $name" >&2; exit 1 ;; esac
  if [ "$width" -gt 1000 ]; then folder=HD; else folder=PAL; fi
  add "$f" "$kdenlive_dir/lumas/$folder/$name" 644 "Kdenlive wipe map"
  [ -n "$shotcut_dir" ] && add "$f" "$shotcut_dir/$name" 644 "Shotcut wipe map"
done
if [ -d "$here/obs/dapple" ]; then
  for f in $(cd "$here/obs/dapple" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); do
    if [ -n "$obs_dir" ]; then
      dest=$obs_dir/dapple/$f
    else
      case "$f" in
        bin/64bit/*) dest=$prefix/lib/obs-plugins/${f#bin/64bit/} ;;
        data/*) dest=$prefix/share/obs/obs-plugins/dapple/${f#data/} ;;
        *) continue ;;
      esac
    fi
    case "$f" in *.so) mode=755 ;; *) mode=644 ;; esac
    add "$here/obs/dapple/$f" "$dest" $mode "OBS Studio transition"
  done
fi
if [ -d "$here/dapple.ofx.bundle" ] && [ -n "$ofx_dir" ]; then
  for f in $(cd "$here/dapple.ofx.bundle" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); do
    case "$f" in *.ofx) mode=755 ;; *) mode=644 ;; esac
    add "$here/dapple.ofx.bundle/$f" "$ofx_dir/dapple.ofx.bundle/$f" $mode "OpenFX transition (Resolve, Vegas)"
  done
fi
if [ -z "$plan" ]; then
  echo "$me: nothing to install next to this script in $here" >&2
  exit 1
fi

# ---- uninstall ---------------------------------------------------------------
if [ $uninstall = 1 ]; then
  printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
    if [ -L "$dest" ]; then
      echo "left     $dest (a symbolic link, not a file this package installs)"
    elif [ -f "$dest" ] && cmp -s "$src" "$dest"; then
      rm -f "$dest" && echo "removed  $dest"
    elif [ -e "$dest" ]; then
      echo "left     $dest (not the file this package installs)"
    fi
  done
  printf '%s\n' "$own_dirs" | sed '1!G;h;$!d' | while IFS= read -r d; do
    [ -d "$d" ] && [ ! -L "$d" ] && rmdir "$d" 2>/dev/null && echo "removed  $d/"
  done
  exit 0
fi

# ---- install -----------------------------------------------------------------
# Nothing is written while a link or a folder stands where a file would go.
conflicts=$(printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
  if [ -L "$dest" ]; then echo "  $dest is a symbolic link"
  elif [ -e "$dest" ] && [ ! -f "$dest" ]; then echo "  $dest is not a regular file"
  fi
done)
if [ -n "$conflicts" ]; then
  echo "$me: these stand where files would go; nothing was installed:" >&2
  echo "$conflicts" >&2
  echo "$me: move them away and try again" >&2
  exit 1
fi

# Lists of one path (or "TEMP<tab>DEST") a line.
made_dirs=
moves=
rollback() {
  printf '%s' "$moves" | while IFS="$tab" read -r t dest; do rm -f "$t"; done
  printf '%s' "$made_dirs" | sed '1!G;h;$!d' | while IFS= read -r d; do rmdir "$d" 2>/dev/null; done
}
fail() {
  echo "$me: $1; nothing was installed" >&2
  rollback
  exit 1
}

# Makes a folder and the ones above it that are missing, remembering them.
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")"
  if ! out=$(mkdir "$1" 2>&1); then
    fail "cannot make the folder $1: ${out##*: }"
  fi
  made_dirs="$made_dirs$1$nl"
}

# Phase one: every file copied beside its place, under a name no other file
# has (made with noclobber, which creates exclusively). The loop reads a
# here-document, not a pipe, so that it runs in this shell: what it records,
# and a failure's exit, hold for the rest of the script.
while IFS="$tab" read -r src dest mode what; do
  [ -n "$dest" ] || continue  # the plan's own last line end
  dir=$(dirname "$dest")
  make_dir "$dir"
  n=0
  while :; do
    temp="$dir/.${dest##*/}.$$.$n"
    if reason=$( (set -C; : > "$temp") 2>&1); then break; fi
    if [ -e "$temp" ] && [ $n -lt 100 ]; then n=$((n + 1)); continue; fi
    fail "cannot write to the folder $dir: ${reason##*: }"
  done
  moves="$moves$temp$tab$dest$nl"
  if ! out=$(cp "$src" "$temp" 2>&1 && chmod "$mode" "$temp" 2>&1); then
    fail "cannot write to the folder $dir: ${out##*: }"
  fi
done <<PLAN
$plan
PLAN

# Phase two: all of them into place.
if ! printf '%s' "$moves" | while IFS="$tab" read -r t dest; do mv -f "$t" "$dest" || exit 1; done; then
  echo "$me: some files could not be put in place (see above)" >&2
  rollback
  exit 1
fi
printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
  echo "installed $dest   ($what)"
done
if [ -d "$here/dapple.ofx.bundle" ] && [ -z "$ofx_dir" ]; then
  echo "$me: the OpenFX bundle is not installed: OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins," \
       "which needs root. Run as root: sh $here/$me --prefix /usr/local, or copy it yourself:" \
       "sudo mkdir -p /usr/OFX/Plugins && sudo cp -r $here/dapple.ofx.bundle /usr/OFX/Plugins/;" \
       "or set OFX_PLUGIN_PATH to a folder your host reads and run this again."
fi
if [ -n "$prefix" ]; then
  case "$prefix" in
    /usr|/usr/local) ;;
    *) echo "$me: MLT looks for frei0r modules in /usr/lib/frei0r-1, /usr/local/lib/frei0r-1 and ~/.frei0r-1/lib;" \
            "for $frei0r_dir set FREI0R_PATH" ;;
  esac
  if [ -d "$here/obs/dapple" ]; then
    echo "$me: OBS Studio finds modules under a prefix only when it was built for that prefix;" \
         "otherwise set OBS_PLUGINS_PATH=$prefix/lib/obs-plugins and OBS_PLUGINS_DATA_PATH=$prefix/share/obs/obs-plugins"
  fi
fi
exit 0
