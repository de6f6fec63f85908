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
#   load_alone.exe   a program that calls the module's mlt_register itself
# What was fetched and built stays, and a second run only redoes what
# changed. Exits 77 when the source cannot be fetched (no network).
# DAPPLE_DEBIAN_MIRROR names another mirror than the system's first.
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

# The source, once: apt with its own sources list, lists and cache, into
# a folder of its own that becomes WORK_DIR/source only when the tree is
# whole (a run stopped part-way leaves no half tree to build from). The
# upstream tarball of the package is built as it is: Debian's own patches
# are for its Linux packages.
if [ ! -d "$work/source/tree" ]; then
  mirror=${DAPPLE_DEBIAN_MIRROR:-$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)}
  mirror=${mirror:-http://deb.debian.org/debian}
  incoming=$work/incoming
  rm -rf "$incoming"
  mkdir -p "$incoming/apt/sources.list.d" "$incoming/apt/lists/partial" "$incoming/apt/cache/archives/partial" \
           "$incoming/files" "$incoming/tree"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $suite main" \
    > "$incoming/apt/sources.list"
  apt_options=(-o "Dir::Etc::SourceList=$incoming/apt/sources.list"
               -o "Dir::Etc::SourceParts=$incoming/apt/sources.list.d"
               -o "Dir::State::Lists=$incoming/apt/lists" -o "Dir::Cache=$incoming/apt/cache")
  echo "MLT's source: Debian $suite's source package, from $mirror" | tee -a "$log"
  if ! (apt-get "${apt_options[@]}" update && cd "$incoming/files" &&
        apt-get "${apt_options[@]}" source --download-only mlt) >> "$log" 2>&1; then
    rm -rf "$incoming"
    echo "skip  MLT's source could not be fetched from $mirror ($suite's deb-src; see $log)"
    exit 77
  fi
  tarball=$(ls "$incoming"/files/mlt_*.orig.tar.* | head -1)
  tar -xf "$tarball" -C "$incoming/tree"
  rm -rf "$work/source"
  mv "$incoming" "$work/source"
fi
source_dir=$(find "$work/source/tree" -mindepth 1 -maxdepth 1 -type d -name 'mlt-*' | head -1)
[ -f "$source_dir/CMakeLists.txt" ] || { echo "MLT's source: no tree in $work/source/tree"; exit 1; }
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
  # A build of another source tree (fetched anew) starts over.
  if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir" "$build/CMakeCache.txt"
  then
    rm -rf "$build"
  fi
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
  # Installed afresh, so that the folder holds this build's files alone.
  rm -rf "$app"
  cmake --install "$build" >> "$log" 2>&1 || { echo "MLT for Windows ($name): installing failed (see $log)"; exit 1; }
  cp "$winpthread" "$app/"
  # The test program, linked to this build's framework by its import library.
  ${triple}-g++-posix -std=c++17 -O2 -Wall -Wextra -I "$app/include/mlt-7" "$here/render.cpp" -L "$app/lib" -lmlt-7 \
    $runtime -o "$app/render.exe" >> "$log" 2>&1 || { echo "render.exe ($name): building failed (see $log)"; exit 1; }
  echo "MLT for Windows ($name): $(cd "$app" && ls *.dll lib/mlt/*.dll | tr '\n' ' ')" | tee -a "$log"
}
build_mlt app lib
build_mlt renamed ""
# A program that calls the module's entry point itself, with or without a
# framework loaded.
${triple}-g++-posix -std=c++17 -O2 -Wall -Wextra "$here/load_alone.cpp" -static -o "$work/load_alone.exe" >> "$log" 2>&1 ||
  { echo "load_alone.exe: building failed (see $log)"; exit 1; }
