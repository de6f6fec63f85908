# SPDX-License-Identifier: MIT
# Cross build for 64-bit Windows with mingw-w64. The POSIX-threads flavour
# of the compiler, so that the tests can use std::thread; everything is
# linked statically, so nothing of it is needed at run time.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
