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
#   dapple.ofx.bundle/        the first folder of $OFX_PLUGIN_PATH when set;
#                             else, with --prefix, /usr/OFX/Plugins/ (the one
#                             folder every OFX host reads); else nothing, and
#                             it says how
# (~/.local/share is $XDG_DATA_HOME, ~/.config $XDG_CONFIG_HOME, when set.)
#
# An install is all or nothing: every file is first copied beside its place
# under a name of its own (made exclusively, with mktemp), and only when all
# are copied are they renamed into place, each file they replace kept aside
# until the last is in place; a failure or an interruption (SIGINT, SIGTERM,
# SIGHUP) at any step puts everything back as it was. A symbolic link or a
# folder where a file would go, a file of the same name that this package
# did not install (unless --force, which keeps it as FILE.dapple-old), or a
# folder that other users may write to, stops the install before anything
# is written. What it installed, and the folders it made, are recorded in
# dapple/installed.txt (under ~/.local/share, or PREFIX/share); uninstall
# removes just those files, where they still hold what was installed, and
# those folders, where they are empty.
set -u
me=install.sh
# A CDPATH from the caller would make cd print the folder it finds.
unset CDPATH
here=$(cd "$(dirname "$0")" && pwd) || exit 1

usage() {
  echo "usage: sh $me [--prefix DIR] [--uninstall] [--force] [--kdenlive VERSION]"
}

system=0 prefix= uninstall=0 force=0 kdenlive_version=${DAPPLE_KDENLIVE:-}
while [ $# -gt 0 ]; do
  case "$1" in
    --prefix) [ $# -ge 2 ] || { usage >&2; exit 2; }; system=1; prefix=$2; shift 2 ;;
    --prefix=*) system=1; prefix=${1#--prefix=}; shift ;;
    --uninstall) uninstall=1; shift ;;
    --force) force=1; shift ;;
    --kdenlive) [ $# -ge 2 ] || { usage >&2; exit 2; }; kdenlive_version=$2; shift 2 ;;
    --kdenlive=*) kdenlive_version=${1#--kdenlive=}; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "$me: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ $system = 1 ]; then
  case "$prefix" in
    '') echo "$me: --prefix needs a folder, for example --prefix /usr/local" >&2; exit 2 ;;
    /*) ;;
    *) prefix=$(pwd)/$prefix ;;
  esac
  # "/" itself is a prefix too: its folders are /lib and /share.
  while [ "${prefix%/}" != "$prefix" ]; do prefix=${prefix%/}; done
fi
nl='
'
tab=$(printf '\t')

if [ $system = 0 ]; then
  if [ -z "${HOME:-}" ]; then
    echo "$me: HOME is not set; give --prefix DIR to install for every user" >&2
    exit 2
  fi
  # Files made in another user's home would belong to the wrong user.
  home_owner=$(ls -nd "$HOME" 2>/dev/null | awk '{ print $3 }')
  if [ -n "$home_owner" ] && [ "$home_owner" != "$(id -u)" ]; then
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
  if [ -d "$flatpak_obs" ]; then flatpak_obs_dir=$flatpak_obs/config/obs-studio/plugins; else flatpak_obs_dir=; fi
  record_dir=$data/dapple
  if [ "$(id -u)" = 0 ] && [ $uninstall = 0 ]; then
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
  record_dir=$prefix/share/dapple
fi
record=$record_dir/installed.txt

# OFX hosts have no folder of a user's own: OFX_PLUGIN_PATH, or the
# system's.
ofx_dir=
if [ -n "${OFX_PLUGIN_PATH:-}" ]; then
  ofx_dir=${OFX_PLUGIN_PATH%%:*}
  case "$ofx_dir" in /*) ;; *) ofx_dir=$(pwd)/$ofx_dir ;; esac
  ofx_dir=${ofx_dir%/}
elif [ $system = 1 ]; then
  ofx_dir=/usr/OFX/Plugins
fi

# The plan: one line per file, "SOURCE<tab>DESTINATION<tab>MODE<tab>WHAT".
plan=
add() {
  plan="$plan$1$tab$2$tab$3$tab$4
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
    add "$here/dapple.ofx.bundle/$f" "$ofx_dir/dapple.ofx.bundle/$f" $mode "OpenFX transition (Resolve, Vegas)"
  done
fi
if [ -z "$plan" ]; then
  echo "$me: nothing to install next to this script in $here" >&2
  exit 1
fi

sum_of() { cksum < "$1" | awk '{ print $1 "-" $2 }'; }
# The sum an earlier install recorded for a file, if it recorded one.
recorded_sum() {
  [ -f "$record" ] && awk -F "$tab" -v p="$1" '$1 == "file" && $2 == p { s = $3 } END { if (s != "") print s }' "$record"
}

# ---- uninstall ---------------------------------------------------------------
if [ $uninstall = 1 ]; then
  if [ -f "$record" ]; then
    # What the record names: files that still hold what was installed...
    left=
    while IFS="$tab" read -r kind path sum; do
      [ "$kind" = file ] || continue
      if [ -L "$path" ]; then
        echo "left     $path (a symbolic link, not a file this package installed)"
      elif [ -f "$path" ] && [ "$(sum_of "$path")" = "$sum" ]; then
        rm -f "$path" && echo "removed  $path"
      elif [ -e "$path" ]; then
        echo "left     $path (changed since it was installed)"
        left="${left}file$tab$path$tab$sum$nl"
      fi
    done < "$record"
    dirs=$(awk -F "$tab" '$1 == "dir" { print $2 }' "$record" | sed '1!G;h;$!d')
    rm -f "$record"
    # ...and the folders it made, innermost first, where they are empty.
    for pass in 1 2; do  # a folder made by an earlier install may hold one made later
      printf '%s\n' "$dirs$nl$record_dir" | while IFS= read -r d; do
        [ -n "$d" ] && [ -d "$d" ] && [ ! -L "$d" ] && rmdir "$d" 2>/dev/null && echo "removed  $d/"
      done
    done
    # What is left stays on record, so that another uninstall, once those
    # files are gone, removes the folders too.
    kept=$(printf '%s\n' "$dirs" | while IFS= read -r d; do [ -n "$d" ] && [ -d "$d" ] && printf 'dir\t%s\n' "$d"; done)
    if [ -n "$left$kept" ] && mkdir -p "$record_dir" 2>/dev/null; then
      printf '%s' "$left" > "$record"
      [ -n "$kept" ] && printf '%s\n' "$kept" | sed '1!G;h;$!d' >> "$record"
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

# Folders that other users may write to, without the sticky bit, would let
# them swap a file of ours for one of theirs between two steps.
unsafe=
while IFS= read -r d; do
  while [ -n "$d" ]; do
    if [ -d "$d" ] && [ -n "$(find "$d" -maxdepth 0 -perm -0002 ! -perm -1000 2>/dev/null)" ]; then
      case "$unsafe" in *"  $d$nl"*) ;; *) unsafe="$unsafe  $d$nl" ;; esac
    fi
    up=$(dirname "$d")
    [ "$up" = "$d" ] && break
    d=$up
  done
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

# What a run has done so far, for putting it back: folders made, temporary
# files ("TEMP"), and files put in place ("DEST<tab>ASIDE", ASIDE empty for
# a file that was not there before).
made_dirs= temps= placed= asides=
rollback() {
  printf '%s' "$placed" | sed '1!G;h;$!d' | while IFS="$tab" read -r dest aside; do
    [ -n "$dest" ] || continue
    if [ -n "$aside" ]; then mv -f "$aside" "$dest"; else rm -f "$dest"; fi
  done
  printf '%s' "$temps" | while IFS= read -r t; do [ -n "$t" ] && rm -f "$t"; done
  printf '%s' "$made_dirs" | sed '1!G;h;$!d' | while IFS= read -r d; do [ -n "$d" ] && rmdir "$d" 2>/dev/null; done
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

# Makes a folder and the ones above it that are missing, remembering them.
make_dir() {
  [ -d "$1" ] && return 0
  make_dir "$(dirname "$1")"
  if ! out=$(mkdir "$1" 2>&1); then
    fail "cannot make the folder $1: ${out##*: }"
  fi
  made_dirs="$made_dirs$1$nl"
}

# A new file beside DEST with a name no other file has, made exclusively.
temp_beside() {
  dir=$(dirname "$1")
  if ! t=$(mktemp "$dir/.dapple.XXXXXXXX" 2>&1); then
    fail "cannot write to the folder $dir: ${t##*: }"
  fi
  temps="$temps$t$nl"
}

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

# The record of this install: its files and the folders it (or an earlier
# install) made.
make_dir "$record_dir"
temp_beside "$record"
{
  [ -f "$record" ] && awk -F "$tab" '$1 == "dir"' "$record"
  printf '%s' "$made_dirs" | while IFS= read -r d; do [ -n "$d" ] && printf 'dir\t%s\n' "$d"; done
  printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
    [ -n "$dest" ] && printf 'file\t%s\t%s\n' "$dest" "$(sum_of "$src")"
  done
} > "$t" || fail "cannot write $record"
chmod 644 "$t"
moves="$moves$t$tab$record$nl"

# Phase two: all of them into place, each file they replace kept aside
# until the last one is in place.
while IFS="$tab" read -r t dest; do
  [ -n "$dest" ] || continue
  aside=
  if [ -e "$dest" ]; then
    if ! aside=$(mktemp "$(dirname "$dest")/.dapple-old.XXXXXXXX" 2>&1); then
      fail "cannot write to the folder $(dirname "$dest"): ${aside##*: }"
    fi
    temps="$temps$aside$nl"
    if ! out=$(cp -p "$dest" "$aside" 2>&1); then fail "cannot keep a copy of $dest: ${out##*: }"; fi
    case "$nl$foreign" in *"$nl$dest$nl"*)
      if ! out=$(cp -p "$dest" "$dest.dapple-old" 2>&1); then fail "cannot keep $dest as $dest.dapple-old: ${out##*: }"; fi
      temps="$temps$dest.dapple-old$nl" ;;
    esac
  fi
  placed="$placed$dest$tab$aside$nl"
  if ! out=$(mv -f "$t" "$dest" 2>&1); then fail "cannot put $dest in place: ${out##*: }"; fi
done <<MOVES
$moves
MOVES
trap '' INT TERM HUP
printf '%s' "$placed" | while IFS="$tab" read -r dest aside; do [ -n "$aside" ] && rm -f "$aside"; done
printf '%s' "$plan" | while IFS="$tab" read -r src dest mode what; do
  [ -n "$dest" ] && echo "installed $dest   ($what)"
done
printf '%s' "$foreign" | while IFS= read -r f; do
  [ -n "$f" ] && echo "$me: kept the file that was there as $f.dapple-old"
done
if [ -d "$here/dapple.ofx.bundle" ] && [ -z "$ofx_dir" ]; then
  echo "$me: the OpenFX bundle is not installed: OFX hosts (DaVinci Resolve and others) read /usr/OFX/Plugins," \
       "which needs root. Run as root: sh $here/$me --prefix /usr/local, or copy it yourself:" \
       "sudo mkdir -p /usr/OFX/Plugins && sudo cp -r $here/dapple.ofx.bundle /usr/OFX/Plugins/;" \
       "or set OFX_PLUGIN_PATH to a folder your host reads and run this again."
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
