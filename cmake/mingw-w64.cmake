# SPDX-License-Identifier: MIT
# What both mingw-w64 cross builds share; the toolchain file that includes
# this sets `triple`, CMAKE_SYSTEM_PROCESSOR and the compilers.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_OBJDUMP ${triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_DLLTOOL ${triple}-dlltool)
