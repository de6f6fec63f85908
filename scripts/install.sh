#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs DAPPLE for the MLT editors (melt, Kdenlive, Shotcut) from the
# folder this script is in, or removes it again. Needs nothing but a POSIX
# shell and the usual commands.
#
#   sh install.sh                     for you alone, under your home folder
#   sh install.sh --prefix /usr/local for every user (as root)
#   sh install.sh --uninstall [--prefix DIR]
#   sh install.sh --repair [--prefix DIR]  put back what a run that was
#                                     stopped had changed, when this system
#                                     cannot tell that it is not running
#   sh install.sh --force ...         also replace files of the same names
#   sh install.sh --kdenlive 22.12 ...  the composition for that Kdenlive
#                                     (else $DAPPLE_KDENLIVE, else for the
#                                     one found, else for 24.12 and later)
#   sh install.sh --ofx-dir DIR ...   the OpenFX bundle into DIR
#   DESTDIR=STAGE sh install.sh ...   everything under the folder STAGE, as
#                                     if it were /, for packaging
#
# What goes where:
#   frei0r/dapple.so          ~/.frei0r-1/lib/            PREFIX/lib/frei0r-1/
#   kdenlive/*.xml            ~/.local/share/kdenlive/transitions/
#                                                         PREFIX/share/kdenlive/transitions/
#                             (kdenlive/22.12/*.xml in their place for a
#                             Kdenlive older than 24.12)
#   maps/*.pgm                ~/.local/share/kdenlive/lumas/HD/ (wider than 1000
#                             pixels) or lumas/PAL/ (the others), and
#                             ~/.local/share/Meltytech/Shotcut/transitions/
#                                                         PREFIX/share/kdenlive/lumas/HD/ or PAL/
#                                                         (Shotcut has no system-wide folder)
#   mlt/                      only with --prefix /usr, for the system's MLT 7:
#                             libmltdapple.so into MLT's module folder
#                             (/usr/lib/x86_64-linux-gnu/mlt-7/ on Debian),
#                             dapple/ into /usr/share/mlt-7/, and
#                             kdenlive/dapple.xml into /usr/share/kdenlive/transitions/
#   obs/dapple/               ~/.config/obs-studio/plugins/dapple/, and the
#                             Flatpak's ~/.var/app/com.obsproject.Studio/config/
#                             obs-studio/plugins/dapple/ when that app is there
#                                                         PREFIX/lib/x86_64-linux-gnu/obs-plugins/
#                                                         (Debian's folder; lib/ on other systems) and
#                                                         PREFIX/share/obs/obs-plugins/dapple/
#   dapple.ofx.bundle/        --ofx-dir DIR; else the first full path in
#                             $OFX_PLUGIN_PATH, when it is set and may be
#                             written; else, as root (or with DESTDIR) with
#                             --prefix /usr/local or /usr, /usr/OFX/Plugins/
#                             (the one folder every OFX host reads); else
#                             nothing, and it says how
# (~/.local/share is $XDG_DATA_HOME, ~/.config $XDG_CONFIG_HOME, when set.)
#
# An install is all or nothing: every file is first copied beside its place
# under a name of its own (made exclusively), and only when all are copied
# are they renamed into place, each file they replace kept aside until the
# last is in place; a failure or an interruption (SIGINT, SIGTERM, SIGHUP)
# at any step puts everything back as it was. Each step is noted in a
# journal (dapple/journal, beside the record) before it is taken, a file's
# name before the file is made: a run that was killed outright leaves the
# journal, and the next run puts back from it what that run had done and
# removes the files it made, and only those. A run holds a lock (flock) on
# the record's folder, or on the nearest folder above it that is there,
# from start to end, so that a second run knows it is not alone; where
# there is no flock, the journal's process number and that process's start
# time tell a running install from a program that got the same number after
# a restart. A symbolic link or a folder where a file would go, a file
# of the same name that this package did not install (unless --force, which
# keeps it as FILE.dapple-old), or a folder that other users may write to,
# stops the install before anything is written. What it installed, and the
# folders it made, are recorded in dapple/installed.txt (under
# ~/.local/share, or PREFIX/share); a reinstall removes the files of an
# earlier install that it no longer installs (an OpenFX bundle in another
# folder), and uninstall removes just those files, where they still hold
# what was installed, and those folders, where they are empty.
set -u
me=install.sh
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
# echo would read a backslash in a name as an escape.
say() { printf '%s\n' "$*"; }
here=$(cd "$(dirname "$0")" && pwd) || exit 1

usage() {
  say "usage: sh $me [--prefix DIR] [--ofx-dir DIR] [--uninstall | --repair] [--force] [--kdenlive VERSION]"
}

# A word as a shell reads it back: in single quotes where it holds anything
# but letters, digits and -_./:=+@%, so that a printed command can be pasted.
quoted() {
  case "$1" in
    ''|*[!A-Za-z0-9_./:=+@%,-]*) printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")" ;;
    *) printf '%s' "$1" ;;
  esac
}
# This script as a command to paste, for the hints it prints.
script=$(quoted "$here/$me")

# A folder as a full path with no slash at its end ("/" itself becomes "").
full_path() {
  case "$1" in /*) p=$1 ;; *) p=$(pwd)/$1 ;; esac
  while [ "${p%/}" != "$p" ]; do p=${p%/}; done
  printf '%s' "$p"
}

system=0 prefix= ofx_given=0 ofx_dir= uninstall=0 repair=0 force=0 kdenlive_version=${DAPPLE_KDENLIVE:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || { usage >&2; exit 2; }; system=1; prefix=$2; shift 2 ;;
    --prefix=*) system=1; prefix=${1#--prefix=}; shift ;;
    --ofx-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; ofx_given=1; ofx_dir=$2; shift 2 ;;
    --ofx-dir=*) ofx_given=1; ofx_dir=${1#--ofx-dir=}; shift ;;
    --uninstall) uninstall=1; shift ;;
    --repair) repair=1; shift ;;
    --force) force=1; shift ;;
    --kdenlive) [ $# -ge 2 ] || { usage >&2; exit 2; }; kdenlive_version=$2; shift 2 ;;
    --kdenlive=*) kdenlive_version=${1#--kdenlive=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) say "$me: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
nl='
'
tab=$(printf '\t')
# The plan, the journal and the record hold one name a line, its fields
# parted by tabs: a folder whose name holds either is refused before
# anything is made, and named with the two shown as \t and \n.
shown() {  # (the _ keeps a line break at the end from being dropped)
  r=$(printf '%s_' "$1" | awk '{ gsub(/\t/, "\\t"); printf "%s%s", (NR > 1 ? "\\n" : ""), $0 }')
  printf '%s' "${r%_}"
}
refuse_odd() {  # refuse_odd WHAT NAME
  case "$2" in *"$tab"*|*"$nl"*)
    say "$me: $1 ($(shown "$2")) holds a tab or a line break in its name, which $me cannot install with; nothing was done" >&2
    exit 2 ;;
  esac
}
refuse_odd "this script's folder" "$here"
[ $system = 1 ] && refuse_odd "the --prefix folder" "$prefix"
[ $ofx_given = 1 ] && refuse_odd "the --ofx-dir folder" "$ofx_dir"
refuse_odd DESTDIR "${DESTDIR:-}"
if [ $system = 0 ]; then
  refuse_odd HOME "${HOME:-}"
  refuse_odd XDG_DATA_HOME "${XDG_DATA_HOME:-}"
  refuse_odd XDG_CONFIG_HOME "${XDG_CONFIG_HOME:-}"
fi
[ $uninstall = 1 ] && [ $repair = 1 ] && { say "$me: --uninstall and --repair are two runs: give one" >&2; exit 2; }
if [ $system = 1 ]; then
  [ -n "$prefix" ] || { say "$me: --prefix needs a folder, for example --prefix /usr/local" >&2; exit 2; }
  # "/" itself is a prefix too: its folders are /lib and /share.
  prefix=$(full_path "$prefix")
fi
if [ $ofx_given = 1 ]; then
  [ -n "$ofx_dir" ] || { say "$me: --ofx-dir needs a folder, for example --ofx-dir /usr/OFX/Plugins" >&2; exit 2; }
  ofx_dir=$(full_path "$ofx_dir")/
fi
# DESTDIR, as make install has it: every file goes under it, as if it were
# the root folder, and the record names the files as they will be once
# the tree is moved there.
D=
[ -n "${DESTDIR:-}" ] && D=$(full_path "$DESTDIR")
is_root=0
[ "$(id -u)" = 0 ] && is_root=1

if [ $system = 0 ]; then
  if [ -z "${HOME:-}" ]; then
    say "$me: HOME is not set; give --prefix DIR to install for every user" >&2
    exit 2
  fi
  # Files made in another user's home would belong to the wrong user.
  home_owner=$(ls -nd "$HOME" 2>/dev/null | awk '{ print $3 }')
  if [ -z "$D" ] && [ -n "$home_owner" ] && [ "$home_owner" != "$(id -u)" ]; then
    say "$me: HOME ($HOME) belongs to another user; run this as that user," \
         "or give --prefix DIR to install for every user" >&2
    exit 2
  fi
  data=${XDG_DATA_HOME:-$HOME/.local/share}
  config=${XDG_CONFIG_HOME:-$HOME/.config}
  frei0r_dir=$HOME/.frei0r-1/lib
  kdenlive_dir=$data/kdenlive
  shotcut_dir=$data/Meltytech/Shotcut/transitions
  obs_dir=$config/obs-studio/plugins
  # The Flatpak build of OBS keeps a user's modules in its own folder.
  flatpak_obs=$HOME/.var/app/com.obsproject.Studio
  if [ -d "$D$flatpak_obs" ]; then flatpak_obs_dir=$flatpak_obs/config/obs-studio/plugins; else flatpak_obs_dir=; fi
  record_dir=$D$data/dapple
  if [ $is_root = 1 ] && [ $uninstall = 0 ]; then
    say "$me: running as root with no --prefix: this is for root alone, under $HOME."
    say "$me: for every user, run: sh $script --prefix /usr/local"
  fi
else
  frei0r_dir=$prefix/lib/frei0r-1
  kdenlive_dir=$prefix/share/kdenlive
  shotcut_dir=
  obs_dir=
  # Debian's and Ubuntu's OBS read the multiarch folder, as their own
  # packages put modules there.
  if [ -d /usr/lib/x86_64-linux-gnu ]; then obs_lib=$prefix/lib/x86_64-linux-gnu/obs-plugins
  else obs_lib=$prefix/lib/obs-plugins; fi
  flatpak_obs_dir=
  record_dir=$D$prefix/share/dapple
fi
record=$record_dir/installed.txt

# The nearest of the folder $1 and those above it that is there, in $w:
# whether this user may make or write $1 is decided there.
nearest() {
  w=$1
  while [ ! -e "$w" ] && [ ! -L "$w" ]; do w=$(dirname "$w"); done
}

# The OpenFX bundle's folder. OFX hosts have no folder of a user's own:
# they read /usr/OFX/Plugins and the folders OFX_PLUGIN_PATH lists, which
# on Unix ':' separates. A name that is not a full path would depend on the
# folder the host starts in, so it is not used; empty entries are nothing.
ofx_why=
if [ $ofx_given = 0 ] && [ -n "${OFX_PLUGIN_PATH:-}" ]; then
  rest=$OFX_PLUGIN_PATH
  while :; do
    entry=${rest%%:*}
    case "$entry" in
      '') ;;
      /*) ofx_dir=$entry; break ;;
      *) [ $uninstall = 1 ] || say "$me: OFX_PLUGIN_PATH names $entry, which is not a full path (one that starts with /): not used" ;;
    esac
    case "$rest" in *:*) rest=${rest#*:} ;; *) break ;; esac
  done
  if [ -n "$ofx_dir" ]; then
    ofx_dir=$(full_path "$ofx_dir")/
    nearest "$D${ofx_dir}dapple.ofx.bundle"
    case "$ofx_dir" in *"$tab"*|*"$nl"*)
      ofx_why="OFX_PLUGIN_PATH names $(shown "${ofx_dir%/}"), which holds a tab or a line break: not used." ;;
    esac
    if [ -n "$ofx_why" ]; then :
    elif [ ! -d "$w" ]; then
      ofx_why="OFX_PLUGIN_PATH names ${ofx_dir%/}, but $w is not a folder."
    elif [ ! -w "$w" ]; then
      ofx_why="this user may not write to ${ofx_dir%/} (from OFX_PLUGIN_PATH)."
    fi
    [ -z "$ofx_why" ] || ofx_dir=
  fi
fi
# A --ofx-dir that is a file, or lies under one, is a mistake to name now,
# not a folder that cannot be made half-way through.
if [ $ofx_given = 1 ]; then
  nearest "$D${ofx_dir}dapple.ofx.bundle"
  if [ ! -d "$w" ]; then
    say "$me: --ofx-dir ${ofx_dir%/}: $w is not a folder; nothing was done" >&2
    exit 2
  fi
fi
if [ -z "$ofx_dir" ] && [ -z "$ofx_why" ]; then
  if [ $system = 1 ] && { [ "$prefix" = /usr ] || [ "$prefix" = /usr/local ]; } && { [ $is_root = 1 ] || [ -n "$D" ]; }; then
    ofx_dir=/usr/OFX/Plugins/
  elif [ $is_root = 0 ] && [ -z "$D" ]; then
    ofx_why="OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins, which only root may write."
    ofx_why="$ofx_why For every user: sudo sh $script --prefix /usr/local (in a root shell: sh $script --prefix /usr/local)."
  elif [ $system = 0 ]; then
    ofx_why="this install is for root alone, and OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins, for every user."
    ofx_why="$ofx_why To put it there: sh $script --prefix /usr/local (everything for every user), or add --ofx-dir /usr/OFX/Plugins."
  else
    ofx_why="OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins, which is outside the prefix $prefix."
    ofx_why="$ofx_why To put it there too, add --ofx-dir /usr/OFX/Plugins."
  fi
fi

# The plan: one line per file, "SOURCE<tab>DESTINATION<tab>MODE<tab>WHAT",
# DESTINATION under DESTDIR.
plan=
add() {
  plan="$plan$1$tab$D$2$tab$3$tab$4
"
}
for f in "$here"/frei0r/*.so; do
  [ -f "$f" ] && add "$f" "$frei0r_dir/${f##*/}" 755 "frei0r module (melt, Kdenlive)"
done
# Kdenlive before 24.12 keeps only the first keyframe of a description's
# default (the composition would never change), so it gets the description
# whose ramp is one switch. Its version: as given, else the package
# manager's, else the program's own answer (it needs no display for that,
# but writes its settings: into a folder of its own, removed at once).
find_kdenlive_version() {
  v=$(dpkg-query -W -f '${Version}' kdenlive 2>/dev/null | sed 's/^[0-9]*://; s/[^0-9.].*//')
  [ -n "$v" ] || v=$(rpm -q --qf '%{VERSION}' kdenlive 2>/dev/null | sed 's/[^0-9.].*//')
  if [ -z "$v" ] && command -v kdenlive >/dev/null 2>&1 && probe=$(mktemp -d "${TMPDIR:-/tmp}/dapple.XXXXXX"); then
    v=$(HOME=$probe XDG_CONFIG_HOME=$probe XDG_DATA_HOME=$probe XDG_CACHE_HOME=$probe QT_QPA_PLATFORM=offscreen \
        timeout 20 kdenlive --version 2>/dev/null </dev/null | sed -n 's/^kdenlive \([0-9][0-9.]*\).*/\1/p' | head -n 1)
    rm -rf "$probe"
  fi
  printf '%s\n' "$v"
}
kdenlive_for=
if [ $uninstall = 0 ] && [ -d "$here/kdenlive" ]; then
  case "$kdenlive_version" in *[!0-9.]*|.*|*.)
    say "$me: --kdenlive takes a version, such as 22.12, not $kdenlive_version" >&2; exit 2 ;;
  esac
  [ -n "$kdenlive_version" ] || kdenlive_version=$(find_kdenlive_version)
  major=${kdenlive_version%%.*} minor=${kdenlive_version#*.}
  minor=${minor%%.*}
  case "$major.$minor" in
    *[!0-9.]*|.*|*.) kdenlive_for= ;;
    *) if [ "$major" -lt 24 ] || { [ "$major" = 24 ] && [ "$minor" -lt 12 ]; }; then kdenlive_for=22.12; fi ;;
  esac
  case "$kdenlive_version" in
    '') say "$me: Kdenlive not found: its composition is for Kdenlive 24.12 and later" \
             "(for an older one: sh $script --kdenlive 22.12)" ;;
    *) say "$me: Kdenlive $kdenlive_version: its composition is for Kdenlive ${kdenlive_for:-24.12 and later}" ;;
  esac
fi
for f in "$here"/kdenlive/*.xml; do
  [ -f "$f" ] || continue
  [ -n "$kdenlive_for" ] && [ -f "$here/kdenlive/$kdenlive_for/${f##*/}" ] && f=$here/kdenlive/$kdenlive_for/${f##*/}
  add "$f" "$kdenlive_dir/transitions/${f##*/}" 644 "Kdenlive composition"
done
for f in "$here"/maps/*.pgm; do
  [ -f "$f" ] || continue
  name=${f##*/}
  size=${name##*-}
  width=${size%%x*}
  case "$width" in ''|*[!0-9]*) say "$me: cannot tell the width of map $name" >&2; exit 1 ;; esac
  if [ "$width" -gt 1000 ]; then folder=HD; else folder=PAL; fi
  add "$f" "$kdenlive_dir/lumas/$folder/$name" 644 "Kdenlive wipe map"
  [ -n "$shotcut_dir" ] && add "$f" "$shotcut_dir/$name" 644 "Shotcut wipe map"
done
# MLT's own transition: MLT reads its modules from one folder, the
# system's, so the module goes only where root installs for the system's
# MLT 7 (--prefix /usr), with its metadata in MLT's data folder and its
# Kdenlive composition.
if [ -f "$here/mlt/libmltdapple.so" ]; then
  mlt_modules=
  if [ $system = 1 ] && [ "$prefix" = /usr ]; then
    for d in /usr/lib/x86_64-linux-gnu/mlt-7 /usr/lib64/mlt-7 /usr/lib/mlt-7; do
      [ -d "$d" ] && { mlt_modules=$d; break; }
    done
  fi
  if [ -n "$mlt_modules" ] && [ -d /usr/share/mlt-7 ]; then
    add "$here/mlt/libmltdapple.so" "$mlt_modules/libmltdapple.so" 644 "MLT transition (melt, Kdenlive)"
    add "$here/mlt/dapple/transition_dapple.yml" /usr/share/mlt-7/dapple/transition_dapple.yml 644 "MLT transition's metadata"
    add "$here/mlt/kdenlive/dapple.xml" "$kdenlive_dir/transitions/dapple.xml" 644 "Kdenlive composition (MLT's own)"
  elif [ $uninstall = 0 ]; then
    if [ $system = 1 ] && [ "$prefix" = /usr ]; then
      say "$me: MLT 7 not found: MLT's own dapple transition is not installed (the frei0r one is)"
    else
      say "$me: MLT's own dapple transition goes only into the system's MLT 7:" \
           "as root, sh $script --prefix /usr (the frei0r one is installed here)"
    fi
  fi
fi
if [ -d "$here/obs/dapple" ]; then
  for f in $(cd "$here/obs/dapple" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); do
    if [ -n "$obs_dir" ]; then
      dest=$obs_dir/dapple/$f
    else
      case "$f" in
        bin/64bit/*) dest=$obs_lib/${f#bin/64bit/} ;;
        data/*) dest=$prefix/share/obs/obs-plugins/dapple/${f#data/} ;;
        *) continue ;;
      esac
    fi
    case "$f" in *.so) mode=755 ;; *) mode=644 ;; esac
    add "$here/obs/dapple/$f" "$dest" $mode "OBS Studio transition"
    [ -n "$flatpak_obs_dir" ] && add "$here/obs/dapple/$f" "$flatpak_obs_dir/dapple/$f" $mode "OBS Studio (Flatpak) transition"
  done
fi
if [ -d "$here/dapple.ofx.bundle" ] && [ -n "$ofx_dir" ]; then
  for f in $(cd "$here/dapple.ofx.bundle" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); do
    case "$f" in *.ofx) mode=755 ;; *) mode=644 ;; esac
    add "$here/dapple.ofx.bundle/$f" "${ofx_dir}dapple.ofx.bundle/$f" $mode "OpenFX transition (Resolve, Vegas)"
  done
fi
# The command-line tools, dapple-ffmpeg and the dapple-luma it runs:
# ~/.local/bin/, or PREFIX/bin/.
if [ $system = 1 ]; then bin_dir=$prefix/bin; else bin_dir=$HOME/.local/bin; fi
for f in "$here/dapple-ffmpeg" "$here/dapple-luma"; do
  [ -f "$f" ] && add "$f" "$bin_dir/${f##*/}" 755 "command-line tool"
done
if [ -z "$plan" ]; then
  say "$me: nothing to install next to this script in $here" >&2
  exit 1
fi

sum_of() { cksum < "$1" | awk '{ print $1 "-" $2 }'; }
# The sum an earlier install recorded for a file (named under DESTDIR), if
# it recorded one.
recorded_sum() {
  [ -f "$record" ] && awk -F "$tab" -v p="${1#"$D"}" '$1 == "file" && $2 == p { s = $3 } END { if (s != "") print s }' "$record"
}
reverse() { sed '1!G;h;$!d'; }

# ---- the journal ---------------------------------------------------------------
# One line a step, each written before the step: "pid N START BOOT LOCK"
# (the run's own, first: its process number, that process's start time and
# the boot it began in as /proc tells them, and 1 where it holds the lock),
# "dir DIR" (a folder it makes), "temp FILE" (a file it makes beside its
# place, to rename into place or to hold what a file held), "keep FILE" (a
# FILE.dapple-old that --force keeps), "lost FILE" (a FILE of those it found
# there already, so not its own), "placed DEST ASIDE" (DEST is replaced or
# removed next, ASIDE holding what it held, empty when DEST was not there)
# and "done" (everything in place).

# Removes the file $1, then the folders after it, each where it is empty:
# in one command where rm removes folders, so that a kill of this shell
# alone cannot come between the file's going and its folder's.
remove_then_folders() {
  rm -f -d -- "$@" 2>/dev/null && return 0
  rm -f -- "$1"
  shift
  for d do rmdir -- "$d" 2>/dev/null; done
  return 0
}

# undo JOURNAL puts back what that run did, last step first, unless it was
# done; then the files it made go (those it found there are not among
# them, nor any name this script does not give), the journal, and the
# folders it made where they are empty.
undo() {
  finished=0
  grep -qx 'done' "$1" && finished=1
  if [ $finished = 0 ]; then
    awk -F "$tab" '$1 == "placed"' "$1" | reverse | while IFS="$tab" read -r kind dest aside; do
      if [ -z "$aside" ]; then rm -f "$dest"
      elif [ -e "$aside" ]; then mv -f "$aside" "$dest"; fi
    done
  fi
  awk -F "$tab" -v f=$finished '$1 == "lost" { lost[$2] = 1 }
    $1 == "temp" || ($1 == "keep" && f == 0) { n++; made[n] = $2 }
    END { for (i = 1; i <= n; i++) if (!(made[i] in lost)) print made[i] }' "$1" |
    while IFS= read -r t; do
      case "${t##*/}" in .dapple.*|.dapple-old.*|*.dapple-old) rm -f "$t" ;; esac
    done
  set -- "$1"
  if [ $finished = 0 ]; then
    while IFS= read -r d; do [ -n "$d" ] && set -- "$@" "$d"; done <<DIRS
$(awk -F "$tab" '$1 == "dir" { print $2 }' "$1" | reverse)
DIRS
  fi
  remove_then_folders "$@"
}

# ---- the lock ----------------------------------------------------------------
# The start time of process $1 (clock ticks since boot, field 22 of its
# stat, after the name in brackets, which may hold spaces), where /proc has it.
started() {
  s=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  s=${s##*) }
  set -- $s
  printf '%s' "${20:-}"
}
# "-" where /proc does not say, so that the journal's fields stay in place.
my_start=$(started $$)
my_start=${my_start:--}
boot=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null)
boot=${boot:--}
# The journal of a run that is going or was killed. A run whose record's
# folder is not there yet begins it as .dapple-journal in the nearest folder
# above that is, notes there each folder it makes on the way, and then
# moves it into the record's folder.
find_journal() {
  journal=$record_dir/journal
  a=$record_dir
  while [ ! -f "$journal" ] && [ "$a" != / ]; do
    a=$(dirname "$a")
    [ -f "$a/.dapple-journal" ] && journal=$a/.dapple-journal
  done
}
busy() {
  find_journal
  p=$(sed -n '1s/^pid \([0-9][0-9]*\).*/\1/p' "$journal" 2>/dev/null)
  say "$me: another install or uninstall is running here${p:+ (process $p)}; nothing was done" >&2
  exit 1
}
# A run holds an exclusive flock on the nearest folder of the record's way
# that is there when it starts (fd 9, to its end), and makes the folders
# below only while it holds it. A run that began later, when more of them
# were there, locks a deeper one: so each run also asks for a shared lock
# on every folder above its own, which the earlier run's exclusive one
# refuses. A folder it cannot read, or no flock: no lock, and the journal's
# process number and start time decide alone.
locked=0
if command -v flock >/dev/null 2>&1; then
  tries=0
  while [ $tries -lt 5 ]; do
    tries=$((tries + 1))
    nearest "$record_dir"
    lock_dir=$w
    { [ -d "$lock_dir" ] && (exec 9<"$lock_dir") 2>/dev/null; } || break
    exec 9<"$lock_dir"
    flock -n 9 || busy
    # The folder may have gone (an uninstall that held it removes it) and
    # been made again: a lock on the one that went keeps no one out.
    if [ ! -e /dev/fd/9 ] || [ /dev/fd/9 -ef "$lock_dir" ]; then locked=1; break; fi
    exec 9<&-
  done
  [ $locked = 1 ] || [ $tries -lt 5 ] || busy
  up=$lock_dir
  while [ $locked = 1 ] && [ "$up" != / ]; do
    up=$(dirname "$up")
    flock -s -n 8 8<"$up" 2>/dev/null
    [ $? = 1 ] && busy
  done
fi

# A journal left here: one a run that is going holds, or one a run that was
# killed left. The first line tells which: a run that held the lock this run
# now holds has ended; else a process of that number that began at that
# time, in this boot, is still going (a process that only has its number,
# after a restart, is another program); where neither can tell, any
# process of that number counts, and --repair is the way past it.
undone=0
find_journal
if [ -f "$journal" ]; then
  set -- $(sed -n '1s/^pid //p' "$journal")
  jpid=${1:-} jstart=${2:-} jboot=${3:-} jlock=${4:-0}
  live=0
  if [ "$jpid" = $$ ]; then live=0
  elif [ -z "$jpid" ]; then
    # No first line yet: its run has only just begun, unless the lock says it has ended.
    [ $locked = 1 ] || live=2
  elif [ $locked = 1 ] && [ "$jlock" = 1 ]; then live=0
  elif [ -n "$jstart" ] && [ "$jstart" != - ] && [ "$my_start" != - ]; then
    [ "$jboot" = "$boot" ] && [ "$(started "$jpid")" = "$jstart" ] && live=1
  elif kill -0 "$jpid" 2>/dev/null || [ -d "/proc/$jpid" ]; then live=2
  fi
  # --repair is the user's word where this cannot tell, never against a
  # lock or a start time that says the run is going.
  [ $repair = 1 ] && [ $live = 2 ] && live=0
  if [ $live != 0 ]; then
    say "$me: another install or uninstall is running here${jpid:+ (process $jpid)}; nothing was done" >&2
    if [ $live = 2 ]; then
      again="sh $script"
      [ $system = 1 ] && again="$again --prefix $(quoted "$prefix")"
      say "$me: if none is (after a restart its number can be another program's), put back what it" \
           "had changed with: $again --repair" >&2
    fi
    exit 1
  fi
  undo "$journal"
  undone=1
  if [ $finished = 1 ]; then
    say "$me: an earlier run here was stopped at its end: removed the temporary files it left"
  else
    say "$me: an earlier run here was stopped part-way: put back what it had changed, and removed its temporary files"
  fi
fi
if [ $repair = 1 ]; then
  [ $undone = 1 ] || say "$me: no run was stopped part-way here: nothing to put back"
  exit 0
fi

# ---- uninstall ---------------------------------------------------------------
if [ $uninstall = 1 ]; then
  if [ -f "$record" ]; then
    # What the record names: files that still hold what was installed...
    left=
    while IFS="$tab" read -r kind path sum; do
      [ "$kind" = file ] || continue
      f=$D$path
      if [ -L "$f" ]; then
        say "left     $f (a symbolic link, not a file this package installed)"
      elif [ -f "$f" ] && [ "$(sum_of "$f")" = "$sum" ]; then
        rm -f "$f" && say "removed  $f"
      elif [ -e "$f" ]; then
        say "left     $f (changed since it was installed)"
        left="${left}file$tab$path$tab$sum$nl"
      fi
    done < "$record"
    dirs=$(awk -F "$tab" '$1 == "dir" { print $2 }' "$record" | reverse)
    # ...and the folders it made, innermost first, where they are empty.
    for pass in 1 2; do  # a folder made by an earlier install may hold one made later
      printf '%s\n' "$dirs" | while IFS= read -r d; do
        [ -n "$d" ] && [ -d "$D$d" ] && [ ! -L "$D$d" ] && rmdir "$D$d" 2>/dev/null && say "removed  $D$d/"
      done
    done
    # The record, then its folder and those that held it: in one command,
    # so that no kill leaves a folder of ours that no record names.
    set -- "$record" "$record_dir"
    while IFS= read -r d; do
      [ -n "$d" ] && [ "$D$d" != "$record_dir" ] && [ -d "$D$d" ] && [ ! -L "$D$d" ] && set -- "$@" "$D$d"
    done <<HOLDERS
$(printf '%s\n' "$dirs" | awk '{ print gsub("/", "/") "\t" $0 }' | LC_ALL=C sort -t "$tab" -k1,1nr | cut -f2-)
HOLDERS
    there=$(shift; for d do say "$d"; done)
    remove_then_folders "$@"
    printf '%s\n' "$there" | while IFS= read -r d; do [ -n "$d" ] && [ ! -d "$d" ] && say "removed  $d/"; done
    # What is left stays on record, so that another uninstall, once those
    # files are gone, removes the folders too.
    kept=$(printf '%s\n' "$dirs" | while IFS= read -r d; do [ -n "$d" ] && [ -d "$D$d" ] && printf 'dir\t%s\n' "$d"; done)
    if [ -n "$left$kept" ] && mkdir -p "$record_dir" 2>/dev/null; then
      printf '%s' "$left" > "$record"
      [ -n "$kept" ] && printf '%s\n' "$kept" | reverse >> "$record"
    fi
  else
    # An install made before installs were recorded: its files, where they
    # hold exactly what this package has; no folder is removed.
    found=0
    while IFS="$tab" read -r src dest mode what; do
      [ -n "$dest" ] || continue
      if [ -L "$dest" ]; then
        say "left     $dest (a symbolic link, not a file this package installs)"
      elif [ -f "$dest" ] && cmp -s "$src" "$dest"; then
        rm -f "$dest" && say "removed  $dest" && found=1
      fi
    done <<PLAN
$plan
PLAN
    [ $found = 1 ] || say "$me: DAPPLE is not installed here (no $record), nothing to remove"
  fi
  exit 0
fi

# ---- install -----------------------------------------------------------------
# Nothing is written while a link or a folder stands where a file would go,
# or a file of the same name that this package did not put there.
conflicts= foreign=
while IFS="$tab" read -r src dest mode what; do
  [ -n "$dest" ] || continue
  if [ -L "$dest" ]; then conflicts="$conflicts  $dest is a symbolic link$nl"
  elif [ -e "$dest" ] && [ ! -f "$dest" ]; then conflicts="$conflicts  $dest is not a regular file$nl"
  elif [ -f "$dest" ] && ! cmp -s "$src" "$dest"; then
    if [ "$(recorded_sum "$dest")" != "$(sum_of "$dest")" ]; then
      foreign="$foreign$dest$nl"
      # --force keeps it under a name that must be free.
      if [ $force = 1 ] && { [ -e "$dest.dapple-old" ] || [ -L "$dest.dapple-old" ]; }; then
        conflicts="$conflicts  $dest.dapple-old, where $dest would be kept, is there already$nl"
      fi
    fi
  fi
done <<PLAN
$plan
PLAN
if [ -n "$conflicts" ]; then
  say "$me: these stand where files would go; nothing was installed:" >&2
  printf '%s' "$conflicts" >&2
  say "$me: move them away and try again" >&2
  exit 1
fi
if [ -n "$foreign" ] && [ $force = 0 ]; then
  say "$me: these files were not installed by DAPPLE (or were changed since); nothing was installed:" >&2
  printf '%s' "$foreign" | sed 's/^/  /' >&2
  say "$me: move them away, or run again with --force to replace them (each is kept as FILE.dapple-old)" >&2
  exit 1
fi

# Files an earlier install put where this one puts none (the OpenFX bundle
# in a folder that OFX_PLUGIN_PATH no longer names): those that still hold
# what was installed are removed with the install; the others stay, on the
# record, and are named.
stale= kept_stale= left_stale= old_dirs=
if [ -f "$record" ]; then
  old_dirs=$(awk -F "$tab" '$1 == "dir" { print $2 }' "$record")
  planned=$(printf '%s' "$plan" | awk -F "$tab" -v n=${#D} '{ print substr($2, n + 1) }')
  while IFS="$tab" read -r path sum; do
    [ -n "$path" ] || continue
    f=$D$path
    if [ -L "$f" ]; then left_stale="${left_stale}left     $f (a symbolic link, not a file this package installed)$nl"
    elif [ -f "$f" ] && [ "$(sum_of "$f")" = "$sum" ] && [ -w "$(dirname "$f")" ]; then stale="$stale$f$nl"
    elif [ -e "$f" ]; then
      kept_stale="${kept_stale}file$tab$path$tab$sum$nl"
      if [ -f "$f" ] && [ "$(sum_of "$f")" = "$sum" ]; then
        left_stale="${left_stale}left     $f (installed before; its folder may not be written)$nl"
      else
        left_stale="${left_stale}left     $f (installed before, and changed since)$nl"
      fi
    fi
  done <<STALE
$(PLANNED=$planned awk -F "$tab" 'BEGIN { n = split(ENVIRON["PLANNED"], a, "\n"); for (i = 1; i <= n; i++) p[a[i]] = 1 }
  $1 == "file" && !($2 in p) { print $2 "\t" $3 }' "$record")
STALE
fi

# Folders that other users may write to, without the sticky bit, would let
# them swap a file of ours for one of theirs between two steps. A link's own
# mode means nothing (a link is always rwxrwxrwx): where a folder on the way
# is a link (Debian's /usr/lib/frei0r-1, say), the folder it leads to is
# checked, and that folder's own parents too.
unsafe=
# Prints each such folder of the path and its parents, one a line; it runs
# in a subshell of its own, so that the chain of the folder a link leads to keeps its own variables.
unsafe_folders() {
  d=$1
  while [ -n "$d" ]; do
    if [ -L "$d" ] && [ -d "$d" ]; then
      (unsafe_folders "$(cd -P -- "$d" && pwd -P)")
    elif [ -d "$d" ] && [ -n "$(find "$d" -maxdepth 0 -perm -0002 ! -perm -1000 2>/dev/null)" ]; then
      printf '%s\n' "$d"
    fi
    up=$(dirname "$d")
    [ "$up" = "$d" ] && break
    d=$up
  done
}
while IFS= read -r folder; do
  [ -n "$folder" ] || continue
  while IFS= read -r d; do
    [ -n "$d" ] || continue
    case "$unsafe" in *"  $d$nl"*) ;; *) unsafe="$unsafe  $d$nl" ;; esac
  done <<UNSAFE
$(unsafe_folders "$folder")
UNSAFE
done <<FOLDERS
$(printf '%s' "$plan" | awk -F "$tab" '{ print $2 }' | sed 's|/[^/]*$||' | LC_ALL=C sort -u)
$record_dir
FOLDERS
if [ -n "$unsafe" ]; then
  say "$me: other users may write to these folders, so files put there could be swapped; nothing was installed:" >&2
  printf '%s' "$unsafe" >&2
  say "$me: take away their write permission (chmod o-w) or install elsewhere" >&2
  exit 1
fi

# From its first line on, the journal holds every step.
journal_open=0 made_dirs= placed=
rollback() {
  [ -f "$journal" ] || journal=$record_dir/journal  # moved, just before a signal
  [ $journal_open = 1 ] && undo "$journal"
}
fail() {
  say "$me: $1; nothing was installed${placed:+ (what was there before is back)}" >&2
  rollback
  exit 1
}
interrupted() {
  trap '' INT TERM HUP
  say "$me: interrupted by SIG$1; nothing was installed${placed:+ (what was there before is back)}" >&2
  rollback
  exit "$2"
}
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP
note() {
  printf '%s\n' "$1" >> "$journal" 2>/dev/null || fail "cannot write $journal"
}

# Makes a folder and the ones above it that are missing, each noted first.
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")"
  note "dir$tab$1"
  if ! out=$(mkdir "$1" 2>&1); then
    fail "cannot make the folder $1: ${out##*: }"
  fi
  made_dirs="$made_dirs$1$nl"
}

# Makes the file $1, empty, readable by this user alone, exclusively (the
# shell's noclobber), its name noted in the journal as $2 first: a run
# killed at any moment has named every file it made. A file that was there
# already is noted as not its own.
made_files=0
make_file() {
  note "$2$tab$1"
  if ! out=$( (umask 077; set -C; : > "$1") 2>&1); then
    { [ -e "$1" ] || [ -L "$1" ]; } && note "lost$tab$1"
    fail "cannot write to the folder $(dirname "$1"): ${out##*: }"
  fi
}
# A new file beside $1, in $t: .dapple.* for a file to come, or $2
# (.dapple-old.*) for one kept aside, the run's own random token making
# the name one no other file has.
token=$(od -An -N6 -tx1 /dev/urandom 2>/dev/null | tr -d ' \n')
[ -n "$token" ] || token=$$
temp_beside() {
  made_files=$((made_files + 1))
  t=$(dirname "$1")/${2:-.dapple}.$token-$made_files
  make_file "$t" temp
}

# The journal: in the record's folder, or, until that is made, in the
# nearest folder above it.
if [ -d "$record_dir" ]; then journal=$record_dir/journal
else
  nearest "$record_dir"
  [ -d "$w" ] || fail "cannot make the folder $record_dir: $w is not a folder"
  journal=$w/.dapple-journal
fi
if ! out=$( (set -C; printf 'pid %s %s %s %s\n' $$ "$my_start" "$boot" $locked > "$journal") 2>&1); then
  [ -e "$journal" ] && fail "another install or uninstall has just started here"
  fail "cannot write to the folder $(dirname "$journal"): ${out##*: }"
fi
journal_open=1
make_dir "$record_dir"
if [ "$journal" != "$record_dir/journal" ]; then
  if ! out=$(mv -f "$journal" "$record_dir/journal" 2>&1); then fail "cannot write $record_dir/journal: ${out##*: }"; fi
  journal=$record_dir/journal
fi

# Phase one: every file copied beside its place. The loop reads a
# here-document, not a pipe, so that it runs in this shell: what it records,
# and a failure's exit, hold for the rest of the script.
moves=
while IFS="$tab" read -r src dest mode what; do
  [ -n "$dest" ] || continue  # the plan's own last line end
  make_dir "$(dirname "$dest")"
  temp_beside "$dest"
  if ! out=$(cp "$src" "$t" 2>&1 && chmod "$mode" "$t" 2>&1); then
    fail "cannot write to the folder $(dirname "$dest"): ${out##*: }"
  fi
  moves="$moves$t$tab$dest$nl"
done <<PLAN
$plan
PLAN

# The record of this install: its files, those of earlier installs that
# stay, and the folders it (or an earlier install) made, as they will be
# named without DESTDIR.
temp_beside "$record"
{
  printf '%s\n' "$old_dirs" | while IFS= read -r d; do [ -n "$d" ] && [ -d "$D$d" ] && printf 'dir\t%s\n' "$d"; done
  printf '%s' "$made_dirs" | while IFS= read -r d; do case "$d" in "$D"/*) printf 'dir\t%s\n' "${d#"$D"}" ;; esac; done
  printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
    [ -n "$dest" ] && printf 'file\t%s\t%s\n' "${dest#"$D"}" "$(sum_of "$src")"
  done
  printf '%s' "$kept_stale"
} > "$t" || fail "cannot write $record"
chmod 644 "$t"
moves="$moves$t$tab$record$nl"

# Phase two: the earlier install's files that go, then all of this one's
# into place, each file they replace or remove kept aside until the last
# one is in place.
keep_aside() {
  temp_beside "$1" .dapple-old
  aside=$t
  if ! out=$(cp -p "$1" "$aside" 2>&1); then fail "cannot keep a copy of $1: ${out##*: }"; fi
}
while IFS= read -r dest; do
  [ -n "$dest" ] || continue
  keep_aside "$dest"
  note "placed$tab$dest$tab$aside"
  placed=1
  if ! out=$(rm -f "$dest" 2>&1); then fail "cannot remove $dest: ${out##*: }"; fi
done <<STALE
$stale
STALE
while IFS="$tab" read -r new dest; do
  [ -n "$dest" ] || continue
  aside=
  if [ -e "$dest" ]; then
    keep_aside "$dest"
    case "$nl$foreign" in *"$nl$dest$nl"*)
      make_file "$dest.dapple-old" keep
      if ! out=$(cp -p "$dest" "$dest.dapple-old" 2>&1); then fail "cannot keep $dest as $dest.dapple-old: ${out##*: }"; fi ;;
    esac
  fi
  note "placed$tab$dest$tab$aside"
  placed=1
  if ! out=$(mv -f "$new" "$dest" 2>&1); then fail "cannot put $dest in place: ${out##*: }"; fi
done <<MOVES
$moves
MOVES
trap '' INT TERM HUP
note 'done'
undo "$journal"
printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
  [ -n "$dest" ] && say "installed $dest   ($what)"
done
printf '%s' "$stale" | while IFS= read -r f; do
  [ -n "$f" ] && say "removed  $f (installed before, where this install puts none)"
done
printf '%s' "$left_stale"
# The folders an earlier install made that nothing is left in.
for pass in 1 2; do
  printf '%s\n' "$old_dirs" | reverse | while IFS= read -r d; do
    [ -n "$d" ] && [ -d "$D$d" ] && [ ! -L "$D$d" ] && rmdir "$D$d" 2>/dev/null && say "removed  $D$d/"
  done
done
printf '%s' "$foreign" | while IFS= read -r f; do
  [ -n "$f" ] && say "$me: kept the file that was there as $f.dapple-old"
done
if [ -d "$here/dapple.ofx.bundle" ] && [ -z "$ofx_dir" ]; then
  again="sh $script"
  [ $system = 1 ] && again="$again --prefix $(quoted "$prefix")"
  say "$me: the OpenFX bundle is not installed: $ofx_why"
  say "$me: for a folder that your OFX host reads (one in its OFX_PLUGIN_PATH): $again --ofx-dir DIR"
fi
if [ $system = 1 ]; then
  case "$prefix" in
    /usr|/usr/local) ;;
    *) say "$me: MLT looks for frei0r modules in /usr/lib/frei0r-1, /usr/local/lib/frei0r-1 and ~/.frei0r-1/lib;" \
            "so set FREI0R_PATH=$(quoted "$frei0r_dir")" ;;
  esac
  if [ -d "$here/obs/dapple" ]; then
    say "$me: OBS Studio finds modules under a prefix only when it was built for that prefix;" \
         "otherwise set OBS_PLUGINS_PATH=$(quoted "$obs_lib") and OBS_PLUGINS_DATA_PATH=$(quoted "$prefix/share/obs/obs-plugins")"
  fi
fi
exit 0
