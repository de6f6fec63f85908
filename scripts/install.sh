#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs DAPPLE for the MLT editors (melt, Kdenlive, Shotcut) from the
# folder this script is in, or removes it again. Needs nothing but a POSIX
# shell and the usual commands.
#
#   sh install.sh                     for you alone, under your home folder
#   sh install.sh --prefix /usr/local for every user (as root)
#   sh install.sh --uninstall [--prefix DIR]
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
# under a name of its own (made exclusively, with mktemp), and only when all
# are copied are they renamed into place, each file they replace kept aside
# until the last is in place; a failure or an interruption (SIGINT, SIGTERM,
# SIGHUP) at any step puts everything back as it was. Each step is noted
# first in a journal (dapple/journal, beside the record) that also keeps a
# second run out while one runs: a run that was killed outright leaves it,
# and the next run puts back what that run had done from it and removes its
# temporary files. A symbolic link or a folder where a file would go, a file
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
here=$(cd "$(dirname "$0")" && pwd) || exit 1

usage() {
  echo "usage: sh $me [--prefix DIR] [--ofx-dir DIR] [--uninstall] [--force] [--kdenlive VERSION]"
}

# A folder as a full path with no slash at its end ("/" itself becomes "").
full_path() {
  case "$1" in /*) p=$1 ;; *) p=$(pwd)/$1 ;; esac
  while [ "${p%/}" != "$p" ]; do p=${p%/}; done
  printf '%s' "$p"
}

system=0 prefix= ofx_given=0 ofx_dir= uninstall=0 force=0 kdenlive_version=${DAPPLE_KDENLIVE:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || { usage >&2; exit 2; }; system=1; prefix=$2; shift 2 ;;
    --prefix=*) system=1; prefix=${1#--prefix=}; shift ;;
    --ofx-dir) [ $# -ge 2 ] || { usage >&2; exit 2; }; ofx_given=1; ofx_dir=$2; shift 2 ;;
    --ofx-dir=*) ofx_given=1; ofx_dir=${1#--ofx-dir=}; shift ;;
    --uninstall) uninstall=1; shift ;;
    --force) force=1; shift ;;
    --kdenlive) [ $# -ge 2 ] || { usage >&2; exit 2; }; kdenlive_version=$2; shift 2 ;;
    --kdenlive=*) kdenlive_version=${1#--kdenlive=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "$me: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ $system = 1 ]; then
  [ -n "$prefix" ] || { echo "$me: --prefix needs a folder, for example --prefix /usr/local" >&2; exit 2; }
  # "/" itself is a prefix too: its folders are /lib and /share.
  prefix=$(full_path "$prefix")
fi
if [ $ofx_given = 1 ]; then
  [ -n "$ofx_dir" ] || { echo "$me: --ofx-dir needs a folder, for example --ofx-dir /usr/OFX/Plugins" >&2; exit 2; }
  ofx_dir=$(full_path "$ofx_dir")/
fi
# DESTDIR, as make install has it: every file goes under it, as if it were
# the root folder, and the record names the files as they will be once
# the tree is moved there.
D=
[ -n "${DESTDIR:-}" ] && D=$(full_path "$DESTDIR")
nl='
'
tab=$(printf '\t')
is_root=0
[ "$(id -u)" = 0 ] && is_root=1

if [ $system = 0 ]; then
  if [ -z "${HOME:-}" ]; then
    echo "$me: HOME is not set; give --prefix DIR to install for every user" >&2
    exit 2
  fi
  # Files made in another user's home would belong to the wrong user.
  home_owner=$(ls -nd "$HOME" 2>/dev/null | awk '{ print $3 }')
  if [ -z "$D" ] && [ -n "$home_owner" ] && [ "$home_owner" != "$(id -u)" ]; then
    echo "$me: HOME ($HOME) belongs to another user; run this as that user," \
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
    echo "$me: running as root with no --prefix: this is for root alone, under $HOME."
    echo "$me: for every user, run: sh $here/$me --prefix /usr/local"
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
journal=$record_dir/journal

# Whether this user may make or write the folder $1: the nearest folder on
# its way that is there decides.
may_write() {
  w=$1
  while [ ! -e "$w" ] && [ ! -L "$w" ]; do w=$(dirname "$w"); done
  [ -d "$w" ] && [ -w "$w" ]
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
      *) [ $uninstall = 1 ] || echo "$me: OFX_PLUGIN_PATH names $entry, which is not a full path (one that starts with /): not used" ;;
    esac
    case "$rest" in *:*) rest=${rest#*:} ;; *) break ;; esac
  done
  if [ -n "$ofx_dir" ]; then
    ofx_dir=$(full_path "$ofx_dir")/
    if ! may_write "$D${ofx_dir}dapple.ofx.bundle"; then
      ofx_why="this user may not write to ${ofx_dir%/} (from OFX_PLUGIN_PATH)."
      ofx_dir=
    fi
  fi
fi
if [ -z "$ofx_dir" ] && [ -z "$ofx_why" ]; then
  if [ $system = 1 ] && { [ "$prefix" = /usr ] || [ "$prefix" = /usr/local ]; } && { [ $is_root = 1 ] || [ -n "$D" ]; }; then
    ofx_dir=/usr/OFX/Plugins/
  elif [ $is_root = 0 ] && [ -z "$D" ]; then
    ofx_why="OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins, which only root may write."
    ofx_why="$ofx_why For every user: sudo sh $here/$me --prefix /usr/local (in a root shell: sh $here/$me --prefix /usr/local)."
  elif [ $system = 0 ]; then
    ofx_why="this install is for root alone, and OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins, for every user."
    ofx_why="$ofx_why To put it there: sh $here/$me --prefix /usr/local (everything for every user), or add --ofx-dir /usr/OFX/Plugins."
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
    echo "$me: --kdenlive takes a version, such as 22.12, not $kdenlive_version" >&2; exit 2 ;;
  esac
  [ -n "$kdenlive_version" ] || kdenlive_version=$(find_kdenlive_version)
  major=${kdenlive_version%%.*} minor=${kdenlive_version#*.}
  minor=${minor%%.*}
  case "$major.$minor" in
    *[!0-9.]*|.*|*.) kdenlive_for= ;;
    *) if [ "$major" -lt 24 ] || { [ "$major" = 24 ] && [ "$minor" -lt 12 ]; }; then kdenlive_for=22.12; fi ;;
  esac
  case "$kdenlive_version" in
    '') echo "$me: Kdenlive not found: its composition is for Kdenlive 24.12 and later" \
             "(for an older one: sh $here/$me --kdenlive 22.12)" ;;
    *) echo "$me: Kdenlive $kdenlive_version: its composition is for Kdenlive ${kdenlive_for:-24.12 and later}" ;;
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
  case "$width" in ''|*[!0-9]*) echo "$me: cannot tell the width of map $name" >&2; exit 1 ;; esac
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
      echo "$me: MLT 7 not found: MLT's own dapple transition is not installed (the frei0r one is)"
    else
      echo "$me: MLT's own dapple transition goes only into the system's MLT 7:" \
           "as root, sh $here/$me --prefix /usr (the frei0r one is installed here)"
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
  echo "$me: nothing to install next to this script in $here" >&2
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
# One line a step, each written before the step: "pid N" (the run's own,
# first), "dir DIR" (a folder it makes), "temp FILE" (a file it makes beside
# its place, to rename into place or to hold what a file held), "keep FILE"
# (a FILE.dapple-old that --force keeps), "placed DEST ASIDE" (DEST is
# replaced or removed next, ASIDE holding what it held, empty when DEST was
# not there) and "done" (everything in place).
# undo JOURNAL puts back what that run did, last step first, unless it was
# done; then its temporary files go, the journal, and the folders it made
# where they are empty.
undo() {
  finished=0
  grep -qx 'done' "$1" && finished=1
  if [ $finished = 0 ]; then
    awk -F "$tab" '$1 == "placed"' "$1" | reverse | while IFS="$tab" read -r kind dest aside; do
      if [ -z "$aside" ]; then rm -f "$dest"
      elif [ -e "$aside" ]; then mv -f "$aside" "$dest"; fi
    done
  fi
  awk -F "$tab" -v f=$finished '$1 == "temp" || ($1 == "keep" && f == 0) { print $2 }' "$1" |
    while IFS= read -r t; do rm -f "$t"; done
  undo_dirs=
  [ $finished = 1 ] || undo_dirs=$(awk -F "$tab" '$1 == "dir" { print $2 }' "$1" | reverse)
  rm -f "$1"
  printf '%s\n' "$undo_dirs" | while IFS= read -r d; do [ -n "$d" ] && rmdir "$d" 2>/dev/null; done
}

# A journal left here: a run that is still going, or one that was killed.
if [ -f "$journal" ]; then
  pid=$(sed -n '1s/^pid //p' "$journal")
  if [ -n "$pid" ] && [ "$pid" != $$ ] && { kill -0 "$pid" 2>/dev/null || [ -d "/proc/$pid" ]; }; then
    echo "$me: another install or uninstall is running here (process $pid); nothing was done" >&2
    echo "$me: if none is, remove $journal and run this again" >&2
    exit 1
  fi
  undo "$journal"
  if [ $finished = 1 ]; then
    echo "$me: an earlier run here was stopped at its end: removed the temporary files it left"
  else
    echo "$me: an earlier run here was stopped part-way: put back what it had changed, and removed its temporary files"
  fi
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
        echo "left     $f (a symbolic link, not a file this package installed)"
      elif [ -f "$f" ] && [ "$(sum_of "$f")" = "$sum" ]; then
        rm -f "$f" && echo "removed  $f"
      elif [ -e "$f" ]; then
        echo "left     $f (changed since it was installed)"
        left="${left}file$tab$path$tab$sum$nl"
      fi
    done < "$record"
    dirs=$(awk -F "$tab" '$1 == "dir" { print $2 }' "$record" | reverse)
    rm -f "$record"
    # ...and the folders it made, innermost first, where they are empty.
    for pass in 1 2; do  # a folder made by an earlier install may hold one made later
      printf '%s\n' "$dirs" | while IFS= read -r d; do
        [ -n "$d" ] && [ -d "$D$d" ] && [ ! -L "$D$d" ] && rmdir "$D$d" 2>/dev/null && echo "removed  $D$d/"
      done
      rmdir "$record_dir" 2>/dev/null && echo "removed  $record_dir/"
    done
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
        echo "left     $dest (a symbolic link, not a file this package installs)"
      elif [ -f "$dest" ] && cmp -s "$src" "$dest"; then
        rm -f "$dest" && echo "removed  $dest" && found=1
      fi
    done <<PLAN
$plan
PLAN
    [ $found = 1 ] || echo "$me: DAPPLE is not installed here (no $record), nothing to remove"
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
    if [ "$(recorded_sum "$dest")" != "$(sum_of "$dest")" ]; then foreign="$foreign$dest$nl"; fi
  fi
done <<PLAN
$plan
PLAN
if [ -n "$conflicts" ]; then
  echo "$me: these stand where files would go; nothing was installed:" >&2
  printf '%s' "$conflicts" >&2
  echo "$me: move them away and try again" >&2
  exit 1
fi
if [ -n "$foreign" ] && [ $force = 0 ]; then
  echo "$me: these files were not installed by DAPPLE (or were changed since); nothing was installed:" >&2
  printf '%s' "$foreign" | sed 's/^/  /' >&2
  echo "$me: move them away, or run again with --force to replace them (each is kept as FILE.dapple-old)" >&2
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
  echo "$me: other users may write to these folders, so files put there could be swapped; nothing was installed:" >&2
  printf '%s' "$unsafe" >&2
  echo "$me: take away their write permission (chmod o-w) or install elsewhere" >&2
  exit 1
fi

# Until the journal is open, the folders made for it; then the journal
# holds every step.
journal_open=0 pre_dirs= made_dirs= placed=
rollback() {
  [ $journal_open = 1 ] && undo "$journal"
  printf '%s' "$pre_dirs" | reverse | while IFS= read -r d; do [ -n "$d" ] && rmdir "$d" 2>/dev/null; done
}
fail() {
  echo "$me: $1; nothing was installed${placed:+ (what was there before is back)}" >&2
  rollback
  exit 1
}
interrupted() {
  trap '' INT TERM HUP
  echo "$me: interrupted by SIG$1; nothing was installed${placed:+ (what was there before is back)}" >&2
  rollback
  exit "$2"
}
trap 'interrupted INT 130' INT
trap 'interrupted TERM 143' TERM
trap 'interrupted HUP 129' HUP
note() {
  printf '%s\n' "$1" >> "$journal" 2>/dev/null || fail "cannot write $journal"
}

# Makes a folder and the ones above it that are missing, remembering them.
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")"
  if [ $journal_open = 1 ]; then note "dir$tab$1"; fi
  if ! out=$(mkdir "$1" 2>&1); then
    fail "cannot make the folder $1: ${out##*: }"
  fi
  [ $journal_open = 1 ] || pre_dirs="$pre_dirs$1$nl"
  made_dirs="$made_dirs$1$nl"
}

# A new file beside $1 with a name no other file has, made exclusively:
# .dapple.* for a file to come, or $2 (.dapple-old.*) for one kept aside.
temp_beside() {
  dir=$(dirname "$1")
  if ! t=$(mktemp "$dir/${2:-.dapple}.XXXXXXXX" 2>&1); then
    fail "cannot write to the folder $dir: ${t##*: }"
  fi
  note "temp$tab$t"
}

make_dir "$record_dir"
if ! (set -C; printf 'pid %s\n' $$ > "$journal") 2>/dev/null; then
  [ -e "$journal" ] && fail "another install or uninstall has just started here"
  fail "cannot write $journal"
fi
journal_open=1
printf '%s' "$pre_dirs" | while IFS= read -r d; do [ -n "$d" ] && note "dir$tab$d"; done
pre_dirs=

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
      note "keep$tab$dest.dapple-old"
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
  [ -n "$dest" ] && echo "installed $dest   ($what)"
done
printf '%s' "$stale" | while IFS= read -r f; do
  [ -n "$f" ] && echo "removed  $f (installed before, where this install puts none)"
done
printf '%s' "$left_stale"
# The folders an earlier install made that nothing is left in.
for pass in 1 2; do
  printf '%s\n' "$old_dirs" | reverse | while IFS= read -r d; do
    [ -n "$d" ] && [ -d "$D$d" ] && [ ! -L "$D$d" ] && rmdir "$D$d" 2>/dev/null && echo "removed  $D$d/"
  done
done
printf '%s' "$foreign" | while IFS= read -r f; do
  [ -n "$f" ] && echo "$me: kept the file that was there as $f.dapple-old"
done
if [ -d "$here/dapple.ofx.bundle" ] && [ -z "$ofx_dir" ]; then
  again="sh $here/$me"
  [ $system = 1 ] && again="$again --prefix $prefix"
  echo "$me: the OpenFX bundle is not installed: $ofx_why"
  echo "$me: for a folder that your OFX host reads (one in its OFX_PLUGIN_PATH): $again --ofx-dir DIR"
fi
if [ $system = 1 ]; then
  case "$prefix" in
    /usr|/usr/local) ;;
    *) echo "$me: MLT looks for frei0r modules in /usr/lib/frei0r-1, /usr/local/lib/frei0r-1 and ~/.frei0r-1/lib;" \
            "for $frei0r_dir set FREI0R_PATH" ;;
  esac
  if [ -d "$here/obs/dapple" ]; then
    echo "$me: OBS Studio finds modules under a prefix only when it was built for that prefix;" \
         "otherwise set OBS_PLUGINS_PATH=$obs_lib and OBS_PLUGINS_DATA_PATH=$prefix/share/obs/obs-plugins"
  fi
fi
exit 0
