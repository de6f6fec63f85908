#!/bin/bash
# SPDX-License-Identifier: MIT
# MLT for Windows, to test libmltdapple.dll in: MLT's source from Debian's
# own source package (the newest suite's, fetched with apt into a private
# state of its own: the system's sources, lists and cache stay as they
# are), cross-built with mingw-w64 (POSIX threads, which MLT's framework
# needs) with the framework, its core module and melt alone, and the
# dlfcn and iconv calls it makes answered by shim/ (melt without SDL: no
# window, only its consumers). Then the test programs
# (render.cpp), linked against it under two names of the framework's DLL.
#
# Usage: build-framework.sh SOURCE_ROOT WORK_DIR
# Leaves, in WORK_DIR:
#   app/      melt.exe, libmlt-7.dll, render.exe, lib/mlt/libmltcore.dll,
#             share/mlt/ (an MLT for Windows as it is installed)
#   renamed/  the same built with DLL names without "lib" (mlt-7.dll,
#             lib/mlt/mltcore.dll), as a build with another compiler may
#             name them
#   load_alone.exe   a program with no framework, to load the module into
# What was fetched and built stays, and a second run only redoes what
# changed. Exits 77 when the source cannot be fetched (no network).
set -euo pipefail
unset CDPATH
root=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
here=$root/tests/mlt/windows
suite=trixie
triple=x86_64-w64-mingw32
log=$work/build.log
: > "$log"

# The source, once: apt with its own sources list, lists and cache.
source_dir=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'mlt-*' 2>/dev/null | head -1 || true)
if [ -z "$source_dir" ] || [ ! -f "$source_dir/CMakeLists.txt" ]; then
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  mirror=${mirror:-http://deb.debian.org/debian}
  apt_dir=$work/apt
  rm -rf "$apt_dir" "$work/source"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$work/source"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" > "$apt_dir/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
  echo "MLT's source: Debian $suite's source package, from $mirror" | tee -a "$log"
  if ! (apt-get "${apt_options[@]}" update && cd "$work/source" && apt-get "${apt_options[@]}" source --download-only mlt) \
       >> "$log" 2>&1; then
    echo "skip  MLT's source could not be fetched from $mirror ($suite's deb-src; see $log)"
    exit 77
  fi
  tarball=$(ls "$work"/source/mlt_*.orig.tar.* | head -1)
  tar -xf "$tarball" -C "$work/source"
  source_dir=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'mlt-*' | head -1)
fi
echo "MLT's source: $(basename "$source_dir")" | tee -a "$log"

# The shims, as a static library for the framework to link.
shim=$work/shim
mkdir -p "$shim"
${triple}-gcc-posix -O2 -Wall -c "$here/shim/windows_shim.c" -I "$here/shim" -o "$shim/windows_shim.o" >> "$log" 2>&1
rm -f "$shim/libdapple_shim.a"
${triple}-ar rcs "$shim/libdapple_shim.a" "$shim/windows_shim.o"
# MLT asks CMake for dlfcn by its package's name: the shim answers.
mkdir -p "$shim/cmake"
cat > "$shim/cmake/dlfcn-win32Config.cmake" <<END
add_library(dlfcn-win32::dl STATIC IMPORTED)
set_target_properties(dlfcn-win32::dl PROPERTIES IMPORTED_LOCATION "$shim/libdapple_shim.a"
                      INTERFACE_INCLUDE_DIRECTORIES "$here/shim")
END

# The framework, the core module and melt; every other module off. No
# pkg-config of the build machine's libraries reaches the cross build.
modules_off=()
for m in AVFORMAT DECKLINK FREI0R GDK GLAXNIMATE GLAXNIMATE_QT6 JACKRACK KDENLIVE NDI NORMALIZE OLDFILM OPENCV \
         MOVIT PLUS PLUSGPL QT QT6 RESAMPLE RTAUDIO RUBBERBAND SDL1 SDL2 SOX SPATIALAUDIO VIDSTAB VORBIS XINE XML; do
  modules_off+=("-DMOD_$m=OFF")
done
mkdir -p "$work/no-pkg-config"
export PKG_CONFIG_LIBDIR=$work/no-pkg-config PKG_CONFIG_PATH=
# The C and C++ runtimes linked in; winpthreads is a DLL beside the program.
runtime="-static-libgcc -static-libstdc++"
winpthread=$(${triple}-gcc-posix -print-file-name=libwinpthread-1.dll)
[ -f "$winpthread" ] || winpthread=/usr/$triple/lib/libwinpthread-1.dll

# One build of MLT for Windows into WORK_DIR/NAME; PREFIX is what its DLLs'
# names start with ("lib" as MinGW names them, "" as another build may).
build_mlt() {
  local name=$1 prefix=$2 build=$work/build-$1 app=$work/$1
  # After the platform's own names are set: what the DLLs' names start with.
  printf 'set(CMAKE_SHARED_LIBRARY_PREFIX "%s")\nset(CMAKE_SHARED_MODULE_PREFIX "%s")\n' "$prefix" "$prefix" \
    > "$shim/prefix-$name.cmake"
  cmake -S "$source_dir" -B "$build" -G "Unix Makefiles" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$triple.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$app" -DCMAKE_C_FLAGS="-I$here/shim -DMELT_NOSDL" \
        -DCMAKE_PROJECT_INCLUDE="$shim/prefix-$name.cmake" \
        -DCMAKE_SHARED_LINKER_FLAGS="$runtime" -DCMAKE_EXE_LINKER_FLAGS="$runtime" \
        -DCMAKE_MODULE_LINKER_FLAGS="$runtime" \
        -Ddlfcn-win32_DIR="$shim/cmake" -DIconv_INCLUDE_DIR="$here/shim" -DIconv_LIBRARY="$shim/libdapple_shim.a" \
        -DGPL=OFF -DGPL3=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DCLANG_FORMAT=OFF "${modules_off[@]}" \
        >> "$log" 2>&1 || { echo "MLT for Windows ($name): configuring failed (see $log)"; tail -20 "$log"; exit 1; }
  cmake --build "$build" -j"${JOBS:-4}" >> "$log" 2>&1 ||
    { echo "MLT for Windows ($name): building failed (see $log)"; tail -20 "$log"; exit 1; }
  cmake --install "$build" >> "$log" 2>&1 || { echo "MLT for Windows ($name): installing failed (see $log)"; exit 1; }
  cp "$winpthread" "$app/"
  # The test program, linked to this build's framework by its import library.
  ${triple}-g++-posix -std=c++17 -O2 -Wall -Wextra -I "$app/include/mlt-7" "$here/render.cpp" -L "$app/lib" -lmlt-7 \
    $runtime -o "$app/render.exe" >> "$log" 2>&1 || { echo "render.exe ($name): building failed (see $log)"; exit 1; }
  echo "MLT for Windows ($name): $(cd "$app" && ls *.dll lib/mlt/*.dll | tr '\n' ' ')" | tee -a "$log"
}
build_mlt app lib
build_mlt renamed ""
# A process with no framework at all, for the module to be loaded into.
${triple}-g++-posix -std=c++17 -O2 -Wall -Wextra "$here/load_alone.cpp" -static -o "$work/load_alone.exe" >> "$log" 2>&1 ||
  { echo "load_alone.exe: building failed (see $log)"; exit 1; }
